// Fuzz target: arbitrary bytes as an archive image for rar_extract.
//
// Input layout (so that one input also chooses the request):
//   byte 0        bit 0: give a password; bit 1: run the plain decoding loops even where the
//                 processor has the ones built for AVX2 and BMI2
//   byte 1        n, the requested name's length (at most 259)
//   n bytes       the requested name
//   [byte, bytes] with a password: its length m (1..254, 0 taken as 1), then m bytes
//   the rest      the archive image
//
// Checked on every input: a failed call gives 0, a null buffer and a size of 0; a successful
// call gives a buffer of exactly the entry's unpacked size whose bytes are all defined and
// whose CRC-32 is the stored one (reading it all lets AddressSanitizer catch a short buffer).
// LeakSanitizer checks that nothing is left allocated.
//
// Inputs that declare entries of more than a few MiB in all are skipped, so that every run
// stays fast: the work of a call is linear in the sizes that its archive declares.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rar_state.h"
#include "rarfile.h"
#include "wide_loops.h"

namespace {

constexpr uint64_t DECLARED_LIMIT_BYTES = 8u << 20;

// Sum of the unpacked sizes of the file blocks that the library's walk can meet.
uint64_t declared_bytes(const uint8_t* image, size_t size) {
  if (size < MARKER_BYTES + MAIN_HEADER_BYTES) return 0;
  uint64_t pos = MARKER_BYTES + uint64_t{rar_parse_main_header(image + MARKER_BYTES).header_size};
  uint64_t total = 0;
  // Like the library, every block is read as 32 bytes in the file-header layout.
  while (pos + FILE_HEADER_BYTES <= size) {
    const FileHeader h = rar_parse_file_header(image + pos);
    if (h.header_size < MIN_HEADER_BYTES) break;
    if (h.block_type == TYPE_FILE) total += h.unpacked_size;
    uint64_t next = pos + h.header_size;
    if (h.flags & FLAG_DATA_FOLLOWS) next += h.packed_size;
    if (next <= pos) break;
    pos = next;
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (extract_first_call) {
    // No debug log: millions of calls would append to one file for hours and spend most of
    // their time opening and closing it. A log that cannot be created stays off.
    log_open("");
    extract_first_call = 0;
  }
  if (size < 2) return 0;
  const bool with_password = data[0] & 1;
  use_wide_loops((data[0] & 2) == 0);
  size_t at = 1;
  char name[NAME_CAPACITY] = {};
  size_t name_bytes = data[at++];
  if (name_bytes > NAME_MAX_BYTES) name_bytes = NAME_MAX_BYTES;
  if (size - at < name_bytes) return 0;
  std::memcpy(name, data + at, name_bytes);
  at += name_bytes;
  char password[PASSWORD_CAPACITY] = {};
  if (with_password) {
    if (at >= size) return 0;
    size_t password_bytes = data[at++];
    if (password_bytes == 0) password_bytes = 1;
    if (password_bytes > PASSWORD_CAPACITY - 1) password_bytes = PASSWORD_CAPACITY - 1;
    if (size - at < password_bytes) return 0;
    std::memcpy(password, data + at, password_bytes);
    if (password[0] == '\0') password[0] = 'p';
    at += password_bytes;
  }
  const uint8_t* image = data + at;
  const size_t image_size = size - at;
  if (declared_bytes(image, image_size) > DECLARED_LIMIT_BYTES) return 0;

  // A private copy, so that a read past the image is caught exactly at its end.
  unsigned char* copy = static_cast<unsigned char*>(std::malloc(image_size ? image_size : 1));
  std::memcpy(copy, image, image_size);
  MemoryArchive archive{copy, static_cast<uint32_t>(image_size), 0};

  unsigned char* out = reinterpret_cast<unsigned char*>(&archive);  // must be overwritten
  uint32_t out_size = 0xDEADBEEF;
  const int ok = rar_extract(&out, &out_size, name, &archive, with_password ? password : nullptr);
  if (!ok) {
    if (out != nullptr || out_size != 0) std::abort();
  } else {
    if (out == nullptr || out_size != file_header.unpacked_size) std::abort();
    if (~crc32_update(0xFFFFFFFFu, out, out_size) != file_header.data_crc) std::abort();
    std::free(out);
  }
  std::free(copy);
  return 0;
}
