// What the fuzz targets make of their input bytes: a request to rar_extract (the archive
// image, the entry's name, the password and the choice of decoding loops), and the work that
// a request's archive declares.
//
// Byte layout of a request:
//   byte 0        bit 0: give a password; bit 1: run the plain decoding loops even where the
//                 processor has the ones built for AVX2 and BMI2
//   byte 1        n, the requested name's length (at most 259)
//   n bytes       the requested name
//   [byte, bytes] with a password: its length m (1..254, 0 taken as 1), then m bytes
//   the rest      the archive image
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rar_state.h"

namespace fuzz {

struct Request {
  std::vector<unsigned char> image;
  std::string name;
  bool with_password = false;
  std::string password;
  bool plain_loops = false;
};

// False when the bytes are too few for the fields they announce.
inline bool parse_request(const uint8_t* data, size_t size, Request& r) {
  if (size < 2) return false;
  r.with_password = data[0] & 1;
  r.plain_loops = (data[0] & 2) != 0;
  size_t at = 1;
  size_t name_bytes = data[at++];
  if (name_bytes > NAME_MAX_BYTES) name_bytes = NAME_MAX_BYTES;
  if (size - at < name_bytes) return false;
  r.name.assign(reinterpret_cast<const char*>(data + at), name_bytes);
  r.name.resize(std::strlen(r.name.c_str()));  // as the library sees it: up to a zero byte
  at += name_bytes;
  if (r.with_password) {
    if (at >= size) return false;
    size_t password_bytes = data[at++];
    if (password_bytes == 0) password_bytes = 1;
    if (password_bytes > PASSWORD_CAPACITY - 1) password_bytes = PASSWORD_CAPACITY - 1;
    if (size - at < password_bytes) return false;
    r.password.assign(reinterpret_cast<const char*>(data + at), password_bytes);
    if (r.password[0] == '\0') r.password[0] = 'p';
    r.password.resize(std::strlen(r.password.c_str()));
    at += password_bytes;
  }
  r.image.assign(data + at, data + size);
  return true;
}

// Sum of the unpacked sizes of the file blocks that the library's walk can meet.
inline uint64_t declared_bytes(const uint8_t* image, size_t size) {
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

}  // namespace fuzz
