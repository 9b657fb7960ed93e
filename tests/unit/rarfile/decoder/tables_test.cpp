// Table blocks: read_code_tables and check_trailing_tables on the module-level state.
//
// Blocks are written bit by bit. The code-length code gives all 19 symbols 5 bits, so each
// code-length symbol is written as its own number in 5 bits, followed by its run field.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bit_writer.h"
#include "unpack_state.h"

namespace {

struct LenSym {
  uint32_t symbol;   // 0..15 change, 16 repeat, 17/18 zero runs
  uint32_t run = 0;  // the run field: 2, 3 or 7 bits for 16, 17, 18
};

void put_block(BitWriter& w, bool audio, bool keep, uint32_t channels,
               const std::vector<LenSym>& symbols) {
  w.put(audio, 1);
  w.put(keep, 1);
  if (audio) w.put(channels - 1, 2);
  for (int i = 0; i < 19; ++i) w.put(5, 4);
  for (const LenSym& l : symbols) {
    w.put(l.symbol, 5);
    if (l.symbol == 16) w.put(l.run, 2);
    if (l.symbol == 17) w.put(l.run, 3);
    if (l.symbol == 18) w.put(l.run, 7);
  }
}

std::vector<LenSym> plain(const std::vector<uint8_t>& values) {
  std::vector<LenSym> out;
  for (uint8_t v : values) out.push_back({v});
  return out;
}

// Loads the written bits into the input buffer at position 0 and reads one block.
size_t read_block(const BitWriter& w) {
  UnpackState& s = unpack_state;
  std::memset(s.pack_buf, 0, sizeof s.pack_buf);
  std::memcpy(s.pack_buf, w.bytes().data(), w.bytes().size());
  s.pack_pos = 0;
  s.pack_bit = 0;
  read_code_tables();
  return s.pack_pos * 8 + s.pack_bit;
}

class TableBlock : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(unpack_state.prev_lengths, 0, sizeof unpack_state.prev_lengths);
    unpack_state.cur_channel = 0;
    unpack_state.channels = 1;
  }
};

// Keep bit 1 adds each symbol to the previous length at the same index, modulo 16; keep
// bit 0 takes the symbols as they are.
TEST_F(TableBlock, KeepBitAddsToThePreviousLengthsModulo16) {
  struct Case {
    uint8_t previous, symbol, kept, fresh;
  };
  const Case cases[] = {
      {15, 3, 2, 3}, {7, 0, 7, 0}, {0, 15, 15, 15}, {9, 9, 2, 9}, {1, 14, 15, 14}};
  std::vector<uint8_t> first(LZ_LENGTH_ENTRIES, 4), second(LZ_LENGTH_ENTRIES, 0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    first[i] = cases[i].previous;
    second[i] = cases[i].symbol;
  }
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    BitWriter w;
    put_block(w, false, false, 0, plain(first));
    read_block(w);
    BitWriter w2;
    put_block(w2, false, keep, 0, plain(second));
    read_block(w2);
    for (size_t i = 0; i < std::size(cases); ++i)
      EXPECT_EQ(unpack_state.prev_lengths[i], keep ? cases[i].kept : cases[i].fresh) << i;
    EXPECT_EQ(unpack_state.prev_lengths[100], keep ? 4 : 0);
  }
}

// A zero run of 138 that starts at entry 300 of an LZ block stops at entry 374 and ends the
// array: the bits after it are the block's data, not more lengths.
TEST_F(TableBlock, RunsStopAtTheEntryCount) {
  std::vector<LenSym> symbols = plain(std::vector<uint8_t>(300, 9));
  symbols.push_back({18, 127});  // 138 zeros from entry 300
  BitWriter w;
  put_block(w, false, false, 0, symbols);
  const size_t block_bits = w.bit_count();
  w.put(293, 9);
  EXPECT_EQ(read_block(w), block_bits);
  EXPECT_EQ(unpack_state.prev_lengths[299], 9);
  for (uint32_t i = 300; i < LENGTH_ARRAY_BYTES; ++i)
    ASSERT_EQ(unpack_state.prev_lengths[i], 0) << i;
  // The main table got 298 codes of 9 bits; the data symbol after the block decodes.
  EXPECT_EQ(decode_main_symbol(), 293u);
}

// Repeats and zero runs, including a repeat at entry 0 (which repeats the length 0) and a
// repeat run cut short by the end of the array.
TEST_F(TableBlock, RepeatAndZeroRuns) {
  std::vector<LenSym> symbols = {
      {16, 1},  // entries 0..3: nothing before entry 0, so 0
      {6},      // entry 4: 6
      {16, 0},  // entries 5..7: 6
      {17, 7},  // entries 8..17: 0
      {3},      // entry 18
      {16, 3},  // entries 19..24: 3
      {18, 0},  // entries 25..35: 0
      {12},     // entry 36
  };
  for (int i = 37; i < 372; ++i) symbols.push_back({1});
  symbols.push_back({16, 3});  // entries 372..373, the rest of the run dropped
  BitWriter w;
  put_block(w, false, false, 0, symbols);
  const size_t block_bits = w.bit_count();
  w.put(0, 16);
  EXPECT_EQ(read_block(w), block_bits);
  const uint8_t* p = unpack_state.prev_lengths;
  const std::vector<uint8_t> head(p, p + 38);
  const std::vector<uint8_t> want = {0, 0, 0, 0, 6, 6, 6, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  3,
                                     3, 3, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 1};
  EXPECT_EQ(head, want);
  EXPECT_EQ(p[373], 1);
  EXPECT_EQ(p[374], 0);
}

// An audio block of 2 channels reads 514 lengths, rebuilds audio_tables[0] and [1] only,
// and leaves the LZ tables and the other two audio tables as they were.
TEST_F(TableBlock, AudioBlockRebuildsOnlyItsChannels) {
  UnpackState& s = unpack_state;
  BitWriter lz;
  put_block(lz, false, false, 0, plain(std::vector<uint8_t>(LZ_LENGTH_ENTRIES, 9)));
  read_block(lz);
  BitWriter four;
  put_block(four, true, false, 4, plain(std::vector<uint8_t>(4 * AUDIO_SYMBOLS, 10)));
  read_block(four);
  EXPECT_EQ(s.audio_block, 1);
  EXPECT_EQ(s.channels, 4);

  const auto main_before = s.main_table;
  const auto audio2_before = s.audio_tables[2];
  const auto audio3_before = s.audio_tables[3];
  std::vector<uint8_t> lengths(2 * AUDIO_SYMBOLS, 9);
  lengths[AUDIO_SYMBOLS + 5] = 1;  // channel 1, symbol 5: a one-bit code
  BitWriter two;
  put_block(two, true, false, 2, plain(lengths));
  const size_t block_bits = two.bit_count();
  EXPECT_EQ(read_block(two), block_bits);
  EXPECT_EQ(s.channels, 2);
  EXPECT_EQ(0, std::memcmp(&main_before, &s.main_table, sizeof main_before));
  EXPECT_EQ(0, std::memcmp(&audio2_before, &s.audio_tables[2], sizeof audio2_before));
  EXPECT_EQ(0, std::memcmp(&audio3_before, &s.audio_tables[3], sizeof audio3_before));
  EXPECT_EQ(s.audio_tables[1].symbols[0], 5u);
  EXPECT_EQ(s.audio_tables[0].limit[9], 257u << 7);
  // Entries past the block's 514 are 0 in the new previous lengths.
  EXPECT_EQ(s.prev_lengths[2 * AUDIO_SYMBOLS - 1], 9);
  EXPECT_EQ(s.prev_lengths[2 * AUDIO_SYMBOLS], 0);
}

// cur_channel is reset only when a new audio block has too few channels for it; LZ blocks
// leave channels and cur_channel alone.
TEST_F(TableBlock, CurrentChannelAcrossBlocks) {
  struct Case {
    bool audio;
    uint32_t new_channels;
    int32_t cur_before, cur_after, channels_after;
  };
  const Case cases[] = {{true, 2, 3, 0, 2},
                        {true, 2, 1, 1, 2},
                        {true, 2, 2, 0, 2},
                        {true, 4, 3, 3, 4},
                        {false, 0, 3, 3, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cur_before);
    unpack_state.channels = 4;
    unpack_state.cur_channel = c.cur_before;
    BitWriter w;
    const uint32_t count = c.audio ? c.new_channels * AUDIO_SYMBOLS : LZ_LENGTH_ENTRIES;
    put_block(w, c.audio, false, c.new_channels, plain(std::vector<uint8_t>(count, 9)));
    read_block(w);
    EXPECT_EQ(unpack_state.cur_channel, c.cur_after);
    EXPECT_EQ(unpack_state.channels, c.channels_after);
  }
}

// After an LZ block the entries 374..1027 of the previous lengths are 0, so a following
// audio block of 4 channels with the keep bit set takes its symbols there as they are.
TEST_F(TableBlock, WorkingArrayIsClearedBeyondTheEntryCount) {
  BitWriter audio;
  put_block(audio, true, false, 4, plain(std::vector<uint8_t>(4 * AUDIO_SYMBOLS, 7)));
  read_block(audio);
  BitWriter lz;
  put_block(lz, false, true, 0, plain(std::vector<uint8_t>(LZ_LENGTH_ENTRIES, 1)));
  read_block(lz);
  EXPECT_EQ(unpack_state.prev_lengths[373], 8);
  EXPECT_EQ(unpack_state.prev_lengths[374], 0);
  BitWriter again;
  put_block(again, true, true, 4, plain(std::vector<uint8_t>(4 * AUDIO_SYMBOLS, 2)));
  read_block(again);
  EXPECT_EQ(unpack_state.prev_lengths[0], 10);
  EXPECT_EQ(unpack_state.prev_lengths[374], 2);
  EXPECT_EQ(unpack_state.prev_lengths[1027], 2);
}

// After an entry's last symbol one more symbol is decoded when at least 5 bytes remain; a
// table-block symbol then reads the block.
TEST_F(TableBlock, TrailingTablesNeedFiveBytes) {
  UnpackState& s = unpack_state;
  for (uint32_t left : {5u, 4u}) {
    SCOPED_TRACE(left);
    BitWriter setup;
    put_block(setup, false, false, 0, plain(std::vector<uint8_t>(LZ_LENGTH_ENTRIES, 9)));
    read_block(setup);
    ASSERT_EQ(s.audio_block, 0);
    BitWriter w;
    for (int i = 0; i < 40; ++i) w.put(0, 8);  // bytes already consumed
    w.put(SYMBOL_LZ_TABLES, 9);                // 269 with the uniform 9-bit main code
    put_block(w, true, false, 1, plain(std::vector<uint8_t>(AUDIO_SYMBOLS, 9)));
    std::memcpy(s.pack_buf, w.bytes().data(), w.bytes().size());
    s.pack_pos = 40;
    s.pack_bit = 0;
    s.pack_end = 40 + left;
    check_trailing_tables();
    if (left == 5) {
      EXPECT_EQ(s.audio_block, 1);
      EXPECT_EQ(s.pack_pos * 8 + s.pack_bit, w.bit_count());
    } else {
      EXPECT_EQ(s.audio_block, 0);
      EXPECT_EQ(s.pack_pos, 40u);
      EXPECT_EQ(s.pack_bit, 0u);
    }
  }
}

}  // namespace
