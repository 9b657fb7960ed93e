// Little helpers to lay out binary file images: appends in little- or big-endian order and
// patches of values whose position is known before their value is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tunegen {

class ByteBuffer {
 public:
  void u8(unsigned v) { bytes_.push_back(uint8_t(v)); }
  void u16le(unsigned v) {
    u8(v & 0xFF);
    u8((v >> 8) & 0xFF);
  }
  void u32le(uint32_t v) {
    u16le(v & 0xFFFF);
    u16le(v >> 16);
  }
  void u16be(unsigned v) {
    u8((v >> 8) & 0xFF);
    u8(v & 0xFF);
  }
  // Writes `text` into a field of `width` bytes, cut or padded with `pad`.
  void text(const std::string& s, size_t width, uint8_t pad = 0) {
    for (size_t i = 0; i < width; ++i) u8(i < s.size() ? uint8_t(s[i]) : pad);
  }
  void zeros(size_t count) { bytes_.insert(bytes_.end(), count, 0); }
  void patch_u16le(size_t at, unsigned v) {
    bytes_[at] = uint8_t(v);
    bytes_[at + 1] = uint8_t(v >> 8);
  }
  void patch_u32le(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[at + size_t(i)] = uint8_t(v >> (8 * i));
  }
  size_t size() const { return bytes_.size(); }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace tunegen
