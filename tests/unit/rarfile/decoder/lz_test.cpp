// LZ mode end to end: hand-built streams in an archive, through rar_extract.
//
// Each case writes its symbols with StreamBuilder and, beside them, the bytes they must give
// into a small model of the window (a byte vector; positions before the entry's start read as
// the cleared window's zeros). The model only appends and copies byte by byte; lengths and
// distances are given to it explicitly, so every bonus and every ring lookup is stated in
// the case itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "log_capture.h"
#include "rarfile_testing.h"
#include "stream_builder.h"
#include "unpack_state.h"

using rar20::Model;
using rar20::StreamBuilder;

namespace {

struct LzCase {
  const char* name;
  std::function<void(StreamBuilder&, Model&)> body;
};

// Writes 'A', a new match of base length 3 at `distance`, then 'B'; the match must give
// `length` bytes.
LzCase new_match_case(const char* name, uint32_t distance, uint32_t length) {
  return {name, [=](StreamBuilder& s, Model& m) {
            s.literal('A').new_match(3, distance).literal('B');
            m.lit('A');
            m.copy(length, distance);
            m.lit('B');
          }};
}

// A new match at `distance` (base length 3 plus its own bonuses), then a match at the most
// recent distance with length code 0 (base length 2) that must give `length` bytes.
LzCase recent_match_case(const char* name, uint32_t distance, uint32_t new_length,
                         uint32_t length) {
  return {name, [=](StreamBuilder& s, Model& m) {
            s.literal('A').new_match(3, distance).recent_match(1, 2).literal('B');
            m.lit('A');
            m.copy(new_length, distance);
            m.copy(length, distance);
            m.lit('B');
          }};
}

const LzCase kCases[] = {
    {"Literals",
     [](StreamBuilder& s, Model& m) {
       for (unsigned char c : std::string("literal bytes \x00\xff", 16)) {
         s.literal(c);
         m.lit(c);
       }
     }},
    // A byte, a short match at distance 1 (two more), a new match of length code 2 at
    // distance 1 (five more).
    {"ShortAndNewMatchAtDistanceOne",
     [](StreamBuilder& s, Model& m) {
       s.literal('x').short_match(1).new_match(5, 1);
       m.lit('x');
       m.copy(2, 1);
       m.copy(5, 1);
     }},
    {"ShortMatchDistances",
     [](StreamBuilder& s, Model& m) {
       for (int i = 0; i < 256; ++i) {
         s.literal(static_cast<uint8_t>(i));
         m.lit(static_cast<uint8_t>(i));
       }
       for (uint32_t d :
            {1u, 4u, 5u, 8u, 9u, 16u, 17u, 32u, 33u, 64u, 65u, 128u, 129u, 192u, 193u, 256u}) {
         s.short_match(d);
         m.copy(2, d);
       }
     }},
    new_match_case("NewMatchNoBonusBelow0x2000", 0x1FFF, 3),
    new_match_case("NewMatchBonusAt0x2000", 0x2000, 4),
    new_match_case("NewMatchOneBonusBelow0x40000", 0x3FFFF, 4),
    new_match_case("NewMatchTwoBonusesAt0x40000", 0x40000, 5),
    new_match_case("NewMatchNoBonusAt0x101", 0x101, 3),
    new_match_case("NewMatchWholeWindow", 0x100000, 5),
    recent_match_case("RecentNoBonusAt0x100", 0x100, 3, 2),
    recent_match_case("RecentBonusAt0x101", 0x101, 3, 3),
    recent_match_case("RecentTwoBonusesAt0x2000", 0x2000, 4, 4),
    recent_match_case("RecentThreeBonusesAt0x40000", 0x40000, 5, 5),
    // Longest lengths: code 27 with all extra bits set.
    {"LongestMatches",
     [](StreamBuilder& s, Model& m) {
       s.literal('q').literal('r').new_match(258, 2).recent_match(1, 257);
       m.lit('q');
       m.lit('r');
       m.copy(258, 2);
       m.copy(257, 2);
     }},
    // Distances 10, 20, 30, 40 stored in order; then 257..260 pick the 1st..4th most recent,
    // and each pick is stored again as the most recent.
    {"RecentDistanceRing",
     [](StreamBuilder& s, Model& m) {
       for (int i = 1; i <= 100; ++i) {
         s.literal(static_cast<uint8_t>(i));
         m.lit(static_cast<uint8_t>(i));
       }
       for (uint32_t d : {10u, 20u, 30u, 40u}) {
         s.new_match(3, d);
         m.copy(3, d);
       }
       s.recent_match(4, 2);  // 4th most recent: 10; ring now 20 30 40 10
       m.copy(2, 10);
       s.recent_match(2, 2);  // 2nd most recent: 40; ring now 30 40 10 40
       m.copy(2, 40);
       s.recent_match(3, 2);  // 3rd most recent: 40 (stored twice); ring 40 10 40 40
       m.copy(2, 40);
       s.recent_match(3, 2);  // 3rd most recent: 10
       m.copy(2, 10);
       s.recent_match(1, 3);  // most recent: 10
       m.copy(3, 10);
     }},
    // Symbol 256 repeats the last match, bonuses included, and stores its distance again.
    {"RepeatLastMatch",
     [](StreamBuilder& s, Model& m) {
       for (int i = 1; i <= 40; ++i) {
         s.literal(static_cast<uint8_t>(i));
         m.lit(static_cast<uint8_t>(i));
       }
       s.new_match(7, 33).short_match(5).repeat_match().recent_match(3, 2).repeat_match();
       m.copy(7, 33);
       m.copy(2, 5);
       m.copy(2, 5);   // ring: 33 5 5
       m.copy(2, 33);  // 3rd most recent; ring: 33 5 5 33
       m.copy(2, 33);
       s.new_match(3, 0x2000).repeat_match();
       m.copy(4, 0x2000);
       m.copy(4, 0x2000);
     }},
    // Right after the reset the last match has length 0 and distance 0: 256 writes nothing
    // and puts 0 into the ring; 257 then copies bytes onto themselves (the cleared window).
    {"RepeatAndRecentAfterReset",
     [](StreamBuilder& s, Model& m) {
       s.repeat_match().literal('A').recent_match(1, 2).literal('B');
       m.lit('A');
       m.lit(0);
       m.lit(0);
       m.lit('B');
     }},
    // Each code of the length, distance and two-byte tables at the lowest and the highest
    // value it gives, so that a wrong entry in the library's tables (rar_format.h) shows
    // here; the builder and the model use the tests' own (rar20_tables.h). Distances past
    // the entry's start read the cleared window's zeros.
    {"EveryCodeAtBothEnds",
     [](StreamBuilder& s, Model& m) {
       for (int i = 1; i <= 300; ++i) {
         s.literal(static_cast<uint8_t>(i * 7));
         m.lit(static_cast<uint8_t>(i * 7));
       }
       for (uint32_t c = 0; c < rar20::kRecentLenSymbols; ++c) {
         for (uint32_t extra : {0u, (1u << rar20::kLenBits[c]) - 1}) {
           const uint32_t length = rar20::kLenBase[c] + extra;
           s.new_match(length + 3, 1).recent_match(1, length + 2);
           m.copy(length + 3, 1);
           m.copy(length + 2, 1);
         }
       }
       for (uint32_t c = 0; c < rar20::kDistSymbols; ++c) {
         for (uint32_t extra : {0u, (1u << rar20::kDistBits[c]) - 1}) {
           const uint32_t distance = rar20::kDistBase[c] + 1 + extra;
           s.new_match(3, distance);
           m.copy(3 + (distance >= 0x2000) + (distance >= 0x40000), distance);
         }
       }
       for (uint32_t c = 0; c < rar20::kShortCodes; ++c) {
         for (uint32_t extra : {0u, (1u << rar20::kShortBits[c]) - 1}) {
           s.short_match(rar20::kShortBase[c] + 1 + extra);
           m.copy(2, rar20::kShortBase[c] + 1 + extra);
         }
       }
     }},
    // A table block in the middle of the entry: the new main table has other lengths, so the
    // literals after it decode only with the new codes.
    {"TableBlockMidStream",
     [](StreamBuilder& s, Model& m) {
       s.literal('a').lz_table_symbol();
       std::vector<uint8_t> main(rar20::kMainSymbols, 10);
       main['b'] = 2;
       s.lz_tables(main);
       s.literal('b').literal('b').literal('c').short_match(2);
       for (char c : std::string("abbc")) m.lit(static_cast<unsigned char>(c));
       m.copy(2, 2);
     }},
};

void PrintTo(const LzCase& c, std::ostream* os) { *os << c.name; }

class LzStream : public ::testing::TestWithParam<LzCase> {};

TEST_P(LzStream, ExtractsTheModelBytes) {
  StreamBuilder s;
  s.lz_tables();
  Model m;
  GetParam().body(s, m);
  auto image = rar20::archive_of({{"e.bin", s.finish(), m.out}}, false);
  const rar20::Extracted got = rar20::extract(image, "e.bin");
  ASSERT_EQ(got.result, 1) << rar_last_failure();
  EXPECT_EQ(got.bytes, m.out);
}

INSTANTIATE_TEST_SUITE_P(Cases, LzStream, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LzCase>& p) {
                           return std::string(p.param.name);
                         });

// Builds an entry that writes exactly `before_last` bytes of a period-256 pattern, then one
// match of 258 bytes at distance 256, then `after` literals of the pattern.
void pattern_entry(uint32_t before_last, uint32_t after, StreamBuilder& s, Model& m) {
  s.lz_tables();
  for (int i = 0; i < 256; ++i) {
    s.literal(static_cast<uint8_t>(i));
    m.lit(static_cast<uint8_t>(i));
  }
  uint32_t left = before_last - 256;
  while (left > 0) {
    const uint32_t n = left >= 258 + 3 ? 258 : (left > 258 ? left - 3 : left);
    s.new_match(n, 256);
    m.copy(n, 256);
    left -= n;
  }
  s.new_match(258, 256);
  m.copy(258, 256);
  for (uint32_t i = 0; i < after; ++i) {
    const uint8_t b = static_cast<uint8_t>(m.out.size());
    s.literal(b);
    m.lit(b);
  }
}

// The match starts at window position 1048400 and ends at 82: the flush before it hands on
// the first 1048400 bytes, the final flush the 176 bytes up to the window's end and then 82
// bytes from its start.
TEST(LzWindow, MatchAcrossTheWindowEndIsHandedOnInOrder) {
  StreamBuilder s;
  Model m;
  pattern_entry(1048400, 0, s, m);
  ASSERT_EQ(m.out.size(), 1048658u);
  for (size_t i = 0; i < m.out.size(); ++i) ASSERT_EQ(m.out[i], i & 255) << "model at " << i;
  auto image = rar20::archive_of({{"big.bin", s.finish(), m.out}}, false);
  const rar20::Extracted got = rar20::extract(image, "big.bin");
  ASSERT_EQ(got.result, 1) << rar_last_failure();
  EXPECT_TRUE(got.bytes == m.out);
}

// Entries past the window size, in a table of awkward sizes around the flush threshold and
// the window's end: every byte of a long periodic entry must survive several wraps.
TEST(LzWindow, LongEntriesSurviveWraps) {
  for (uint32_t before : {1048306u, 1048307u, 1048318u, 1048319u, 2 * 1048576u - 300}) {
    SCOPED_TRACE(before);
    StreamBuilder s;
    Model m;
    pattern_entry(before, 5, s, m);
    auto image = rar20::archive_of({{"w", s.finish(), m.out}}, false);
    const rar20::Extracted got = rar20::extract(image, "w");
    ASSERT_EQ(got.result, 1) << rar_last_failure();
    EXPECT_TRUE(got.bytes == m.out);
  }
}

// A match that runs past unpacked_size: the loop ends after it, and the final flush refuses
// the whole pending run (one run: line 1541; wrapping past the window's end: line 1523).
TEST(LzOverrun, LastMatchPastTheEntrySizeIsRefused) {
  struct Case {
    const char* name;
    uint32_t before_last;
    unsigned line;
  };
  for (const Case& c : {Case{"one run", 1000, 1541}, Case{"wrapping run", 1048400, 1523}}) {
    SCOPED_TRACE(c.name);
    StreamBuilder s;
    Model m;
    pattern_entry(c.before_last, 0, s, m);
    rar20::Entry e{"o", s.finish(), m.out};
    e.unpacked_size = static_cast<uint32_t>(m.out.size() - 1);
    e.expected.resize(m.out.size() - 1);  // the CRC of what the entry should have been
    auto image = rar20::archive_of({e}, false);
    LogCapture log;
    const rar20::Extracted got = rar20::extract(image, "o");
    EXPECT_EQ(got.result, 0);
    const auto entries = log.entries();
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries[1], std::make_pair(c.line, std::string("Fatal! Buffer overrun during "
                                                             "decompression!")));
    EXPECT_EQ(entries[2].first, 1013u);
    EXPECT_STREQ(rar_last_failure(), "Fatal! Buffer overrun during decompression!");
  }
}

// Sizes 0 and 1: size 0 reads the table block and decodes nothing; size 1 ends after the
// first symbol that writes (a table-block symbol before it does not count), and a first
// match longer than 1 overruns.
TEST(LzEntrySize, ZeroAndOneByteEntries) {
  {
    StreamBuilder s;
    s.lz_tables().literal('z');
    auto image = rar20::archive_of({{"zero", s.finish(), {}}}, false);
    const rar20::Extracted got = rar20::extract(image, "zero");
    EXPECT_EQ(got.result, 1);
    EXPECT_TRUE(got.bytes.empty());
  }
  {
    StreamBuilder s;
    s.lz_tables().lz_table_symbol().lz_tables().literal('y').literal('n');
    auto image = rar20::archive_of({{"one", s.finish(), {'y'}}}, false);
    const rar20::Extracted got = rar20::extract(image, "one");
    EXPECT_EQ(got.result, 1);
    EXPECT_EQ(got.bytes, std::vector<unsigned char>{'y'});
  }
  {
    StreamBuilder s;
    s.lz_tables().new_match(3, 1);
    // (the entry's CRC is that of 'U': the zeros of the refused match must not pass)
    auto image = rar20::archive_of({{"one", s.finish(), {'U'}}}, false);
    LogCapture log;
    EXPECT_EQ(rar20::extract(image, "one").result, 0);
    ASSERT_GE(log.entries().size(), 2u);
    EXPECT_EQ(log.entries()[1].first, 1541u);
  }
}

// Three entries of a solid archive: the second continues with the first's tables (no table
// block of its own) and a table block that the first picked up after its last symbol; the
// third switches tables with its first symbol and refers back to bytes of the first two. Extracting the third decodes all three.
TEST(LzSolid, ThirdEntryOfASolidChain) {
  StreamBuilder first;
  first.lz_tables();
  Model m;
  for (char c : std::string("first entry ")) {
    first.literal(static_cast<unsigned char>(c));
    m.lit(static_cast<unsigned char>(c));
  }
  const size_t first_end = m.out.size();
  // After the entry's last symbol: a table block with 10-bit literals, for entry two.
  first.lz_table_symbol();
  first.lz_tables(std::vector<uint8_t>(rar20::kMainSymbols, 10));
  std::vector<HuffCode> main10 = first.main;
  std::vector<HuffCode> dist = first.dist;

  StreamBuilder second;
  second.main = main10;
  second.dist = dist;
  for (char c : std::string("second")) {
    second.literal(static_cast<unsigned char>(c));
    m.lit(static_cast<unsigned char>(c));
  }
  second.new_match(5, 18);  // "entry" of the first
  m.copy(5, 18);
  const size_t second_end = m.out.size();

  // A solid entry reads no table block first; this one switches with symbol 269.
  StreamBuilder third;
  third.main = main10;
  third.lz_table_symbol().lz_tables();
  third.new_match(6, static_cast<uint32_t>(second_end)).new_match(6, 11);
  m.copy(6, static_cast<uint32_t>(second_end));
  m.copy(6, 11);

  const std::vector<unsigned char> e1(m.out.begin(), m.out.begin() + first_end);
  const std::vector<unsigned char> e2(m.out.begin() + first_end, m.out.begin() + second_end);
  const std::vector<unsigned char> e3(m.out.begin() + second_end, m.out.end());
  std::vector<rar20::Entry> entries = {{"one", first.finish(), e1},
                                       {"two", second.finish(), e2, FLAG_SOLID_ENTRY},
                                       {"three", third.finish(), e3, FLAG_SOLID_ENTRY}};
  auto image = rar20::archive_of(entries, true);
  for (const auto& [name, want] :
       {std::pair{"one", e1}, std::pair{"two", e2}, std::pair{"three", e3}}) {
    SCOPED_TRACE(name);
    const rar20::Extracted got = rar20::extract(image, name);
    ASSERT_EQ(got.result, 1) << rar_last_failure();
    EXPECT_EQ(got.bytes, want);
  }
}

// A refill that moves the last 32 bytes: a long stream of literals with codes of varied
// lengths, so refills happen at every bit offset.
TEST(LzInput, LongStreamsAcrossRefills) {
  std::vector<uint8_t> main(rar20::kMainSymbols, 0);
  for (int i = 0; i < 256; ++i) main[i] = static_cast<uint8_t>(8 + (i % 3 == 0) + (i % 7 == 0) * 2);
  main[256] = 0;
  main[270] = 11;
  main[297] = 11;
  for (uint32_t size : {8192u * 3 + 7, 50000u}) {
    SCOPED_TRACE(size);
    StreamBuilder s;
    s.lz_tables(main);
    Model m;
    uint32_t x = 12345;
    while (m.out.size() < size) {
      x = x * 1103515245 + 12345;
      const uint8_t b = static_cast<uint8_t>(x >> 16);
      s.literal(b);
      m.lit(b);
    }
    auto image = rar20::archive_of({{"r", s.finish(), m.out}}, false);
    const rar20::Extracted got = rar20::extract(image, "r");
    ASSERT_EQ(got.result, 1) << rar_last_failure();
    EXPECT_TRUE(got.bytes == m.out);
  }
}

}  // namespace

namespace {

// flush_window on set-up state: the two runs of a wrapped flush land in order; an overrun
// logs its line (inside the loop 1377 / 1357, at the end 1541 / 1523), copies nothing and
// sets dest_size to -1; an entry that is not the requested one is passed over. In every case
// flush_pos ends at win_pos. (Inside the real loop an overrun cannot happen; the lines are
// pinned here.)
TEST(FlushWindow, RunsOverrunsAndPassingOver) {
  struct Case {
    const char* name;
    int target;
    int final_flush;
    uint32_t flush_pos, win_pos, out_before, size;
    unsigned line;  // 0: no overrun
  };
  const Case cases[] = {
      {"one run", 1, 0, 100, 400, 10, 310, 0},
      {"wrapped runs", 1, 1, WINDOW_BYTES - 50, 30, 5, 85, 0},
      {"loop overrun, one run", 1, 0, 100, 400, 10, 309, 1377},
      {"loop overrun, wrapped", 1, 0, WINDOW_BYTES - 50, 30, 5, 84, 1357},
      {"final overrun, one run", 1, 1, 0, 7, 0, 6, 1541},
      {"final overrun, wrapped", 1, 1, WINDOW_BYTES - 1, 1, 0, 1, 1523},
      {"not the requested entry", 0, 1, 100, 400, 0, 0, 0},
  };
  std::vector<unsigned char> window_bytes(WINDOW_BYTES);
  for (size_t i = 0; i < window_bytes.size(); ++i)
    window_bytes[i] = static_cast<unsigned char>(i * 7 + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    UnpackState& s = unpack_state;
    s.window = window_bytes.data();
    s.in_place = 0;  // the window is a window of its own, not the output
    s.flush_pos = c.flush_pos;
    s.win_pos = c.win_pos;
    std::vector<unsigned char> out(c.size + 1, 0xEE);
    uint32_t count = c.out_before;
    out_buf = c.target ? out.data() : nullptr;
    out_count = &count;
    is_target = c.target;
    file_header.unpacked_size = c.size;
    dest_size = 1234;
    flush_window(c.final_flush);

    EXPECT_EQ(s.flush_pos, c.win_pos);
    const auto entries = log.entries();
    if (c.line) {
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].first, c.line);
      EXPECT_EQ(entries[0].second, "Fatal! Buffer overrun during decompression!");
      EXPECT_EQ(dest_size, -1);
      EXPECT_EQ(count, c.out_before);
      for (unsigned char b : out) ASSERT_EQ(b, 0xEE);
    } else {
      EXPECT_TRUE(entries.empty());
      EXPECT_EQ(dest_size, 1234);
      if (c.target) {
        // The pending bytes, in window order from flush_pos, follow what was there.
        std::vector<unsigned char> want;
        for (uint32_t p = c.flush_pos; p != c.win_pos; p = (p + 1) & WINDOW_MASK)
          want.push_back(window_bytes[p]);
        EXPECT_EQ(count, c.out_before + want.size());
        EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin() + c.out_before));
        EXPECT_EQ(out[c.out_before + want.size()], 0xEE);
      }
    }
  }
  out_buf = nullptr;
  out_count = nullptr;
  is_target = 0;
}

}  // namespace

namespace {

// copy_match (through copy_match_at_state, as the LZ loop makes a match) against a
// byte-by-byte copy with the mask, over each way a match can lie, in a window written all
// round (no place may be written ahead):
// apart, overlapping at distances of 8 or more, below 8, 1, 0 and the whole window, with the
// source or the destination wrapping past the window's end; and a sweep of every length up to
// 40 (and longer ones around the 16-byte pieces) against short and long distances, which
// covers each size class of the piecewise copy and its overlapping last piece.
TEST(CopyMatch, EqualsAByteByByteCopy) {
  struct Case {
    uint32_t win_pos, length, distance;
  };
  std::vector<Case> cases = {{5000, 100, 300},
                             {5000, 260, 9},
                             {5000, 260, 8},
                             {5000, 200, 1},
                             {5000, 200, 3},
                             {5000, 7, 7},
                             {5000, 10, 0},
                             {5000, 10, WINDOW_BYTES},
                             {100, 50, 300},
                             {WINDOW_BYTES - 20, 60, 1000},
                             {WINDOW_BYTES - 5, 9, 2},
                             {300, 50, 300},
                             {0, 3, 1},
                             {WINDOW_BYTES - 16, 16, 40},
                             {WINDOW_BYTES - 16, 17, 40},
                             {WINDOW_BYTES - 10, 8, 40},
                             {WINDOW_BYTES - 3, 3, 40}};
  std::vector<uint32_t> lengths;
  for (uint32_t n = 0; n <= 40; ++n) lengths.push_back(n);
  for (uint32_t n : {47u, 48u, 49u, 63u, 64u, 65u, 255u, 259u, 260u}) lengths.push_back(n);
  for (uint32_t length : lengths) {
    for (uint32_t distance = 1; distance <= 20; ++distance)
      cases.push_back({5000, length, distance});
    for (uint32_t distance : {31u, 32u, 33u, 300u, 5000u, WINDOW_BYTES - 1})
      cases.push_back({5000, length, distance});
  }

  const auto pattern = [](size_t i) { return static_cast<unsigned char>(i * 13 + (i >> 8)); };
  std::vector<unsigned char> win(WINDOW_BYTES);
  for (size_t i = 0; i < win.size(); ++i) win[i] = pattern(i);
  std::vector<unsigned char> want = win;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.win_pos << " " << c.length << " " << c.distance);
    uint32_t p = c.win_pos;
    for (uint32_t i = 0; i < c.length; ++i) {
      want[p] = want[(p - c.distance) & WINDOW_MASK];
      p = (p + 1) & WINDOW_MASK;
    }
    UnpackState& s = unpack_state;
    s.window = win.data();
    s.win_pos = c.win_pos;
    s.win_full = 1;  // every place holds a byte of this call
    s.recent_next = 6;
    dest_size = 1000;
    copy_match_at_state(c.length, c.distance);
    EXPECT_EQ(s.win_pos, p);
    EXPECT_TRUE(win == want);  // the whole window: nothing written past the match
    EXPECT_EQ(dest_size, 1000 - static_cast<int32_t>(c.length));
    EXPECT_EQ(s.rep_len, c.length);
    EXPECT_EQ(s.rep_dist, c.distance);
    EXPECT_EQ(s.recent_dist[2], c.distance);
    EXPECT_EQ(s.recent_next, 7u);
    // Put back the bytes the match wrote, for the next case.
    for (uint32_t i = 0, q = c.win_pos; i < c.length; ++i, q = (q + 1) & WINDOW_MASK)
      win[q] = want[q] = pattern(q);
  }
}

}  // namespace

namespace {

// The path that most matches of the tunes take: while the entry chain has not come round the
// window, copy_match may write whole pieces up to AHEAD_BYTES past the match (into places
// not written yet). The match's bytes must equal the byte-by-byte copy's, nothing before the
// match may change, and nothing further than AHEAD_BYTES behind it. The same sweep of lengths
// and distances as above, at a window position far from both ends, and near the end where
// the ahead copy must give way (the match then lands within AHEAD_BYTES of the window's end).
TEST(CopyMatch, AheadOfTheWrittenBytesKeepsTheMatchExact) {
  struct Case {
    uint32_t win_pos, length, distance;
  };
  std::vector<Case> cases = {{WINDOW_BYTES - AHEAD_BYTES - 260, 260, 300},
                             {WINDOW_BYTES - AHEAD_BYTES - 259, 260, 300},
                             {WINDOW_BYTES - 40, 9, 20},
                             {16, 16, 16},
                             {1, 40, 1}};
  std::vector<uint32_t> lengths;
  for (uint32_t n = 2; n <= 40; ++n) lengths.push_back(n);
  for (uint32_t n : {47u, 48u, 49u, 63u, 64u, 65u, 255u, 259u, 260u}) lengths.push_back(n);
  for (uint32_t length : lengths) {
    for (uint32_t distance = 1; distance <= 20; ++distance)
      cases.push_back({5000, length, distance});
    for (uint32_t distance : {31u, 32u, 33u, 300u, 5000u})
      cases.push_back({5000, length, distance});
  }

  const auto pattern = [](size_t i) { return static_cast<unsigned char>(i * 13 + (i >> 8)); };
  std::vector<unsigned char> win(WINDOW_BYTES);
  size_t wrote_ahead = 0;  // cases that wrote past the match: the ahead path ran
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.win_pos << " " << c.length << " " << c.distance);
    for (size_t i = 0; i < win.size(); ++i) win[i] = pattern(i);
    std::vector<unsigned char> want = win;
    uint32_t p = c.win_pos;
    for (uint32_t i = 0; i < c.length; ++i) {
      want[p] = want[(p - c.distance) & WINDOW_MASK];
      p = (p + 1) & WINDOW_MASK;
    }
    UnpackState& s = unpack_state;
    s.window = win.data();
    s.win_pos = c.win_pos;
    s.flush_pos = 0;
    s.win_full = 0;  // the chain has not come round: places from win_pos on are unwritten
    dest_size = 1000;
    copy_match_at_state(c.length, c.distance);
    EXPECT_EQ(s.win_pos, p);
    EXPECT_EQ(dest_size, 1000 - static_cast<int32_t>(c.length));
    EXPECT_EQ(s.rep_len, c.length);
    EXPECT_EQ(s.rep_dist, c.distance);
    ASSERT_TRUE(std::equal(win.begin(), win.begin() + p, want.begin())) << "before the match's end";
    const uint32_t ahead_end = std::min<uint32_t>(p + AHEAD_BYTES, WINDOW_BYTES);
    ASSERT_TRUE(std::equal(win.begin() + ahead_end, win.end(), want.begin() + ahead_end))
        << "more than AHEAD_BYTES past the match";
    if (!std::equal(win.begin() + p, win.begin() + ahead_end, want.begin() + p)) ++wrote_ahead;
  }
  EXPECT_GT(wrote_ahead, cases.size() / 2);
}

}  // namespace

namespace {

// The window is never cleared: until it has wrapped, only [0, win_pos) holds bytes of the
// call, and a match must read 0 from every other place, exactly as from a cleared window,
// whatever the heap left there. Each case names win_pos, flush_pos and win_full; a case whose
// win_pos lies below flush_pos has wrapped since the last flush, so every place is written.
TEST(CopyMatch, UnwrittenPlacesReadAsZero) {
  struct Case {
    uint32_t win_pos, flush_pos, full, length, distance;
    bool all_written;  // what the cleared window would hold everywhere: the stale bytes
  };
  const Case cases[] = {
      {100, 0, 0, 50, 300, false},                // source before the chain's first byte
      {100, 0, 0, 250, 130, false},               // partly before it, then its own bytes
      {5000, 0, 0, 10, 0, false},                 // distance 0 at an unwritten place
      {5000, 0, 0, 10, WINDOW_BYTES, false},      // the whole window back: the same place
      {0, 0, 0, 3, 1, false},                     // the very first byte repeats a zero
      {WINDOW_BYTES - 4, 1000, 0, 12, 8, false},  // runs past the window's end from its own bytes
      {100, 200000, 0, 50, 300, true},            // wrapped since the last flush
      {100, 0, 1, 50, 300, true},                 // wrapped before
  };
  const auto stale = [](size_t i) { return static_cast<unsigned char>((i * 29 + 11) | 0x80); };
  std::vector<unsigned char> win(WINDOW_BYTES);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.win_pos << " " << c.flush_pos << " " << c.full << " "
                                      << c.length << " " << c.distance);
    for (size_t i = 0; i < win.size(); ++i) win[i] = stale(i);
    // What a cleared window at the chain's start would hold now: its bytes below win_pos,
    // zeros above (unless the window has been written all round).
    std::vector<unsigned char> want = win;
    if (!c.all_written)
      for (uint32_t i = c.win_pos; i < WINDOW_BYTES; ++i) want[i] = 0;
    uint32_t p = c.win_pos;
    for (uint32_t i = 0; i < c.length; ++i) {
      want[p] = want[(p - c.distance) & WINDOW_MASK];
      p = (p + 1) & WINDOW_MASK;
    }
    UnpackState& s = unpack_state;
    s.window = win.data();
    s.win_pos = c.win_pos;
    s.flush_pos = c.flush_pos;
    s.win_full = c.full;
    dest_size = 1000;
    copy_match_at_state(c.length, c.distance);
    EXPECT_EQ(s.win_pos, p);
    for (uint32_t i = 0, q = c.win_pos; i < c.length; ++i, q = (q + 1) & WINDOW_MASK)
      ASSERT_EQ(win[q], want[q]) << "match byte " << i;
    // Nothing else written: every other place still holds its stale byte.
    for (uint32_t i = 0, q = p; i < WINDOW_BYTES - c.length; ++i, q = (q + 1) & WINDOW_MASK)
      ASSERT_EQ(win[q], stale(q)) << "place " << q;
  }
}

}  // namespace
