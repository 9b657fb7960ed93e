// Walks the blocks of a RAR 2.x archive image for tests that look inside an archive the
// archiver wrote (entry names, packed data): from the main header at offset 7, one block
// after the other by header_size (plus the data size with FLAG_DATA_FOLLOWS; a file block's
// packed data always follows its header), with the format's own header reader.
//
// The walk ends at the closing block, at the image's end, or at the first block that cannot
// be read whole (header_size below 7, a file header or name cut short, a step that does not
// move forward); what it met until then is returned. It checks no CRC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rar_format.h"

namespace test_archive {

struct WalkedBlock {
  size_t offset = 0;  // where the block starts in the image
  uint8_t type = 0;   // block_type
  uint16_t flags = 0;
  uint32_t header_size = 0;
  FileHeader file{};       // file blocks: the fixed 32 bytes
  std::string name;        // file blocks: the stored name
  size_t data_offset = 0;  // file blocks: where the packed data starts
};

inline std::vector<WalkedBlock> walk_blocks(const std::vector<unsigned char>& image) {
  std::vector<WalkedBlock> blocks;
  size_t pos = MARKER_BYTES;
  while (pos + BLOCK_HEADER_BYTES <= image.size()) {
    const unsigned char* h = image.data() + pos;
    WalkedBlock b;
    b.offset = pos;
    b.type = h[2];
    b.flags = rar_get_u16(h + 3);
    b.header_size = rar_get_u16(h + 5);
    if (b.type == TYPE_END || b.header_size < MIN_HEADER_BYTES) break;
    uint64_t next = pos + uint64_t{b.header_size};
    if (b.type == TYPE_FILE) {
      if (pos + FILE_HEADER_BYTES > image.size()) break;
      b.file = rar_parse_file_header(h);
      if (pos + FILE_HEADER_BYTES + b.file.name_length > image.size()) break;
      b.name.assign(reinterpret_cast<const char*>(h + FILE_HEADER_BYTES), b.file.name_length);
      b.data_offset = pos + b.header_size;
      next += b.file.packed_size;
    } else if (b.flags & FLAG_DATA_FOLLOWS) {
      if (pos + DATA_SIZE_OFFSET + 4 > image.size()) break;
      next += rar_get_u32(h + DATA_SIZE_OFFSET);
    }
    blocks.push_back(b);
    if (next <= pos) break;
    pos = static_cast<size_t>(next);
  }
  return blocks;
}

}  // namespace test_archive
