// The lowest layer of the extraction library: reads from the archive image in memory, the
// archive marker and main header, block headers, and the forward search for file blocks.
//
// The block layout and the header readers are the format's (rar_format.h). Only file
// headers have their CRC checked: the low 16 bits of the complemented CRC-32 over bytes
// 2..31 and the name; a mismatch is logged, and the entry is still read.
//
// The search reads every block as 32 bytes in the file-header layout, whatever its type, so
// fewer than 32 bytes at a block start end the search: that is how the end of the archive
// (a short closing block, or nothing) is met.
#include <cstring>

#include "rar_state.h"

MemoryArchive* current_archive = nullptr;
MainHeader main_header;
FileHeader file_header;
char stored_name[NAME_CAPACITY];
uint32_t next_block_pos = 0;
uint8_t found_type = 0;
uint32_t header_crc_running = 0;

namespace {

const unsigned char ALT_MARKER[MARKER_BYTES] = {'T', 'a', 'r', 'v', 'i', 'k', '!'};
const unsigned char OLD_MARKER[4] = {0x52, 0x45, 0x7E, 0x5E};  // "RE~^": the pre-2.0 format

}  // namespace

uint32_t arc_read(MemoryArchive* archive, void* dest, uint32_t count) {
  // All or nothing; the bound is tested without overflow (offset may lie past the end).
  if (count == 0 || archive->offset > archive->size || count > archive->size - archive->offset)
    return 0;
  std::memcpy(dest, archive->data + archive->offset, count);
  archive->offset += count;
  return count;
}

int check_signature() {
  unsigned char marker[MARKER_BYTES];
  if (arc_read(current_archive, marker, MARKER_BYTES) != MARKER_BYTES) return 0;
  if (std::memcmp(marker, RAR_MARKER, MARKER_BYTES) == 0 ||
      std::memcmp(marker, ALT_MARKER, MARKER_BYTES) == 0)
    return read_block_header(TYPE_MAIN) == MAIN_HEADER_BYTES ? 1 : 0;
  if (std::memcmp(marker, OLD_MARKER, sizeof OLD_MARKER) == 0) {
    log_failure("Attention: format as OLD detected! Can't handel archive!", LINE_OLD_FORMAT);
    return 0;
  }
  log_failure(
      "unknown archive type (only plain RAR supported (normal and solid archives), "
      "SFX and Volumes are NOT supported!)",
      LINE_UNKNOWN_FORMAT);
  return 0;
}

uint32_t read_block_header(uint8_t kind) {
  unsigned char h[FILE_HEADER_BYTES];
  if (kind == TYPE_MAIN) {
    const uint32_t got = arc_read(current_archive, h, MAIN_HEADER_BYTES);
    if (got) main_header = rar_parse_main_header(h);
    return got;
  }
  const uint32_t got = arc_read(current_archive, h, FILE_HEADER_BYTES);
  if (got) {
    file_header = rar_parse_file_header(h);
    header_crc_running = crc32_update(0xFFFFFFFFu, h + 2, FILE_HEADER_BYTES - 2);
  }
  return got;
}

uint32_t next_block(uint32_t request) {
  const uint8_t wanted = static_cast<uint8_t>(request & 0xFF);
  const bool stop_at_subheader = (request & STOP_AT_SUBHEADER) != 0;
  const FileHeader kept = file_header;

  uint32_t start;
  uint32_t got;
  for (;;) {
    start = current_archive->offset;
    got = read_block_header(TYPE_FILE);
    if (got) {
      if (file_header.header_size < MIN_HEADER_BYTES) return 0;
      next_block_pos = start + file_header.header_size;
      if (file_header.flags & FLAG_DATA_FOLLOWS) next_block_pos += file_header.packed_size;
      // Every step must move forward, so the walk ends on any input.
      if (static_cast<int32_t>(next_block_pos) <= static_cast<int32_t>(start)) return 0;
    }
    if (!got || wanted == 0 || file_header.block_type == wanted ||
        (file_header.block_type == TYPE_SUBHEADER && stop_at_subheader))
      break;
    current_archive->offset = next_block_pos;
  }
  found_type = file_header.block_type;

  if (got && wanted == TYPE_FILE && file_header.block_type == TYPE_FILE) {
    uint32_t name_bytes = file_header.name_length;
    if (name_bytes >= NAME_MAX_BYTES) name_bytes = NAME_MAX_BYTES;
    file_header.name_length = static_cast<uint16_t>(name_bytes);
    // A name that runs past the end of the image keeps the bytes that are there; nothing is
    // taken from outside the image, and the read position stays behind the fixed header.
    uint32_t name_read = arc_read(current_archive, stored_name, name_bytes);
    if (name_read != name_bytes && current_archive->offset < current_archive->size) {
      name_read = current_archive->size - current_archive->offset;
      std::memcpy(stored_name, current_archive->data + current_archive->offset, name_read);
    }
    stored_name[name_read] = '\0';
    const uint32_t crc = ~crc32_update(
        header_crc_running, reinterpret_cast<const unsigned char*>(stored_name), name_read);
    if ((crc & 0xFFFF) != file_header.header_crc)
      log_message("file header broken", RARFILE_SOURCE_PATH, LINE_HEADER_BROKEN);
    return FILE_HEADER_BYTES + name_bytes;
  }
  file_header = kept;
  current_archive->offset = start;
  return got;
}
