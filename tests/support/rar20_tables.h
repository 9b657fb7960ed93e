// The length and distance tables of RAR 2.0 compressed data, written here for the tests'
// stream builders (stream_builder.h, stream_gen.h) apart from the library's own
// (rar_format.h): a wrong entry there then makes the decoder's tests fail, where a builder
// that took the library's tables would write the same mistake into the very streams that
// test it.
//
// Each table is given as the extra bits of its codes, as the format lists them; a code's base
// is where the values of the codes before it end: base[0] = 0, base[c + 1] = base[c] +
// 2^bits[c]. A new match's length is kLenBase + 3 + extra, one at a recent distance
// kLenBase + 2 + extra; a distance is kDistBase + 1 + extra; a two-byte match's distance
// kShortBase + 1 + extra.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rar20 {

// The alphabets: main (256 literals, 256 repeat, 257..260 recent distances, 261..268 two-byte
// matches, 269 table block, 270..297 new matches), distance, recent-length, audio (256: table
// block).
constexpr uint32_t kMainSymbols = 298;
constexpr uint32_t kDistSymbols = 48;
constexpr uint32_t kRecentLenSymbols = 28;
constexpr uint32_t kAudioSymbols = 257;
constexpr uint32_t kShortCodes = 8;

// Lengths: eight codes without extra bits, then four codes each of 1, 2, 3, 4 and 5 bits.
constexpr std::array<uint8_t, kRecentLenSymbols> kLenBits = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// Distances: four codes without extra bits, then two codes each of 1 .. 15 bits, then
// fourteen codes of 16 bits, which end at the 1 MiB window.
constexpr std::array<uint8_t, kDistSymbols> kDistBits = {
    0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
    11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
// Two-byte matches' distances: the codes end at 256.
constexpr std::array<uint8_t, kShortCodes> kShortBits = {2, 2, 3, 4, 5, 6, 6, 6};

template <size_t N>
constexpr std::array<uint32_t, N> bases_of(const std::array<uint8_t, N>& bits) {
  std::array<uint32_t, N> base{};
  for (size_t c = 0; c + 1 < N; ++c) base[c + 1] = base[c] + (1u << bits[c]);
  return base;
}
constexpr std::array<uint32_t, kRecentLenSymbols> kLenBase = bases_of(kLenBits);
constexpr std::array<uint32_t, kDistSymbols> kDistBase = bases_of(kDistBits);
constexpr std::array<uint32_t, kShortCodes> kShortBase = bases_of(kShortBits);
static_assert(kDistBase[kDistSymbols - 1] + (1u << 16) == (1u << 20), "the window's size");
static_assert(kShortBase[kShortCodes - 1] + (1u << 6) == 256);
static_assert(kLenBase[kRecentLenSymbols - 1] == 224);

}  // namespace rar20
