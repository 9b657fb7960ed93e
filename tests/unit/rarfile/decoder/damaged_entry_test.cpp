// Damaged entries end, and every call answers as in a fresh process.
//
// The decoder is never told that an entry's packed data has ended: a refill that reads
// nothing leaves the buffer's old bytes to be read again, and a step that writes nothing (a
// repeat of a match of length 0, a table block) does not count down the bytes owed. Such an
// entry is given up once the decoder has consumed more than 32 bytes past its data, or after
// 65536 steps in a row that wrote nothing; the call fails with a fatal line of its own.
//
// What a call answers must not depend on the calls before it: each starts from the decoder
// state that the program starts with. The fixtures below are the smallest streams that showed
// the difference: stale input bytes behind a short read, tables inherited by a first entry
// flagged solid, and the garbage that a wrong password decrypts to.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "audio_predictor.h"
#include "log_capture.h"
#include "rarfile_testing.h"
#include "stream_builder.h"

using rar20::Entry;
using rar20::StreamBuilder;

namespace {

const std::string kPastData = "Fatal! Read past the packed data during decompression!";
const std::string kNoProgress = "Fatal! No progress during decompression!";

// A table whose shortest code, "0", is the repeat of the last match (symbol 256), with 'A'
// and 'B' behind it: a stream of zero bits is a run of repeats of a match of length 0, which
// write nothing, until a 'A' ("10") ends the one-byte entry.
std::vector<unsigned char> zero_length_repeats(uint32_t repeats) {
  StreamBuilder s;
  s.zero_runs = true;
  s.lz_tables(StreamBuilder::lengths_of(rar20::kMainSymbols, {{256, 1}, {'A', 2}, {'B', 2}}),
              StreamBuilder::lengths_of(rar20::kDistSymbols, {}),
              StreamBuilder::lengths_of(rar20::kRecentLenSymbols, {}));
  for (uint32_t i = 0; i < repeats; ++i) s.repeat_match();
  s.literal('A');
  return s.finish();
}

// Two one-bit codes: 'A' is a zero bit and 'B' a one bit, so `count` bytes of one letter are
// count / 8 packed bytes of 0x00 or 0xFF behind the table.
std::vector<unsigned char> one_letter(unsigned char letter, uint32_t count) {
  StreamBuilder s;
  s.zero_runs = true;
  s.lz_tables(StreamBuilder::lengths_of(rar20::kMainSymbols, {{'A', 1}, {'B', 1}}),
              StreamBuilder::lengths_of(rar20::kDistSymbols, {}),
              StreamBuilder::lengths_of(rar20::kRecentLenSymbols, {}));
  for (uint32_t i = 0; i < count; ++i) s.literal(letter);
  return s.finish();
}

// An LZ block whose shortest code is the repeat of the last match, left at once for an audio
// block of one channel whose shortest code, "0", is the table-block symbol; then `count` bytes
// of the four 3-bit symbols 0..3 (and the bytes the predictor makes of them).
std::pair<std::vector<unsigned char>, std::vector<unsigned char>> audio_stream(uint32_t count) {
  StreamBuilder s;
  s.zero_runs = true;
  s.lz_tables(StreamBuilder::lengths_of(rar20::kMainSymbols, {{256, 1}, {'A', 2}, {269, 2}}),
              StreamBuilder::lengths_of(rar20::kDistSymbols, {}),
              StreamBuilder::lengths_of(rar20::kRecentLenSymbols, {}));
  s.lz_table_symbol();
  s.audio_tables({StreamBuilder::lengths_of(rar20::kAudioSymbols,
                                            {{256, 1}, {0, 3}, {1, 3}, {2, 3}, {3, 3}})});
  AudioChannel channel{};
  int32_t delta = 0;
  std::vector<unsigned char> bytes;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t symbol = (i * 7 / 3) % 4;
    s.audio_symbol(0, symbol);
    const int32_t prediction = audio_predict_begin(channel, delta);
    bytes.push_back(static_cast<unsigned char>(
        audio_predict_end(channel, delta, prediction, static_cast<int32_t>(symbol))));
  }
  return {s.finish(), bytes};
}

std::vector<unsigned char> archive(Entry e, bool solid = false) {
  return rar20::archive_of({std::move(e)}, solid);
}

Entry with_packed_size(Entry e, uint32_t packed_size) {
  e.packed_size = packed_size;
  return e;
}

std::vector<unsigned char> letters(unsigned char letter, size_t count) {
  return std::vector<unsigned char>(count, letter);
}

// What one call answers.
struct Answer {
  int result = 0;
  std::vector<unsigned char> bytes;
  std::string reason;  // rar_last_failure()
  bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << "{result " << a.result << ", " << a.bytes.size() << " bytes, reason \"" << a.reason
            << "\"}";
}

struct Call {
  std::string label;
  std::vector<unsigned char> image;
  const char* name = "x";
  const char* password = nullptr;
};

Answer answer(Call& c) {
  const rar20::Extracted got = rar20::extract(c.image, c.name, c.password);
  return Answer{got.result, got.bytes, rar_last_failure()};
}

class DamagedEntry : public ::testing::Test {
 protected:
  void SetUp() override { rarfile_testing_fresh_state(); }
  void TearDown() override { rarfile_testing_fresh_state(); }
  LogCapture log_;
};

}  // namespace

// Each damaged entry ends, with the reason and source line that say why; the same stream
// with its true packed size still extracts.
TEST_F(DamagedEntry, EndsWithAReasonInsteadOfRunningOn) {
  const auto [audio_packed, audio_bytes] = audio_stream(300);
  struct Case {
    const char* name;
    Entry entry;
    std::vector<unsigned char> bytes;  // empty: the call fails
    unsigned line;                     // the fatal line (0: none)
    std::string reason;
  };
  const std::vector<unsigned char> four_thousand = zero_length_repeats(4000);
  const Case cases[] = {
      // The packed size cut to 64 bytes: behind them the buffer holds zero bits, which are
      // repeats of a match of length 0 for ever. Given up at the refill after them.
      {"repeats of nothing, data cut short",
       with_packed_size(Entry("x", four_thousand, {'A'}), 64),
       {},
       LINE_PACKED_END_REFILL,
       kPastData},
      {"repeats of nothing, whole data", Entry("x", four_thousand, {'A'}), {'A'}, 0, ""},
      // 65536 steps in a row that write nothing are allowed, one more is not.
      {"65536 repeats of nothing", Entry("x", zero_length_repeats(65536), {'A'}), {'A'}, 0, ""},
      {"65537 repeats of nothing",
       Entry("x", zero_length_repeats(65537), {'A'}),
       {},
       LINE_NO_PROGRESS,
       kNoProgress},
      // Audio data cut short: the zero bits behind it are a table-block symbol and an LZ
      // block without codes, whose decoding then takes the first symbol of the LZ block
      // before, the repeat of nothing, for every code.
      {"audio, data cut short",
       with_packed_size(Entry("x", audio_packed, audio_bytes), 50),
       {},
       LINE_PACKED_END_REFILL,
       kPastData},
      {"audio, whole data", Entry("x", audio_packed, audio_bytes), audio_bytes, 0, ""},
      // 200 letters 'A' (zero bits) with their last 12 bytes cut off: the decoder reads 12
      // bytes past the data, within the allowance, and the buffer's bytes there read as zeros
      // (as at program start), so the entry still comes out whole.
      {"short read within the allowance",
       with_packed_size(Entry("x", one_letter('A', 200), letters('A', 200)),
                        static_cast<uint32_t>(one_letter('A', 200).size() - 12)),
       letters('A', 200), 0, ""},
      // 600 letters with 60 bytes cut off: the last steps read past the allowance, and the
      // end of the entry gives it up (no refill came in between).
      {"short read past the allowance",
       with_packed_size(Entry("x", one_letter('A', 600), letters('A', 600)),
                        static_cast<uint32_t>(one_letter('A', 600).size() - 60)),
       {},
       LINE_PACKED_END_FINAL,
       kPastData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Call call{c.name, archive(c.entry)};
    const size_t seen = log_.entries().size();
    const Answer got = answer(call);
    const auto lines = log_.entries();
    const std::vector<std::pair<unsigned, std::string>> fresh(
        lines.begin() + static_cast<long>(seen), lines.end());
    ASSERT_GE(fresh.size(), 2u);
    if (c.bytes.empty()) {
      EXPECT_EQ(got.result, 0);
      EXPECT_EQ(got.reason, c.reason);
      // The request, the fatal line, the failure line: nothing in between.
      ASSERT_EQ(fresh.size(), 3u);
      EXPECT_EQ(fresh[1], std::make_pair(c.line, c.reason));
      EXPECT_EQ(fresh[2].first, static_cast<unsigned>(LINE_RESULT));
    } else {
      EXPECT_EQ(got.result, 1);
      EXPECT_EQ(got.bytes, c.bytes);
      EXPECT_EQ(fresh.size(), 2u);
    }
  }
}

// Sequences of calls in one process: each call must answer (bytes, status, reason) exactly as
// it does from a fresh state, whatever the calls before it did.
TEST_F(DamagedEntry, EveryCallAnswersAsInAFreshProcess) {
  const std::vector<unsigned char> a200 = one_letter('A', 200);
  const Entry a200_cut = with_packed_size(Entry("x", a200, letters('A', 200)),
                                          static_cast<uint32_t>(a200.size() - 12));
  // Many one bits, behind which the buffer keeps 0xFF bytes for the next call.
  const Entry b9000("x", one_letter('B', 9000), letters('B', 9000));
  // A first entry flagged solid decodes with the tables the program starts with (all empty:
  // every symbol is a literal 0 of 15 bits), and the window cleared.
  Entry solid_first("x", std::vector<unsigned char>(40, 0x5A), letters(0, 20), FLAG_SOLID_ENTRY);
  // Literals of every table's code (uniform 9-bit codes): its tables give each symbol.
  StreamBuilder uniform;
  uniform.lz_tables();
  std::vector<unsigned char> literals;
  for (int k = 0; k < 3000; ++k) literals.push_back(static_cast<unsigned char>(k * 37));
  for (unsigned char b : literals) uniform.literal(b);
  const Entry every_code("x", uniform.finish(), literals);
  // An encrypted entry: with a wrong password its stream is noise, which decodes through
  // incomplete codes (whose missing symbols are what the table held before) and past the
  // packed data. With "wrong194", a last match ran past the entry's end from a fresh state,
  // and the data ran out after the entry above.
  std::vector<unsigned char> secret = one_letter('B', 20000);
  secret.resize((secret.size() + 15) / 16 * 16, 0);
  {
    crc32_build_table();
    CipherState cipher;
    cipher_init(cipher, "right");
    for (size_t i = 0; i < secret.size(); i += 16) cipher_encrypt(cipher, &secret[i]);
  }
  const Entry encrypted("x", secret, letters('B', 20000), FLAG_ENCRYPTED);

  const std::vector<std::pair<const char*, std::vector<Call>>> sequences = {
      {"damaged then intact",
       {{"hang repro, cut",
         archive(with_packed_size(Entry("x", zero_length_repeats(4000), {'A'}), 64))},
        {"hang repro, whole", archive(Entry("x", zero_length_repeats(4000), {'A'}))},
        {"one bits", archive(b9000)},
        {"short read", archive(a200_cut)},
        {"short read again", archive(a200_cut)}}},
      {"wrong then right password",
       {{"every code", archive(every_code)},
        {"wrong password", archive(encrypted), "x", "wrong194"},
        {"right password", archive(encrypted), "x", "right"},
        {"wrong password again", archive(encrypted), "x", "wrong194"},
        {"no password", archive(encrypted)}}},
      {"solid-flagged first entry after another archive",
       {{"one bits", archive(b9000)},
        {"solid-flagged first entry", archive(solid_first)},
        {"solid-flagged first entry, solid archive", archive(solid_first, true)},
        {"hang repro, whole", archive(Entry("x", zero_length_repeats(4000), {'A'}))},
        {"solid-flagged first entry again", archive(solid_first)}}},
  };
  for (const auto& [sequence_name, calls_in] : sequences) {
    SCOPED_TRACE(sequence_name);
    std::vector<Call> calls = calls_in;
    std::vector<Answer> fresh;
    for (Call& c : calls) {
      rarfile_testing_fresh_state();
      fresh.push_back(answer(c));
    }
    rarfile_testing_fresh_state();
    for (size_t i = 0; i < calls.size(); ++i) {
      SCOPED_TRACE(calls[i].label);
      EXPECT_EQ(answer(calls[i]), fresh[i]);
    }
  }
}

// What the fixtures above give from a fresh state, so that the sequences compare answers that
// show each fault: a short read that comes out whole, a solid-flagged first entry that
// extracts, a wrong password that fails where the right one succeeds.
TEST_F(DamagedEntry, FixturesGiveTheirFreshAnswers) {
  const std::vector<unsigned char> a200 = one_letter('A', 200);
  Call short_read{"short read", archive(with_packed_size(Entry("x", a200, letters('A', 200)),
                                                         static_cast<uint32_t>(a200.size() - 12)))};
  EXPECT_EQ(answer(short_read), (Answer{1, letters('A', 200), ""}));
  rarfile_testing_fresh_state();
  Call solid_first{
      "solid-flagged first entry",
      archive(Entry("x", std::vector<unsigned char>(40, 0x5A), letters(0, 20), FLAG_SOLID_ENTRY))};
  EXPECT_EQ(answer(solid_first), (Answer{1, letters(0, 20), ""}));
}
