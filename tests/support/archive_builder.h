// Builds RAR 2.x archive images byte by byte, for tests that need exact control over every
// header field (including wrong ones). The archiver in tools/rarpack writes real archives;
// this only lays out blocks around data that the test supplies.
//
// Layout written: 7-byte marker, main header (13 bytes, or longer with padding), then the
// blocks in the order they are added. File blocks get a correct header CRC and data CRC
// unless a field is overridden.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "rar_state.h"

namespace test_archive {

inline uint32_t crc32_of(const void* bytes, size_t count) {
  return ~crc32_update(0xFFFFFFFFu, static_cast<const unsigned char*>(bytes), count);
}

inline void put_u16(std::vector<unsigned char>& out, uint32_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}
inline void put_u32(std::vector<unsigned char>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// One file block. Fields left unset are derived from name and data.
struct FileBlock {
  std::string name;
  std::vector<unsigned char> packed;      // the packed data as it lies in the archive
  std::optional<uint32_t> unpacked_size;  // default: packed.size()
  std::optional<uint32_t> data_crc;       // default: CRC-32 of packed (right for stored data)
  std::optional<uint32_t> packed_size;    // default: packed.size()
  std::optional<uint16_t> header_crc;     // default: the correct header CRC
  std::optional<uint16_t> name_length;    // default: name.size()
  std::optional<uint16_t> header_size;    // default: 32 + name.size()
  uint16_t flags = FLAG_DATA_FOLLOWS;
  uint8_t unpack_version = 20;
  uint8_t method = METHOD_STORED;
  uint8_t host_system = 2;
  uint32_t file_time = 0x5A8C6000;
  uint32_t attributes = 0x20;
};

class Builder {
 public:
  static inline const std::string RAR_MARKER{"Rar!\x1a\x07\x00", 7};

  explicit Builder(uint16_t main_flags = 0, uint16_t main_header_size = 13,
                   const std::string& marker = RAR_MARKER) {
    crc32_build_table();
    bytes_.insert(bytes_.end(), marker.begin(), marker.end());
    const size_t start = bytes_.size();
    put_u16(bytes_, 0);  // header_crc (never checked; filled below)
    bytes_.push_back(TYPE_MAIN);
    put_u16(bytes_, main_flags);
    put_u16(bytes_, main_header_size);
    put_u16(bytes_, 0);  // reserved16
    put_u32(bytes_, 0);  // reserved32
    while (bytes_.size() - start < main_header_size) bytes_.push_back(0xEE);
    const uint32_t crc =
        crc32_of(&bytes_[start + 2], main_header_size >= 2 ? main_header_size - 2 : 0);
    bytes_[start] = static_cast<unsigned char>(crc);
    bytes_[start + 1] = static_cast<unsigned char>(crc >> 8);
  }

  Builder& file(const FileBlock& f) {
    const size_t start = bytes_.size();
    const uint16_t name_length = f.name_length.value_or(static_cast<uint16_t>(f.name.size()));
    put_u16(bytes_, 0);  // header_crc, filled below
    bytes_.push_back(TYPE_FILE);
    put_u16(bytes_, f.flags);
    put_u16(bytes_, f.header_size.value_or(static_cast<uint16_t>(32 + f.name.size())));
    put_u32(bytes_, f.packed_size.value_or(static_cast<uint32_t>(f.packed.size())));
    put_u32(bytes_, f.unpacked_size.value_or(static_cast<uint32_t>(f.packed.size())));
    bytes_.push_back(f.host_system);
    put_u32(bytes_, f.data_crc.value_or(crc32_of(f.packed.data(), f.packed.size())));
    put_u32(bytes_, f.file_time);
    bytes_.push_back(f.unpack_version);
    bytes_.push_back(f.method);
    put_u16(bytes_, name_length);
    put_u32(bytes_, f.attributes);
    bytes_.insert(bytes_.end(), f.name.begin(), f.name.end());
    const uint32_t crc = crc32_of(&bytes_[start + 2], bytes_.size() - start - 2);
    const uint16_t header_crc = f.header_crc.value_or(static_cast<uint16_t>(crc));
    bytes_[start] = static_cast<unsigned char>(header_crc);
    bytes_[start + 1] = static_cast<unsigned char>(header_crc >> 8);
    bytes_.insert(bytes_.end(), f.packed.begin(), f.packed.end());
    return *this;
  }

  // A block of any other type: 7-byte common header, optional u32 data size, then
  // header_extra bytes of header and data_bytes of data.
  Builder& block(uint8_t type, uint16_t flags, uint32_t data_bytes = 0, uint16_t header_extra = 0) {
    const bool with_size = (flags & FLAG_DATA_FOLLOWS) != 0;
    const uint16_t header_size = static_cast<uint16_t>(7 + (with_size ? 4 : 0) + header_extra);
    put_u16(bytes_, 0x1234);
    bytes_.push_back(type);
    put_u16(bytes_, flags);
    put_u16(bytes_, header_size);
    if (with_size) put_u32(bytes_, data_bytes);
    bytes_.insert(bytes_.end(), header_extra, 0xAB);
    bytes_.insert(bytes_.end(), data_bytes, 0xCD);
    return *this;
  }

  // The 7-byte closing block that RAR archives usually end with.
  Builder& end_block() {
    put_u16(bytes_, 0x3DC4);
    bytes_.push_back(0x7B);
    put_u16(bytes_, 0x4000);
    put_u16(bytes_, 7);
    return *this;
  }

  Builder& raw(const std::vector<unsigned char>& more) {
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return *this;
  }

  std::vector<unsigned char>& bytes() { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
};

inline std::vector<unsigned char> bytes_of(const std::string& s) {
  return std::vector<unsigned char>(s.begin(), s.end());
}

}  // namespace test_archive
