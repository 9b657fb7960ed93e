// Canonical Huffman tables of the RAR 2.0 decompressor.
//
// Format notes
//   A table is given by one code length per symbol (0: no code, else 1..15 bits). Codes are
//   handed out in order of length and, within a length, of symbol number; each length starts
//   where the shorter codes ended, doubled. Decoding compares the next 16 bits, left-aligned,
//   against `limit[k]`, the value after the last k-bit code, to find the length k, then takes
//   the symbol from `symbols` at first[k] + (offset within the k-bit codes).
//
//   The code need not be complete. An index past the coded symbols gives symbols[0], the
//   search never looks at limit[15] (values beyond limit[14] are 15-bit codes whatever they
//   hold), and a limit that would exceed 16 bits is capped at 0xFFFF. The peeked value has its
//   lowest bit cleared before the search, so 0xFFFF still decodes below a capped limit.
//
// The build also derives a direct lookup for codes of at most LOOKUP_BITS bits (QUICK_BITS,
// or fewer for the small alphabets; see DecodeTable), but leaves one symbol, when asked, to
// the search: `quick`, or instead, when asked, a lookup of 32-bit entries
// (entry_parts[symbol] + code length) for the LZ loop, which then is the table's only one.
// Every value that shares a LOOKUP_BITS-bit prefix has the same code length k <= LOOKUP_BITS
// when the prefix's smallest value has: limit[k] is a multiple of 2^(16 - k) (or 0xFFFF, above
// every masked value), so the whole prefix lies below it, and limit[k - 1] is a multiple of
// 2^(17 - k), so the offset (v - limit[k - 1]) >> (16 - k) is the same for the whole prefix.
// Each entry therefore holds what the limit search gives for the prefix's smallest value;
// longer codes get 0 and take the search at decode time. Table blocks are frequent in the
// tune archive, so the build's cost counts: the lookup is filled code by code, never by a
// search per entry.
#include <algorithm>
#include <cstring>

#include "lookup_entries.h"
#include "unpack_state.h"

// Fills count values (a multiple of 16 bytes' worth) with 16-byte stores.
template <typename T>
static inline void fill_vectors(T* at, uint32_t count, T value) {
  typedef T Lanes __attribute__((vector_size(16)));
  const Lanes lanes = Lanes{} + value;
  for (uint32_t i = 0; i < count; i += 16 / sizeof(T)) std::memcpy(at + i, &lanes, 16);
}

template <uint32_t N>
void build_decode_table(const uint8_t* lengths, DecodeTable<N>& table, uint32_t count,
                        const uint32_t* entry_parts, uint32_t* entries, uint32_t searched_symbol) {
  static_assert(N <= (1u << 12));
  constexpr uint32_t LOOKUP_BITS = DecodeTable<N>::quick_bits;  // QUICK_BITS, or fewer
  constexpr uint32_t LOOKUP_ENTRIES = DecodeTable<N>::quick_entries;
  // Four counts side by side: a run of equal lengths (the usual table) does not wait on one
  // count's store from symbol to symbol.
  uint32_t counts[4][16] = {};
  uint32_t at = 0;
  for (; at + 4 <= count; at += 4)
    for (uint32_t lane = 0; lane < 4; ++lane) counts[lane][lengths[at + lane] & 15] += 1;
  for (; at < count; ++at) counts[0][lengths[at] & 15] += 1;
  uint32_t n[16];
  for (uint32_t k = 0; k < 16; ++k)
    n[k] = counts[0][k] + counts[1][k] + counts[2][k] + counts[3][k];
  n[0] = 0;  // symbols without a code take no code space

  table.limit[0] = 0;
  table.first[0] = 0;
  uint32_t code = 0;
  bool fits_lookup = true;  // the codes of up to LOOKUP_BITS bits fit LOOKUP_BITS bits
  for (uint32_t k = 1; k <= MAX_CODE_BITS; ++k) {
    code += n[k];
    const uint32_t aligned = code << (16 - k);  // code < 2^26 here: no overflow
    if (k <= LOOKUP_BITS && aligned > 0x10000) fits_lookup = false;
    table.limit[k] = aligned > 0xFFFF ? 0xFFFF : aligned;
    code *= 2;
    table.first[k] = table.first[k - 1] + n[k - 1];
  }

  // A build writes the places of `symbols` up to the coded ones only; the rest keep what they
  // held, which an incomplete code gives for its missing codes. At the table's first build in
  // a call they are cleared, so that they hold what they would in a fresh process (0) or what
  // this call's own builds left, never an earlier call's symbols.
  if (table.call != decoder_call) {
    table.call = decoder_call;
    const uint32_t coded = table.first[MAX_CODE_BITS] + n[MAX_CODE_BITS];
    std::fill(table.symbols + coded, table.symbols + N, 0u);
  }

  // Every symbol is stored, those without a code (a length byte of 0) in a place of their
  // own, so that no branch depends on the lengths. A byte above 15 whose low bits are 0 has
  // no code but is placed all the same, in the places of length 0 (from symbols[0] on).
  uint32_t uncoded[N];
  uint32_t* place[17];
  for (uint32_t k = 0; k <= MAX_CODE_BITS; ++k) place[k] = table.symbols + table.first[k];
  place[16] = uncoded;
  for (uint32_t j = 0; j < count; ++j) {
    const uint32_t length = lengths[j];
    *place[(length & 15) | static_cast<uint32_t>(length == 0) << 4]++ = j;
  }
  table.num_symbols = count;

  constexpr uint32_t PREFIX_SHIFT = 16 - LOOKUP_BITS;
  if (fits_lookup) {
    // The usual case, every code that the data can hold: no limit up to LOOKUP_BITS bits was
    // capped but for a complete code's 0x10000, so limit[k] - limit[k - 1] is exactly n[k]
    // codes' worth of prefixes (limit[k] = c << (16 - k) and limit[k - 1] = (c - n[k]) << (16
    // - k) for the running code c), and the j-th k-bit code's 2^(LOOKUP_BITS - k) prefixes
    // follow those of the shorter codes and the j - 1 before it. Its symbol is
    // symbols[first[k] + j], always below num_symbols: what the search gives (below).
    uint32_t prefix = 0;
    for (uint32_t k = 1; k <= LOOKUP_BITS; ++k) {
      const uint32_t run = 1u << (LOOKUP_BITS - k);
      const uint32_t* by_rank = table.symbols + table.first[k];
      if (entries) {
        for (uint32_t j = 0; j < n[k]; ++j, prefix += run) {
          const uint32_t symbol = by_rank[j];
          const uint32_t wide = symbol == searched_symbol ? 0 : entry_parts[symbol] + k;
          if (run >= 4) {  // short codes: whole vectors
            fill_vectors(entries + prefix, run, wide);
          } else {  // the many long codes: a store or two each, no call
            for (uint32_t i = 0; i < run; ++i) entries[prefix + i] = wide;
          }
        }
      } else {
        for (uint32_t j = 0; j < n[k]; ++j, prefix += run) {
          const uint32_t symbol = by_rank[j];
          const uint32_t entry = symbol == searched_symbol ? 0 : symbol << QUICK_SYMBOL_SHIFT | k;
          if (run >= 8) {
            fill_vectors(table.quick + prefix, run, static_cast<uint16_t>(entry));
          } else {
            for (uint32_t i = 0; i < run; ++i)
              table.quick[prefix + i] = static_cast<uint16_t>(entry);
          }
        }
      }
    }
    // Longer codes: the search.
    if (entries)
      std::fill(entries + prefix, entries + LOOKUP_ENTRIES, 0u);
    else
      std::fill(table.quick + prefix, table.quick + LOOKUP_ENTRIES, uint16_t{0});
    return;
  }

  // Any other lengths (damaged data: more codes than the bits can tell apart), by the
  // search's own arithmetic.
  // The lookup, length by length: the prefixes whose smallest value lies below limit[k] and
  // not below limit[k - 1] have k-bit codes (the search's smallest k), for k up to LOOKUP_BITS.
  // ceil(limit[k] / 2^(16 - LOOKUP_BITS)) ends them: exact for the aligned limits of these
  // lengths, and every prefix for a capped 0xFFFF.
  //
  // All prefixes inside one k-bit code share its entry, so each code's entry is worked out
  // once and stored over its whole run of prefixes (2^(LOOKUP_BITS - k) of them, fewer where
  // the run is cut by `end`); the run ends at the first prefix whose offset reaches the next
  // code. The 19-symbol bit-length table has few codes, so its build is mostly wide stores.
  uint32_t prefix = 0;
  for (uint32_t k = 1; k <= LOOKUP_BITS; ++k) {
    const uint32_t end = (table.limit[k] + (1u << PREFIX_SHIFT) - 1) >> PREFIX_SHIFT;
    while (prefix < end) {
      const uint32_t value = prefix << PREFIX_SHIFT;
      const uint32_t offset = value - table.limit[k - 1];
      const uint32_t rank = offset >> (16 - k);  // the code's place among the k-bit codes
      const uint32_t index = rank + table.first[k];
      const uint32_t symbol = index < table.num_symbols ? table.symbols[index] : table.symbols[0];
      // Prefixes lie at or above limit[k - 1] here (the limits never decrease), so the offset
      // has not wrapped; the guard keeps a single-entry step should it ever have.
      uint32_t run_end = prefix + 1;
      if (value >= table.limit[k - 1]) {
        const uint32_t to_next = ((rank + 1) << (16 - k)) - offset;
        run_end = prefix + ((to_next + (1u << PREFIX_SHIFT) - 1) >> PREFIX_SHIFT);
        if (run_end > end) run_end = end;
      }
      const uint32_t entry = symbol == searched_symbol ? 0 : symbol << QUICK_SYMBOL_SHIFT | k;
      if (entries)
        std::fill(entries + prefix, entries + run_end, entry != 0 ? entry_parts[symbol] + k : 0);
      else
        std::fill(table.quick + prefix, table.quick + run_end, static_cast<uint16_t>(entry));
      prefix = run_end;
    }
  }
  if (entries)
    std::fill(entries + prefix, entries + LOOKUP_ENTRIES, 0u);  // longer: the search
  else
    std::fill(table.quick + prefix, table.quick + LOOKUP_ENTRIES, uint16_t{0});
}

template void build_decode_table(const uint8_t*, DecodeTable<MAIN_SYMBOLS>&, uint32_t,
                                 const uint32_t*, uint32_t*, uint32_t);
template void build_decode_table(const uint8_t*, DecodeTable<DIST_SYMBOLS>&, uint32_t,
                                 const uint32_t*, uint32_t*, uint32_t);
template void build_decode_table(const uint8_t*, DecodeTable<RECENT_LEN_SYMBOLS>&, uint32_t,
                                 const uint32_t*, uint32_t*, uint32_t);
template void build_decode_table(const uint8_t*, DecodeTable<AUDIO_SYMBOLS>&, uint32_t,
                                 const uint32_t*, uint32_t*, uint32_t);
template void build_decode_table(const uint8_t*, DecodeTable<BITLEN_SYMBOLS>&, uint32_t,
                                 const uint32_t*, uint32_t*, uint32_t);

// ---------------------------------------------------------------- the LZ tables
void build_lz_tables(const uint8_t* lengths) {
  UnpackState& s = unpack_state;
  build_decode_table(lengths, s.main_table, MAIN_SYMBOLS, MAIN_PARTS.of, s.main_entries);
  build_decode_table(lengths + MAIN_SYMBOLS, s.dist_table, DIST_SYMBOLS, DIST_PARTS.of,
                     s.dist_entries);
  build_decode_table(lengths + MAIN_SYMBOLS + DIST_SYMBOLS, s.recent_len_table, RECENT_LEN_SYMBOLS,
                     RECENT_PARTS.of, s.recent_entries);
}

uint32_t decode_main_symbol() {
  UnpackState& s = unpack_state;
  const uint32_t peeked = peek_bits();
  const uint32_t entry = s.main_entries[peeked >> (16 - MAIN_LOOKUP_BITS)];
  uint32_t length;
  uint32_t symbol;
  if (entry != 0) {
    symbol = (entry >> MAIN_SYMBOL_SHIFT) & 0xFFF;
    length = (entry & ENTRY_TAKEN_MASK) - ((entry >> ENTRY_EXTRA_SHIFT) & 31);
  } else {
    symbol = decode_long_code(s.main_table, peeked, length);
  }
  skip_bits(length);
  return symbol;
}
