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

namespace {

typedef uint8_t Bytes16 __attribute__((vector_size(16)));

// What a code-length symbol sets: 0..15 one entry; 16 3..6 entries (2-bit field), 17 3..10
// (3 bits), 18 11..138 (7 bits).
struct LengthSymbol {
  uint8_t base;        // entries set when the field is 0
  uint8_t field_bits;  // bits of the field added to it
};
constexpr LengthSymbol LENGTH_SYMBOL_KINDS[BITLEN_SYMBOLS] = {
    {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0},
    {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {3, 2}, {3, 3}, {11, 7}};
// The most that the stores of one symbol reach past the entry count: a run of up to 138
// entries stored in 16-byte pieces from an entry before the count.
constexpr uint32_t LENGTH_RUN_SLACK = 11 + 127 + 15;
static_assert(REFILL_ABOVE_LENGTH_SYMBOL + (7 + MAX_CODE_BITS + 7) / 8 + 1 + 8 <=
              PACK_BUF_BYTES + PACK_PEEK_PADDING);

}  // namespace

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
  // before it, repeats the length 0 (the byte in front of the array).
  //
  // Each symbol stores its value over whole 16-byte pieces from its entry on, past the
  // entries it sets: the symbols that follow overwrite the rest in order, and what lies past
  // the entry count at the end is set back to 0. So no branch depends on the kind of symbol
  // or on a run's length below 17. The bits come through a register reader, topped up only
  // when it holds fewer than a symbol and its run field (15 + 7 bits), which keeps its loads
  // inside the buffer's padding; the refill test is the one of the plain form, made before
  // every symbol.
  alignas(16) uint8_t work[16 + LENGTH_ARRAY_BYTES + LENGTH_RUN_SLACK] = {};
  uint8_t* const lengths = work + 16;
  BitReader r = reader_at(s.pack_buf, s.pack_pos, s.pack_bit);
  uint32_t i = 0;
  while (i < entry_count) {
    if (reader_position(r) > REFILL_ABOVE_LENGTH_SYMBOL * 8 + 7) {
      set_pack_position(reader_position(r));
      refill_input(0);
      r = reader_at(s.pack_buf, s.pack_pos, s.pack_bit);
    }
    if (r.count < MAX_CODE_BITS + 7) reader_top_up(r, s.pack_buf);
    const uint32_t symbol = reader_decode(s.bitlen_table, r);
    const LengthSymbol& kind = LENGTH_SYMBOL_KINDS[symbol];
    const uint32_t run = kind.base + reader_field(r, kind.field_bits);
    // 0..15: the entry's previous length plus the symbol; 16: the entry before; 17, 18: 0.
    const uint32_t changed = (s.prev_lengths[i] + symbol) & 15;
    const uint32_t before = work[15 + i];  // lengths[i - 1]
    const uint32_t value = symbol < 16 ? changed : symbol == 16 ? before : 0;
    const Bytes16 same = Bytes16{} + static_cast<uint8_t>(value);
    for (uint32_t j = 0; j < run; j += 16) std::memcpy(lengths + i + j, &same, 16);
    i += run < entry_count - i ? run : entry_count - i;
  }
  set_pack_position(reader_position(r));
  std::memset(lengths + entry_count, 0, LENGTH_RUN_SLACK);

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
