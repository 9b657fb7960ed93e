// Table blocks of RAR 2.0 compressed data: the code lengths of every table of one mode.
//
// Format notes (bits read most significant first)
//   1 bit    audio: 1 audio block, 0 LZ block
//   1 bit    keep: 0 clears the previous lengths first; 1 applies the changes to them
//   2 bits   channels - 1 (audio blocks only)
//   19 x 4   code lengths of the bit-length code (symbols 0..18)
//   ...      the flat code-length array, coded with the bit-length code:
//              0..15  entry = (previous entry at the same index + symbol) mod 16
//              16     2 bits + 3 entries repeat the entry before each
//              17     3 bits + 3 zero entries
//              18     7 bits + 11 zero entries
//            LZ: 298 main, 48 distance and 28 recent-length lengths (374 entries);
//            audio: 257 lengths per channel (channels x 257 entries).
//   A run stops at the array's end; the rest of it is dropped.
//
// A block rebuilds only the tables of its own mode; the other mode's tables stay as they were
// last built. Length changes apply entry by entry to the previous block's array, whatever
// mode that block had.
#include <cstring>

#include "unpack_state.h"

void read_code_tables() {
  UnpackState& s = unpack_state;
  if (s.pack_pos > REFILL_ABOVE_TABLE_HEADER) refill_input(0);

  const uint32_t header = peek_bits();
  s.audio_block = (header >> 15) & 1;
  if ((header & 0x4000) == 0) std::memset(s.prev_lengths, 0, sizeof s.prev_lengths);
  skip_bits(2);

  uint32_t entry_count = LZ_LENGTH_ENTRIES;
  if (s.audio_block) {
    s.channels = static_cast<int32_t>((header >> 12) & 3) + 1;
    if (s.cur_channel >= s.channels) s.cur_channel = 0;
    skip_bits(2);
    entry_count = static_cast<uint32_t>(s.channels) * AUDIO_SYMBOLS;
  }

  uint8_t bit_lengths[BITLEN_SYMBOLS];
  for (uint8_t& length : bit_lengths) length = static_cast<uint8_t>(read_bits_field(4));
  build_decode_table(bit_lengths, s.bitlen_table, BITLEN_SYMBOLS);

  // The working array starts all zero for every block, so the entries at and after this
  // block's entry count are 0 when the whole array becomes prev_lengths below. They matter
  // only to a later block that keeps lengths and has more entries (LZ followed by audio with
  // two or more channels, or audio followed by audio with more channels): its extra entries
  // then change from 0. For the same reason a repeat (16) at entry 0, which has no entry
  // before it, repeats the length 0.
  uint8_t lengths[LENGTH_ARRAY_BYTES] = {};
  uint32_t i = 0;
  while (i < entry_count) {
    if (s.pack_pos > REFILL_ABOVE_LENGTH_SYMBOL) refill_input(0);
    const uint32_t symbol = decode_symbol(s.bitlen_table);
    if (symbol < 16) {
      lengths[i] = static_cast<uint8_t>((s.prev_lengths[i] + symbol) & 15);
      ++i;
    } else if (symbol == 16) {
      uint32_t run = read_bits_field(2) + 3;
      for (; run > 0 && i < entry_count; --run, ++i) lengths[i] = i > 0 ? lengths[i - 1] : 0;
    } else {
      // 17: 3 to 10 zeros; 18: 11 to 138 zeros. The array already holds zeros there.
      const uint32_t run = symbol == 17 ? read_bits_field(3) + 3 : read_bits_field(7) + 11;
      i += run < entry_count - i ? run : entry_count - i;
    }
  }

  if (s.audio_block) {
    // The table-block symbol is left to the limit search, so that the audio loops need not
    // test the symbols that the lookup gives.
    for (int32_t c = 0; c < s.channels; ++c)
      build_decode_table(lengths + AUDIO_SYMBOLS * c, s.audio_tables[c], AUDIO_SYMBOLS, nullptr,
                         nullptr, SYMBOL_AUDIO_TABLES);
  } else {
    build_lz_tables(lengths);
  }
  std::memcpy(s.prev_lengths, lengths, sizeof s.prev_lengths);
}

// An entry's packed data may end with a table block that only the next entry of a solid
// chain uses: after the last symbol, when at least 5 bytes remain in the buffer, one more
// symbol is decoded with the current mode's table, and a table-block symbol reads the block.
// No refill check here: the decoding loop's threshold leaves room for this one symbol.
void check_trailing_tables() {
  UnpackState& s = unpack_state;
  if (s.pack_end < s.pack_pos + 5) return;
  if (s.audio_block) {
    if (decode_symbol(s.audio_tables[s.cur_channel]) == SYMBOL_AUDIO_TABLES) read_code_tables();
  } else {
    if (decode_main_symbol() == SYMBOL_LZ_TABLES) read_code_tables();
  }
}
