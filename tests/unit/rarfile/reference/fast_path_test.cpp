// Hand-built streams for the places where the library's decoder takes a fast path that the
// plain rules do not have: the one-channel audio loop's record, block copies that end at or
// just past the window's end, the final flush's two overrun lines, runs of literals, and the
// places where a damaged entry is given up (the loops keep their positions in registers and
// test for it once a stretch). Each case is run through both decoders (harness.h) and also
// checked against an expectation of its own.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "rarfile_testing.h"
#include "stream_builder.h"

namespace {

using differential::Harness;
using differential::TestEntry;
using rar20::Model;
using rar20::StreamBuilder;

constexpr uint32_t kWindow = 1u << 20;

// Writes bytes until the entry holds `position` of them: the literals 1 to 251, then long
// matches at distance 251 (no bonus), and the rest as a last shorter match or literals.
void fill_to(StreamBuilder& s, Model& m, uint32_t position) {
  for (uint32_t b = 1; b <= 251 && m.out.size() < position; ++b) {
    s.literal(static_cast<uint8_t>(b));
    m.lit(static_cast<uint8_t>(b));
  }
  while (m.out.size() < position) {
    const uint32_t left = position - static_cast<uint32_t>(m.out.size());
    if (left < 3) {
      s.literal(7);
      m.lit(7);
      continue;
    }
    const uint32_t length = left > 258 + 3 ? 258 : (left > 258 ? left - 3 : left);
    s.new_match(length, 251);
    m.copy(length, 251);
  }
}

TEST(FastPathAgainstReference, MatchEndingAtTheWindowEnd) {
  // A 20-byte match that ends one byte before, exactly at, or one byte past the window's end,
  // at distances that take each way of copying: a run of one byte, short overlapping
  // pieces, 8-byte pieces, one block, and the whole window (each byte onto itself).
  for (const int end_offset : {-1, 0, 1}) {
    for (const uint32_t distance : {1u, 7u, 8u, 300u, kWindow}) {
      SCOPED_TRACE("match ends at window end " + std::to_string(end_offset) + ", distance " +
                   std::to_string(distance));
      StreamBuilder s;
      Model m;
      s.lz_tables();
      const uint32_t length = 20;
      fill_to(s, m, static_cast<uint32_t>(static_cast<int>(kWindow) + end_offset) - length);
      s.new_match(length - new_match_bonus(distance), distance);
      m.copy(length, distance);
      for (unsigned char b : {'t', 'a', 'i', 'l', '!'}) {
        s.literal(b);
        m.lit(b);
      }
      TestEntry e;
      e.packed = s.finish();
      e.unpacked_size = static_cast<uint32_t>(m.out.size());
      Harness h;
      h.run(e);
      if (HasFatalFailure()) return;
      ASSERT_TRUE(h.last_output() == m.out);
    }
  }
}

// An audio block of one channel, a stretch of LZ, and a second one-channel audio block in
// the same entry: the second block must go on from the predictor record that the first one
// left (count, history, weights, error sums), not from a stale or zeroed one.
TEST(FastPathAgainstReference, OneChannelAudioRecordKeptAcrossModeChanges) {
  StreamBuilder s;
  s.audio_tables(1);
  const uint8_t deltas[] = {0, 3, 250, 17, 128, 1, 255, 40, 9, 200};
  for (int i = 0; i < 40; ++i) s.sym(s.audio[0], deltas[i % 10]);
  s.sym(s.audio[0], 256);
  s.lz_tables();
  s.literal('x');
  s.lz_table_symbol();
  s.audio_tables(1);
  for (int i = 0; i < 40; ++i) s.sym(s.audio[0], deltas[(i * 3) % 10]);
  TestEntry e;
  e.packed = s.finish();
  e.unpacked_size = 81;
  Harness h;
  h.run(e);
  if (HasFatalFailure()) return;
  // 80 audio bytes went through channel 0's record; two adaptations have happened.
  EXPECT_EQ(unpack_state.audio_channels[0].count, 80u);
  EXPECT_EQ(unpack_state.cur_channel, 0);
}

// A last match that runs past the entry's size: the final flush refuses its pending bytes
// with the line of one run, or of two runs when they wrap past the window's end.
TEST(FastPathAgainstReference, FinalFlushOverrunLine) {
  struct Case {
    const char* name;
    uint32_t match_start;
    unsigned line;
  };
  const Case cases[] = {{"one run", 1000, 1541}, {"two runs", kWindow - 10, 1523}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamBuilder s;
    Model m;
    s.lz_tables();
    fill_to(s, m, c.match_start);
    s.new_match(20, 300);
    m.copy(20, 300);
    TestEntry e;
    e.packed = s.finish();
    e.unpacked_size = c.match_start + 15;
    Harness h;
    h.run(e);
    if (HasFatalFailure()) return;
    const std::vector<std::pair<unsigned, std::string>> want = {
        {c.line, "Fatal! Buffer overrun during decompression!"}};
    EXPECT_EQ(h.last_log(), want);
    EXPECT_EQ(dest_size, -1);
    EXPECT_EQ(unpack_state.flush_pos, unpack_state.win_pos);
    EXPECT_EQ(unpack_state.win_pos, (c.match_start + 20) & (kWindow - 1));
  }
}

// Runs of literals, which the LZ loop decodes two a round in an inner loop of their own. The
// main table gives 'a' a 1-bit code and every other symbol 15 bits (longer than the direct
// lookup, so 'b' leaves the run through the limit search). Each run must stop where the
// plain steps stop: at the entry's last byte, at a long code, at a match, and at the steps
// where the input is refilled and the window flushed.
TEST(FastPathAgainstReference, LiteralRuns) {
  struct Case {
    const char* name;
    uint32_t coded;    // literals of the run; a match of 7 and 12 literals follow
    uint32_t b_every;  // every n-th literal of the run is 'b' (0: none)
    uint32_t cut;      // the run's last `cut` literals lie past the entry's end (0: none)
  };
  const Case cases[] = {
      {"entry ends after an even number of literals", 1001, 0, 1},
      {"entry ends after an odd number of literals", 1001, 0, 2},
      {"entry ends on the first literal of a run", 5, 0, 4},
      {"long codes every 2nd literal", 999, 2, 0},
      {"long codes every 3rd literal", 1000, 3, 0},
      {"long codes every 97th literal, entry ends in the run", 5000, 97, 10},
      {"a run across refills and window flushes", kWindow + 70000, 4099, 0},
  };
  std::vector<uint8_t> main_lengths(StreamBuilder::uniform(298, 15));
  main_lengths['a'] = 1;
  for (const bool wide : {false, true}) {
    use_wide_loops(wide);
    if (wide && !wide_loops_enabled()) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (wide ? ", wide loops" : ", plain build"));
      StreamBuilder s;
      Model m;
      s.lz_tables(main_lengths);
      for (uint32_t i = 1; i <= c.coded; ++i) {
        const unsigned char b = c.b_every != 0 && i % c.b_every == 0 ? 'b' : 'a';
        s.literal(b);
        m.lit(b);
      }
      s.new_match(7, 3);
      m.copy(7, 3);
      for (int i = 0; i < 12; ++i) {
        s.literal('a');
        m.lit('a');
      }
      TestEntry e;
      e.packed = s.finish();
      e.unpacked_size = static_cast<uint32_t>(m.out.size()) - (c.cut != 0 ? 7 + 12 + c.cut : 0);
      Harness h;
      h.run(e);
      if (HasFatalFailure()) break;
      m.out.resize(e.unpacked_size);
      EXPECT_TRUE(h.last_output() == m.out);
    }
  }
  use_wide_loops(true);
}

// An entry given up: both decoders stop at the same step, with the same line and state. The
// data cut short behind runs of repeats of a match of length 0 (LZ, and audio whose zero bits
// lead back to them), which only the refill's check ends; and steps that write nothing in a
// row, as repeats and as table blocks that switch between LZ and audio mode (so that the count
// goes on across both loops), where the 65537th gives up and 65536 do not.
TEST(FastPathAgainstReference, EntriesGivenUp) {
  const auto lz_block = [](StreamBuilder& s) {
    s.lz_tables(StreamBuilder::lengths_of(rar20::kMainSymbols, {{256, 1}, {'A', 2}, {269, 2}}),
                StreamBuilder::lengths_of(rar20::kDistSymbols, {}),
                StreamBuilder::lengths_of(rar20::kRecentLenSymbols, {}));
  };
  const auto audio_block = [](StreamBuilder& s, uint32_t channels) {
    s.audio_tables(std::vector<std::vector<uint8_t>>(
        channels, StreamBuilder::lengths_of(rar20::kAudioSymbols, {{256, 1}, {0, 2}, {1, 2}})));
  };
  struct Case {
    const char* name;
    std::function<void(StreamBuilder&)> body;
    uint32_t cut_to;  // packed bytes kept (0: all)
    unsigned line;    // the line that gives the entry up (0: it is not)
  };
  const Case cases[] = {
      {"repeats of nothing, cut short",
       [&](StreamBuilder& s) {
         lz_block(s);
         for (int i = 0; i < 4000; ++i) s.repeat_match();
         s.literal('A');
       },
       64, LINE_PACKED_END_REFILL},
      {"audio, cut short",
       [&](StreamBuilder& s) {
         lz_block(s);
         s.lz_table_symbol();
         audio_block(s, 1);
         for (int i = 0; i < 400; ++i) s.audio_symbol(0, static_cast<uint32_t>(i % 2));
       },
       50, LINE_PACKED_END_REFILL},
      {"65537 repeats of nothing",
       [&](StreamBuilder& s) {
         lz_block(s);
         for (int i = 0; i < 65537; ++i) s.repeat_match();
         s.literal('A');
       },
       0, LINE_NO_PROGRESS},
      {"65537 table blocks, LZ and audio in turn",
       [&](StreamBuilder& s) {
         lz_block(s);
         for (int i = 0; i < 65537; i += 2) {
           s.lz_table_symbol();
           audio_block(s, 2);
           s.audio_symbol(0, 256);
           lz_block(s);
         }
         s.literal('A');
       },
       0, LINE_NO_PROGRESS},
      {"65536 table blocks, LZ and audio in turn",
       [&](StreamBuilder& s) {
         lz_block(s);
         for (int i = 0; i < 65536; i += 2) {
           s.lz_table_symbol();
           audio_block(s, 2);
           s.audio_symbol(0, 256);
           lz_block(s);
         }
         s.literal('A');
       },
       0, 0},
  };
  for (bool wide : {false, true}) {
    use_wide_loops(wide);
    if (wide && !wide_loops_enabled()) break;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (wide ? ", wide loops" : ", plain build"));
      StreamBuilder s;
      s.zero_runs = true;
      c.body(s);
      TestEntry e;
      e.packed = s.finish();
      if (c.cut_to != 0) e.packed.resize(c.cut_to);
      e.unpacked_size = c.cut_to != 0 ? 400 : 1;
      Harness h;
      h.run(e);
      if (HasFatalFailure()) break;
      EXPECT_EQ(h.last_given_up(), c.line != 0);
      if (c.line != 0) {
        ASSERT_EQ(h.last_log().size(), 1u);
        EXPECT_EQ(h.last_log()[0].first, c.line);
      } else {
        EXPECT_TRUE(h.last_output() == std::vector<unsigned char>{'A'});
      }
    }
  }
  use_wide_loops(true);
}

}  // namespace
