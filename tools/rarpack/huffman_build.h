// Canonical Huffman codes for the writer: code lengths from symbol counts, limited to
// 15 bits, and the canonical code values that the reader rebuilds from those lengths.
//
// The reader hands out codes in order of length and, within a length, of symbol number,
// each length's codes starting where the shorter ones ended, doubled. It never fails on
// a code: an incomplete one simply leaves some bit patterns unused. So every code written
// here is complete or has a single symbol (given a 1-bit code, "0").
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rar_format.h"  // MAX_CODE_BITS: the longest code the reader can decode

// lengths_out[i] = code length of symbol i (0: no code). Symbols with a count of 0 get
// no code. A single used symbol gets length 1. Deterministic: ties break by symbol number.
void huff_build_lengths(const uint32_t* counts, int symbol_count, int max_bits,
                        uint8_t* lengths_out);

// codes_out[i] = canonical code of symbol i, right-aligned in lengths[i] bits.
void huff_build_codes(const uint8_t* lengths, int symbol_count, uint16_t* codes_out);

// Bits needed to code the counted symbols with the given lengths.
uint64_t huff_cost_bits(const uint32_t* counts, const uint8_t* lengths, int symbol_count);

// MSB-first bit writer, the order in which the reader takes bits from each byte. Bits
// gather in a 64-bit register and leave it four bytes at a time, so a symbol costs a shift,
// an or and a compare, and the vector grows once per 32 bits instead of once per byte.
struct BitWriter {
  void put(uint32_t value, int bits) {  // bits 0..24, value right-aligned
    acc = (acc << bits) | (value & ((1u << bits) - 1));
    acc_bits += bits;
    if (acc_bits >= 32) {
      acc_bits -= 32;
      const uint32_t word = static_cast<uint32_t>(acc >> acc_bits);
      const unsigned char bytes[4] = {
          static_cast<unsigned char>(word >> 24), static_cast<unsigned char>(word >> 16),
          static_cast<unsigned char>(word >> 8), static_cast<unsigned char>(word)};
      out.insert(out.end(), bytes, bytes + 4);
    }
  }
  // Pads the last byte with zero bits and moves every pending byte out.
  void flush() {
    if (acc_bits % 8) put(0, 8 - acc_bits % 8);
    while (acc_bits >= 8) {
      acc_bits -= 8;
      out.push_back(static_cast<unsigned char>(acc >> acc_bits));
    }
  }
  uint64_t bit_count() const { return out.size() * 8ull + static_cast<unsigned>(acc_bits); }

  std::vector<unsigned char> out;  // whole bytes written so far
  uint64_t acc = 0;                // pending bits, the newest in the low end
  int acc_bits = 0;                // pending bits, 0..31 between calls
};
