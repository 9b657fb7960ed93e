// The LZ loop's lookup entries: what huffman.cpp builds next to the main, distance and
// recent-length tables (build_lz_tables), and what the LZ loop in lz.cpp reads.
//
// The LZ loop finds main and distance symbols in lookups of its own, derived from the tables'
// direct lookups (`quick`). An entry also tells how many extra bits follow the symbol's code
// and what they are added to, so that the code and its extra bits are consumed together:
//   bits 0..4    bits taken: the code length plus the extra bits (at most 15 + 16)
//   bits 5..9    extra bits (0..16)
//   main table:  bits 10..21 the symbol; bits 22..30 the base, 0 for symbols without extra
//                bits: a new match's length base + 3, a two-byte match's distance base + 1;
//                bit 31 set for a literal (ENTRY_LITERAL)
//   distance:    bits 12..31 the distance base + 1
// An entry is 0 where the code is longer than the lookup (and before any table was built);
// the limit search finds the symbol and the same entry is made from it. So a main entry is a
// literal's, ready to use, exactly when it is negative as a signed number: the literal loop's
// one test.
#pragma once

#include <cstdint>

#include "unpack_state.h"

constexpr uint32_t ENTRY_TAKEN_MASK = 31;
constexpr uint32_t ENTRY_EXTRA_SHIFT = 5;
constexpr uint32_t MAIN_SYMBOL_SHIFT = 10;
constexpr uint32_t MAIN_BASE_SHIFT = 22;
constexpr uint32_t MAIN_BASE_MASK = 511;
constexpr uint32_t ENTRY_LITERAL = 1u << 31;
constexpr uint32_t DIST_BASE_SHIFT = 12;

// What an entry holds besides the code length, per symbol.
template <uint32_t N>
struct EntryParts {
  uint32_t of[N];
};
static constexpr uint32_t entry_part(uint32_t extra_bits, uint32_t value, uint32_t value_shift) {
  return extra_bits | extra_bits << ENTRY_EXTRA_SHIFT | value << value_shift;
}
static constexpr EntryParts<MAIN_SYMBOLS> make_main_parts() {
  EntryParts<MAIN_SYMBOLS> p{};
  for (uint32_t sym = 0; sym < MAIN_SYMBOLS; ++sym) {
    uint32_t extra = 0;
    uint32_t base = 0;
    if (sym >= SYMBOL_LENGTH_FIRST) {
      extra = LEN_BITS[sym - SYMBOL_LENGTH_FIRST];
      base = LEN_BASE[sym - SYMBOL_LENGTH_FIRST] + 3u;
    } else if (sym >= SYMBOL_SHORT_FIRST && sym < SYMBOL_LZ_TABLES) {
      extra = SHORT_BITS[sym - SYMBOL_SHORT_FIRST];
      base = SHORT_BASE[sym - SYMBOL_SHORT_FIRST] + 1u;
    }
    p.of[sym] = entry_part(extra, 0, 0) | sym << MAIN_SYMBOL_SHIFT | base << MAIN_BASE_SHIFT |
                (sym < static_cast<uint32_t>(SYMBOL_REPEAT_MATCH) ? ENTRY_LITERAL : 0);
  }
  return p;
}
static constexpr EntryParts<DIST_SYMBOLS> make_dist_parts() {
  EntryParts<DIST_SYMBOLS> p{};
  for (uint32_t d = 0; d < DIST_SYMBOLS; ++d)
    p.of[d] = entry_part(DIST_BITS[d], DIST_BASE[d] + 1u, DIST_BASE_SHIFT);
  return p;
}
// A recent-distance match's length symbol: LEN_BASE + 2 and its extra bits, in the same
// places as a distance entry's value and fields.
static constexpr EntryParts<RECENT_LEN_SYMBOLS> make_recent_parts() {
  EntryParts<RECENT_LEN_SYMBOLS> p{};
  for (uint32_t l = 0; l < RECENT_LEN_SYMBOLS; ++l)
    p.of[l] = entry_part(LEN_BITS[l], LEN_BASE[l] + 2u, DIST_BASE_SHIFT);
  return p;
}
static constexpr EntryParts<MAIN_SYMBOLS> MAIN_PARTS = make_main_parts();
static constexpr EntryParts<DIST_SYMBOLS> DIST_PARTS = make_dist_parts();
static constexpr EntryParts<RECENT_LEN_SYMBOLS> RECENT_PARTS = make_recent_parts();
static_assert(MAIN_SYMBOLS <= (1u << (MAIN_BASE_SHIFT - MAIN_SYMBOL_SHIFT)));
static_assert(LEN_BASE[27] + 3u <= MAIN_BASE_MASK && SHORT_BASE[7] + 1u <= MAIN_BASE_MASK);
static_assert((MAIN_BASE_MASK << MAIN_BASE_SHIFT & ENTRY_LITERAL) == 0);
static_assert(DIST_BASE[47] + 1u < (1u << (32 - DIST_BASE_SHIFT)));
static_assert(MAX_CODE_BITS + 16 <= ENTRY_TAKEN_MASK);
