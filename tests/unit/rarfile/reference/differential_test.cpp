// The library's decoder against the plain reference decoder (reference_decoder.cpp), on
// random streams of every shape and on the archiver's output in every mode. Both run the same
// entries from the same state; after each entry the output bytes, the log lines and the whole
// decoder state must be equal, with either build of the decoding loops. Seeds are fixed, so
// a failure repeats; its trace names the seed and the entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "audio_predictor.h"
#include "block_walk.h"
#include "harness.h"
#include "rar_writer.h"
#include "rarfile_testing.h"
#include "stream_gen.h"

namespace {

using differential::Harness;
using differential::TestEntry;

// Every comparison runs twice: with the plain decoding loops and with the ones compiled for
// AVX2 and BMI2, where the processor has those.
class DecoderDifferential : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    use_wide_loops(GetParam());
    if (GetParam() && !wide_loops_enabled()) GTEST_SKIP() << "no wide loops on this processor";
  }
  void TearDown() override { use_wide_loops(true); }
};

INSTANTIATE_TEST_SUITE_P(Loops, DecoderDifferential, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return std::string(param_info.param ? "Wide" : "Plain");
                         });

// A chain of one to four entries: the first mostly starts afresh, later ones mostly continue it
// (FLAG_SOLID_ENTRY). Sizes are mostly small, now and then over 1 MiB so that the window
// wraps and flushes run inside the loop. The byte count is exact, short (the last match
// runs past it) or long (decoding goes on over stale input).
std::vector<TestEntry> random_chain(uint64_t seed, bool large) {
  gen::Rng rng(seed);
  gen::StreamGen g(rng);
  std::vector<TestEntry> chain;
  const uint32_t count = large ? rng.range(1, 2) : rng.range(1, 4);
  for (uint32_t e = 0; e < count; ++e) {
    // Now and then even the first entry claims to continue one: it starts from the state at
    // program start (tables never built, all zero).
    const bool solid = e > 0 ? rng.chance(75) : rng.chance(5);
    if (!solid) g.reset_for_entry();
    g.new_entry_bits();
    const uint32_t audio_percent = rng.chance(30) ? 0 : (rng.chance(50) ? 50 : 90);
    if (!solid) g.table_block(audio_percent);
    uint64_t size;
    const uint32_t size_pick = rng.below(10);
    if (large)
      size = rng.range(1u << 20, (1u << 20) + 300000);
    else if (size_pick < 3)
      size = rng.below(40);
    else if (size_pick < 8)
      size = rng.below(3000);
    else
      size = rng.below(40000);
    const uint32_t switch_permille = rng.chance(50) ? 0 : (rng.chance(50) ? 3 : 30);
    const bool damaged = rng.chance(20);
    if (damaged) {
      g.symbols(size / 2, switch_permille, audio_percent);
      g.random_bits(rng.range(1, 3000));
      g.symbols(size / 2, switch_permille, audio_percent);
    } else {
      g.symbols(size, switch_permille, audio_percent);
    }
    TestEntry t;
    const uint32_t fit = rng.below(10);
    const auto produced = static_cast<uint32_t>(g.produced);
    if (fit < 6) {
      t.unpacked_size = produced;
      if (rng.chance(40) && g.switch_symbol()) g.table_block(rng.chance(50) ? 0 : 100);
    } else if (fit < 8) {
      t.unpacked_size = produced - std::min(produced, rng.range(1, 300));
    } else {
      t.unpacked_size = produced + rng.range(1, large ? 100000 : 3000);
    }
    if (rng.chance(20)) g.random_bits(rng.range(1, 100));
    g.bits.align();
    t.packed = g.bits.bytes();
    if (rng.chance(5) && !t.packed.empty())
      t.packed.resize(rng.below(static_cast<uint32_t>(t.packed.size())));
    t.flags = solid ? FLAG_SOLID_ENTRY : 0;
    t.is_target = e + 1 == count || rng.chance(50);
    if (rng.chance(5)) t.packed_size_extra = rng.range(1, 100);
    chain.push_back(std::move(t));
  }
  return chain;
}

// Two entries of one solid chain: the first, passed over, fills the window up to a few
// hundred bytes before its end; the second, the requested one, runs across the end, so its
// matches wrap and its final flush hands on two runs (or refuses them both when its last
// match runs past its size, the overrun of two runs).
std::vector<TestEntry> window_end_chain(uint64_t seed) {
  gen::Rng rng(seed);
  gen::StreamGen g(rng);
  std::vector<TestEntry> chain;
  g.reset_for_entry();
  g.new_entry_bits();
  g.full_codes = true;
  g.table_block(0);
  TestEntry first;
  g.symbols((1u << 20) - rng.range(200, 1200), 2, 30);
  g.full_codes = false;
  first.unpacked_size = static_cast<uint32_t>(g.produced);
  g.bits.align();
  first.packed = g.bits.bytes();
  first.is_target = rng.chance(30);
  chain.push_back(std::move(first));

  g.new_entry_bits();
  TestEntry second;
  if (rng.chance(30) && g.switch_symbol()) g.table_block(rng.chance(50) ? 0 : 100);
  g.symbols(rng.range(300, 3000), 5, 30);
  const auto produced = static_cast<uint32_t>(g.produced);
  second.unpacked_size =
      rng.chance(50) ? produced : produced - std::min(produced, rng.range(1, 200));
  g.bits.align();
  second.packed = g.bits.bytes();
  second.flags = FLAG_SOLID_ENTRY;
  chain.push_back(std::move(second));
  return chain;
}

// Raw noise after a random first byte pattern: table blocks and symbols of whatever the
// bits say, codes over- and under-subscribed.
std::vector<TestEntry> noise_chain(uint64_t seed) {
  gen::Rng rng(seed);
  std::vector<TestEntry> chain;
  const uint32_t count = rng.range(1, 3);
  for (uint32_t e = 0; e < count; ++e) {
    TestEntry t;
    t.packed.resize(rng.range(0, 20000));
    for (unsigned char& b : t.packed) b = static_cast<unsigned char>(rng.next());
    t.unpacked_size = rng.chance(10) ? rng.range(0, 2) : rng.range(0, 60000);
    t.flags = e > 0 && rng.chance(60) ? FLAG_SOLID_ENTRY : 0;
    t.is_target = rng.chance(70);
    chain.push_back(std::move(t));
  }
  return chain;
}

void run_chain(const std::vector<TestEntry>& chain) {
  Harness h;
  for (size_t i = 0; i < chain.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i) + " (packed " +
                 std::to_string(chain[i].packed.size()) + " bytes, unpacked " +
                 std::to_string(chain[i].unpacked_size) + ", " +
                 (chain[i].flags ? "solid" : "fresh") + ")");
    h.run(chain[i]);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// The random streams: each family is one kind of chain over its own range of seeds.
struct SeedFamily {
  const char* name;
  uint64_t first_seed, last_seed;
  std::vector<TestEntry> (*chain)(uint64_t seed);
};
const SeedFamily kSeedFamilies[] = {
    {"RandomStructuredStreams", 1, 300, [](uint64_t seed) { return random_chain(seed, false); }},
    {"EntriesOverOneMebibyte", 1001, 1006, [](uint64_t seed) { return random_chain(seed, true); }},
    {"SolidEntryAcrossTheWindowEnd", 3001, 3016, window_end_chain},
    {"RandomNoise", 5001, 5150, noise_chain},
};

void PrintTo(const SeedFamily& family, std::ostream* os) {
  *os << family.name << " (seeds " << family.first_seed << ".." << family.last_seed << ")";
}

// Every family with either build of the loops, as DecoderDifferential.
class DecoderDifferentialSeeds : public ::testing::TestWithParam<std::tuple<SeedFamily, bool>> {
 protected:
  void SetUp() override {
    const bool wide = std::get<1>(GetParam());
    use_wide_loops(wide);
    if (wide && !wide_loops_enabled()) GTEST_SKIP() << "no wide loops on this processor";
  }
  void TearDown() override { use_wide_loops(true); }
};

INSTANTIATE_TEST_SUITE_P(
    Loops, DecoderDifferentialSeeds,
    ::testing::Combine(::testing::ValuesIn(kSeedFamilies), ::testing::Values(false, true)),
    [](const ::testing::TestParamInfo<std::tuple<SeedFamily, bool>>& param_info) {
      return std::string(std::get<0>(param_info.param).name) +
             (std::get<1>(param_info.param) ? "_Wide" : "_Plain");
    });

TEST_P(DecoderDifferentialSeeds, SameAsTheReference) {
  const SeedFamily& family = std::get<0>(GetParam());
  for (uint64_t seed = family.first_seed; seed <= family.last_seed; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    run_chain(family.chain(seed));
    if (HasFatalFailure()) return;
  }
}

// ---------------------------------------------------------------- the archiver's output
struct PackedEntry {
  TestEntry entry;
  std::vector<unsigned char> original;
};

// The file blocks of an archive image, each as the decoder sees it; stored entries (method
// 0x30, which the decoder never sees) are marked in `stored`.
std::vector<TestEntry> entries_of(const std::vector<unsigned char>& image,
                                  std::vector<bool>& stored) {
  std::vector<TestEntry> out;
  for (const test_archive::WalkedBlock& b : test_archive::walk_blocks(image)) {
    if (b.type != TYPE_FILE) continue;
    if (b.data_offset + b.file.packed_size > image.size()) break;
    TestEntry t;
    t.unpacked_size = b.file.unpacked_size;
    t.flags = static_cast<uint16_t>(b.file.flags & FLAG_SOLID_ENTRY);
    stored.push_back(b.file.method == METHOD_STORED);
    const auto data = image.begin() + static_cast<long>(b.data_offset);
    t.packed.assign(data, data + static_cast<long>(b.file.packed_size));
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<unsigned char> text_bytes(gen::Rng& rng, size_t n) {
  static const char* words[] = {"pattern ",    "order ",  "sample ",    "the ",
                                "instrument ", "volume ", "envelope\n", "row ",
                                "channel ",    "0x",      "note-off ",  "tempo "};
  std::vector<unsigned char> out;
  while (out.size() < n) {
    const char* w = words[rng.below(12)];
    out.insert(out.end(), w, w + std::strlen(w));
    if (rng.chance(3)) out.push_back(static_cast<unsigned char>(rng.next()));
  }
  out.resize(n);
  return out;
}

// Interleaved 8-bit waves of `channels` channels with a little noise.
std::vector<unsigned char> wave_bytes(gen::Rng& rng, size_t n, int channels) {
  std::vector<unsigned char> out(n);
  for (size_t i = 0; i < n; ++i) {
    const int c = static_cast<int>(i % static_cast<size_t>(channels));
    const double t = static_cast<double>(i / static_cast<size_t>(channels));
    const double v = 60 * std::sin(t * (0.02 + 0.013 * c)) + 30 * std::sin(t * 0.0031 * (c + 1));
    out[i] =
        static_cast<unsigned char>(static_cast<int>(128 + v) + static_cast<int>(rng.below(5)) - 2);
  }
  return out;
}

TEST_P(DecoderDifferential, ArchiverOutputInEveryMode) {
  gen::Rng rng(77);
  std::vector<PackEntry> files;
  auto add = [&](const char* name, std::vector<unsigned char> data) {
    PackEntry p;
    p.name = name;
    p.data = std::move(data);
    files.push_back(std::move(p));
  };
  add("a.txt", text_bytes(rng, 20000));
  add("mono.raw", wave_bytes(rng, 9000, 1));
  add("stereo.raw", wave_bytes(rng, 12000, 2));
  add("three.raw", wave_bytes(rng, 6000, 3));
  add("quad.raw", wave_bytes(rng, 16000, 4));
  add("empty", {});
  add("one", {42});
  std::vector<unsigned char> mixed = text_bytes(rng, 5000);
  const auto w = wave_bytes(rng, 8000, 2);
  mixed.insert(mixed.end(), w.begin(), w.end());
  add("mixed.bin", mixed);

  struct Setting {
    const char* name;
    int level;
    bool solid;
    PackMode mode;
    size_t block_bytes;
  };
  const Setting settings[] = {
      {"auto level 3", 3, false, PackMode::Auto, 0},
      {"auto level 3 solid", 3, true, PackMode::Auto, 0},
      {"lz level 1 solid", 1, true, PackMode::Lz, 0},
      {"lz level 5", 5, false, PackMode::Lz, 0},
      {"audio level 3 solid", 3, true, PackMode::Audio, 0},
      {"auto level 2 solid, table block every 700 bytes", 2, true, PackMode::Auto, 700},
      {"audio level 2, table block every 333 bytes", 2, false, PackMode::Audio, 333},
  };
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.name);
    PackOptions options;
    options.level = s.level;
    options.solid = s.solid;
    options.mode = s.mode;
    options.block_bytes = s.block_bytes;
    std::vector<unsigned char> image;
    std::string error;
    ASSERT_TRUE(rarpack_build(files, options, image, nullptr, &error)) << error;
    std::vector<bool> stored;
    const std::vector<TestEntry> chain = entries_of(image, stored);
    ASSERT_EQ(chain.size(), files.size());
    Harness h;
    for (size_t i = 0; i < chain.size(); ++i) {
      SCOPED_TRACE(files[i].name);
      if (stored[i]) continue;
      h.run(chain[i]);
      if (HasFatalFailure()) return;
      ASSERT_TRUE(h.ref().out_buf == files[i].data) << "the entry does not decode to its file";
    }
  }
}

// One entry of 1.3 MiB through the archiver (window wrap and flushes inside the loop).
TEST_P(DecoderDifferential, ArchiverEntryOverOneMebibyte) {
  gen::Rng rng(91);
  PackEntry p;
  p.name = "big.bin";
  p.data = text_bytes(rng, 1300000);
  for (size_t i = 600000; i < 700000; ++i) p.data[i] = static_cast<unsigned char>(rng.next());
  PackOptions options;
  options.level = 1;
  std::vector<unsigned char> image;
  std::string error;
  ASSERT_TRUE(rarpack_build({p}, options, image, nullptr, &error)) << error;
  std::vector<bool> stored;
  const std::vector<TestEntry> chain = entries_of(image, stored);
  ASSERT_EQ(chain.size(), 1u);
  ASSERT_FALSE(stored[0]);
  Harness h;
  h.run(chain[0]);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(h.ref().out_buf == p.data);
}

// ---------------------------------------------------------------- the predictor alone
// The library's inline predictor steps (audio_predictor.h, shared with the archiver and tuned
// for speed) against the reference predictor, symbol by symbol over long random runs on one
// to four interleaved channels: the same byte, and the same record and channel_delta after
// every byte. This reaches weights and error sums that the decoding loops' streams rarely
// drive to their limits.
TEST(PredictorAgainstReference, SameBytesAndRecordsOverLongRuns) {
  gen::Rng rng(42);
  for (int channels = 1; channels <= 4; ++channels) {
    SCOPED_TRACE(std::to_string(channels) + " channels");
    reference::Channel ref[4];
    int32_t ref_delta = 0;
    AudioChannel lib[4] = {};
    int32_t lib_delta = 0;
    for (int i = 0; i < 200000; ++i) {
      const int c = i % channels;
      // Mostly small errors (as real sound gives), sometimes anything.
      const auto symbol =
          static_cast<int32_t>(rng.chance(12) ? rng.below(256) : (rng.below(9) + 252) % 256);
      const int32_t want = reference::predict(ref[c], ref_delta, symbol);
      const int32_t got =
          audio_predict_end(lib[c], lib_delta, audio_predict_begin(lib[c], lib_delta), symbol);
      ASSERT_EQ(got, want) << "byte " << i;
      ASSERT_EQ(lib_delta, ref_delta) << "byte " << i;
      const AudioChannel& a = lib[c];
      const reference::Channel& b = ref[c];
      ASSERT_TRUE(std::equal(a.weights, a.weights + 5, b.weights)) << "weights, byte " << i;
      ASSERT_TRUE(std::equal(a.history, a.history + 4, b.history)) << "history, byte " << i;
      ASSERT_TRUE(std::equal(a.error_sums, a.error_sums + 11, b.error_sums))
          << "error sums, byte " << i;
      ASSERT_EQ(a.last_step, b.last_step) << "byte " << i;
      ASSERT_EQ(a.count, b.count) << "byte " << i;
      ASSERT_EQ(a.last_out, b.last_out) << "byte " << i;
    }
    // The run must have moved the weights, or it compared nothing but the plain sum.
    int moved = 0;
    for (const AudioChannel& r : lib)
      for (int32_t w : r.weights) moved += w != 0;
    EXPECT_GT(moved, 0);
  }
}

}  // namespace
