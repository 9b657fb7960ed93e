// An MSB-first bit writer for hand-built compressed streams: each byte is filled from its
// most significant bit, the way the RAR 2.0 decompressor reads. Also the canonical Huffman
// code assignment, written independently of the library (a sort, not a limit table), so
// that tests can emit symbols of any table they describe by code lengths.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

class BitWriter {
 public:
  // Appends the low `bits` bits of value (0..32), most significant first.
  void put(uint32_t value, unsigned bits) {
    for (unsigned i = bits; i > 0; --i) {
      const uint32_t b = (value >> (i - 1)) & 1;
      if (bit_count_ % 8 == 0) bytes_.push_back(0);
      bytes_.back() |= static_cast<unsigned char>(b << (7 - bit_count_ % 8));
      ++bit_count_;
    }
  }

  // Pads with zero bits to the next byte boundary.
  void align() {
    while (bit_count_ % 8 != 0) put(0, 1);
  }

  size_t bit_count() const { return bit_count_; }
  const std::vector<unsigned char>& bytes() const { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
  size_t bit_count_ = 0;
};

// A code of `length` bits (0: the symbol has no code).
struct HuffCode {
  uint32_t code;
  unsigned length;
};

// Canonical code assignment: symbols with a code, sorted by length and then by symbol
// number, get consecutive code values; moving to a longer length shifts the next value left.
inline std::vector<HuffCode> canonical_codes(const std::vector<uint8_t>& lengths) {
  std::vector<uint32_t> order;
  for (uint32_t s = 0; s < lengths.size(); ++s)
    if (lengths[s] != 0) order.push_back(s);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return lengths[a] < lengths[b]; });
  std::vector<HuffCode> codes(lengths.size(), HuffCode{0, 0});
  uint32_t next = 0;
  unsigned current = order.empty() ? 0 : lengths[order.front()];
  for (const uint32_t s : order) {
    next <<= (lengths[s] - current);
    current = lengths[s];
    codes[s] = HuffCode{next, current};
    ++next;
  }
  return codes;
}
