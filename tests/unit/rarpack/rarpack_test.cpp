// The archiver, judged by the extraction library: every archive it writes must extract to
// the exact input bytes, whatever the level, solid or not, with or without a password.
// Plus the fields of the headers it writes, the symbol kinds and table-block forms it
// emits, the code-length limit, and determinism.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio_predictor.h"
#include "huffman_build.h"
#include "rar20_audio_trial.h"
#include "rar_writer.h"
#include "rarfile.h"
#include "splitmix64.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes random_bytes(size_t n, uint64_t seed) {
  SplitMix64 r{seed};
  Bytes v(n);
  for (auto& b : v) b = static_cast<unsigned char>(r.next());
  return v;
}

Bytes text(size_t n, uint64_t seed) {
  static const char* words[] = {"the ",   "archive ", "window ", "of ",      "and ",  "match ",
                                "table ", "block ",   "bits ",   "tracker ", "tune ", "\n"};
  SplitMix64 r{seed};
  Bytes v;
  while (v.size() < n) {
    const char* w = words[r.next() % 12];
    v.insert(v.end(), w, w + std::strlen(w));
  }
  v.resize(n);
  return v;
}

// Interleaved 8-bit PCM: each channel a tone of its own with a little noise.
Bytes pcm(size_t n, int channels, uint64_t seed) {
  SplitMix64 r{seed};
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) {
    const int c = static_cast<int>(i % channels);
    const double t = static_cast<double>(i / channels);
    const double s = 90 * std::sin(t * (0.03 + 0.02 * c)) + 20 * std::sin(t * 0.31 * (c + 1));
    v[i] = static_cast<unsigned char>(static_cast<int>(s) + static_cast<int>(r.next() % 5) + 128);
  }
  return v;
}

// A 300 KiB random block repeated: the repeats sit at distances above 0x40000, where the
// decoder adds length bonuses, and the whole runs past the 1 MiB window.
Bytes far_repeats(size_t n, uint64_t seed) {
  const Bytes block = random_bytes(300 * 1024, seed);
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) v[i] = block[i % block.size()];
  return v;
}

// A module-like file: `parts` stretches of text, each followed by samples of 1 to
// max_channels channels (in turn); part k's text from seed text_seed + k, its samples from
// pcm_seed + k.
Bytes text_and_samples(int parts, size_t text_bytes, size_t pcm_bytes, int max_channels,
                       uint64_t text_seed, uint64_t pcm_seed) {
  Bytes out;
  for (int part = 0; part < parts; ++part) {
    const Bytes words = text(text_bytes, text_seed + part);
    const Bytes samples = pcm(pcm_bytes, 1 + part % max_channels, pcm_seed + part);
    out.insert(out.end(), words.begin(), words.end());
    out.insert(out.end(), samples.begin(), samples.end());
  }
  return out;
}

// Text, a few KB of four digits, text again and samples, in turn: the digits start a table
// block of their own, which the text after them then fills with statistics like the block's
// before, so the two are joined when the second closes (as sampled sound starts).
Bytes text_with_digit_runs(int parts, uint64_t seed) {
  Bytes out;
  for (int part = 0; part < parts; ++part) {
    const Bytes before = text(20000, seed + 4 * part);
    Bytes digits = random_bytes(3000, seed + 4 * part + 1);
    for (unsigned char& d : digits) d = static_cast<unsigned char>('0' + d % 4);
    const Bytes after = text(20000, seed + 4 * part + 2);
    const Bytes samples = pcm(10000, 1, seed + 4 * part + 3);
    for (const Bytes* p : std::initializer_list<const Bytes*>{&before, &digits, &after, &samples})
      out.insert(out.end(), p->begin(), p->end());
  }
  return out;
}

Bytes bytes_of_string(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Extracted {
  int ok;
  Bytes data;
  std::string failure;
};

Extracted extract(const Bytes& image, const std::string& name, const char* password) {
  MemoryArchive archive{image.data(), static_cast<uint32_t>(image.size()), 0};
  unsigned char* out = nullptr;
  uint32_t size = 0;
  Extracted e;
  e.ok = rar_extract(&out, &size, name.c_str(), &archive, password);
  if (out) e.data.assign(out, out + size);
  e.failure = rar_last_failure();
  std::free(out);
  return e;
}

PackEntry entry(const std::string& name, Bytes data) {
  PackEntry e;
  e.name = name;
  e.data = std::move(data);
  e.dos_time = rarpack_dos_time(2024, 5, 17, 13, 45, 30);
  return e;
}

Bytes build(const std::vector<PackEntry>& entries, const PackOptions& options,
            PackStats* stats = nullptr) {
  Bytes image;
  std::string error;
  EXPECT_TRUE(rarpack_build(entries, options, image, stats, &error)) << error;
  return image;
}

void expect_round_trip(const std::vector<PackEntry>& entries, const Bytes& image,
                       const char* password) {
  for (const PackEntry& e : entries) {
    SCOPED_TRACE(e.name);
    const Extracted x = extract(image, e.name, password);
    ASSERT_EQ(x.ok, 1) << x.failure;
    ASSERT_EQ(x.data.size(), e.data.size());
    EXPECT_TRUE(x.data == e.data);
  }
}

// ---------------------------------------------------------------- round trips

struct RoundTripCase {
  const char* name;
  int level;
  bool solid;
  bool password;
  PackMode mode;
};

const RoundTripCase ROUND_TRIPS[] = {
    {"stored", 0, false, false, PackMode::Auto},
    {"stored_solid_password", 0, true, true, PackMode::Auto},
    {"m1", 1, false, false, PackMode::Auto},
    {"m1_solid_password", 1, true, true, PackMode::Auto},
    {"m2_password", 2, false, true, PackMode::Auto},
    {"m2_solid", 2, true, false, PackMode::Auto},
    {"m3", 3, false, false, PackMode::Auto},
    {"m3_solid", 3, true, false, PackMode::Auto},
    {"m3_password", 3, false, true, PackMode::Auto},
    {"m3_solid_password", 3, true, true, PackMode::Auto},
    {"m3_lz_solid", 3, true, false, PackMode::Lz},
    {"m3_audio_solid", 3, true, false, PackMode::Audio},
    {"m4_solid_password", 4, true, true, PackMode::Auto},
    {"m4", 4, false, false, PackMode::Auto},
    {"m5", 5, false, false, PackMode::Auto},
    {"m5_solid", 5, true, false, PackMode::Auto},
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, EveryEntryExtractsToItsBytes) {
  const RoundTripCase& c = GetParam();
  std::vector<PackEntry> entries = {
      entry("empty", {}),
      entry("one", {0x7F}),
      entry("dir\\text.txt", text(40000, 1)),
      entry("random.bin", random_bytes(20000, 2)),
      entry("repetitive", Bytes(70000, 'a')),
      entry("pcm1.raw", pcm(12000, 1, 3)),
      entry("pcm2.raw", pcm(12000, 2, 4)),
      entry("pcm3.raw", pcm(12001, 3, 5)),
      entry("pcm4.raw", pcm(12000, 4, 6)),
      entry("empty2", {}),
      entry("big.bin", far_repeats((1u << 20) + 1, 7)),
      entry("tail.txt", text(3000, 8)),
  };
  PackOptions options;
  options.level = c.level;
  options.solid = c.solid;
  options.mode = c.mode;
  if (c.password) options.password = "correct horse";
  const Bytes image = build(entries, options);
  expect_round_trip(entries, image, c.password ? "correct horse" : nullptr);
  if (c.password) {
    // Without the password the compressed entries must not come out right.
    const Extracted x = extract(image, "dir\\text.txt", nullptr);
    EXPECT_FALSE(x.ok == 1 && x.data == entries[2].data);
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, RoundTrip, ::testing::ValuesIn(ROUND_TRIPS),
                         [](const ::testing::TestParamInfo<RoundTripCase>& p) {
                           return std::string(p.param.name);
                         });

// Every level, solid or not, on each kind of data the levels treat differently: text (the
// match finders), sampled sound (the audio trial or its probe), random bytes (the probe
// that codes or stores incompressible stretches without a search), and a mix where random
// bytes come back later (their stretch must still reach the match finder). Each archive
// holds the kind alone, so the counters tell which path it took.
TEST(Kinds, EveryLevelSolidOrNotOnEveryKindOfData) {
  const Bytes noise = random_bytes(150000, 40);
  Bytes mixed = text(30000, 41);
  mixed.insert(mixed.end(), noise.begin(), noise.begin() + 100000);
  const Bytes tone = pcm(50000, 2, 42);
  mixed.insert(mixed.end(), tone.begin(), tone.end());
  mixed.insert(mixed.end(), noise.begin(), noise.begin() + 100000);  // the noise again
  struct Kind {
    const char* name;
    Bytes data;
  };
  // Noise three times over: every 64 KiB stretch looks random on its own, the repeats lie
  // in the stretches before it.
  Bytes thrice = noise;
  for (int k = 0; k < 2; ++k) thrice.insert(thrice.end(), noise.begin(), noise.end());
  const Kind kinds[] = {{"text", text(120000, 43)},
                        {"pcm", pcm(120000, 2, 44)},
                        {"random", noise},
                        {"mixed", mixed},
                        {"noise thrice", thrice}};
  for (int level = 1; level <= 5; ++level) {
    for (const bool solid : {false, true}) {
      for (const Kind& k : kinds) {
        SCOPED_TRACE(std::string(k.name) + " -m" + std::to_string(level) + (solid ? " solid" : ""));
        // Solid: a short text entry first, so the kind's entry continues a stream.
        std::vector<PackEntry> entries;
        if (solid) entries.push_back(entry("lead", text(5000, 45)));
        entries.push_back(entry(k.name, k.data));
        PackOptions options;
        options.level = level;
        options.solid = solid;
        PackStats stats;
        const Bytes image = build(entries, options, &stats);
        expect_round_trip(entries, image, nullptr);
        const std::string kind = k.name;
        auto matches_of = [](const PackStats& st) {
          return st.repeat_matches + st.recent_matches[0] + st.recent_matches[1] +
                 st.recent_matches[2] + st.recent_matches[3] + st.short_matches + st.new_matches;
        };
        const uint64_t audio = stats.audio_bytes[0] + stats.audio_bytes[1] + stats.audio_bytes[2] +
                               stats.audio_bytes[3];
        if (kind == "text") {
          EXPECT_LT(image.size(), k.data.size() / 3);
        }
        if (kind == "pcm") {
          EXPECT_GT(audio, k.data.size() / 2);
        }
        if (kind == "random" && !solid) {
          EXPECT_EQ(stats.stored_entries, 1u);
        }
        if (kind == "random" && solid) {
          // Coded as literals without a search: not a match in the noise, only the lead's.
          PackStats lead_alone;
          build({entries[0]}, options, &lead_alone);
          EXPECT_EQ(stats.stored_entries, 0u);
          EXPECT_GE(stats.literals, k.data.size());
          EXPECT_EQ(matches_of(stats), matches_of(lead_alone));
        }
        if (kind == "noise thrice") {
          EXPECT_LT(image.size(), noise.size() + noise.size() / 8);
        }
        if (kind == "mixed") {
          // The second copy of the noise is found as matches: it costs next to nothing.
          EXPECT_LT(image.size(), k.data.size() - 90000);
          EXPECT_GT(audio, 0u);
        }
      }
    }
  }
}

// The quick levels' bucket table keeps positions modulo 4 MiB: past that, its ways must
// still give the right distances back. 1 MiB of noise, then 1000-byte pieces each copied
// from anywhere in the MiB before it (so that the recent distances rarely help and every
// piece needs the table), behind 8 fresh bytes: every MiB of pieces costs about the same,
// so the bytes from 4 to 6 MiB cost about what those from 2 to 4 MiB did (measured as the
// growth of the archive of the first 2, 4 and 6 MiB); matches lost past 4 MiB would make
// them literals, several times as large.
TEST(Kinds, QuickLevelsFindMatchesPastFourMiB) {
  SplitMix64 r{50};
  Bytes v = random_bytes(1u << 20, 51);
  while (v.size() < (6u << 20)) {
    for (int k = 0; k < 8; ++k) v.push_back(static_cast<unsigned char>(r.next()));
    const size_t from = v.size() - 1000 - r.next() % ((1u << 20) - 2000);
    for (size_t k = 0; k < 1000; ++k) v.push_back(v[from + k]);
  }
  for (const int level : {1, 3}) {
    SCOPED_TRACE("-m" + std::to_string(level));
    PackOptions options;
    options.level = level;
    size_t sizes[3];
    for (int m = 0; m < 3; ++m) {
      const std::vector<PackEntry> entries = {
          entry("pieces", Bytes(v.begin(), v.begin() + (size_t{2} << 20) * (m + 1)))};
      const Bytes image = build(entries, options);
      expect_round_trip(entries, image, nullptr);
      sizes[m] = image.size();
    }
    EXPECT_LT(sizes[2] - sizes[1], (sizes[1] - sizes[0]) * 5 / 4);
  }
}

// -m3 thins its search out over a run without matches and carries the thinning from one
// segment into the next, so deep in a long run only every 32nd position is searched (the
// widest step). A copy of earlier bytes that starts there must still be found within that
// step: after 1 MiB of bytes that carry 7.5 bits each (coded by the parse, not taken as
// incompressible) and hardly repeat, a copy of 4 KiB of its last 64 KiB (still in the
// bucket table) costs a match and at most a step's literals, 43 to 65 bytes in all (a
// search that went on thinning out passed over up to 280 bytes' worth). The run ends at a
// few lengths, so the copy meets the step at different points.
TEST(Kinds, ACopyDeepInALongRunWithoutMatchesIsFound) {
  SplitMix64 r{80};
  Bytes run((1u << 20) + 64);
  for (auto& b : run) b = static_cast<unsigned char>(r.next() % 181);
  PackOptions options;
  options.level = 3;
  options.mode = PackMode::Lz;
  for (const size_t extra : {size_t{0}, size_t{9}, size_t{21}, size_t{40}, size_t{63}}) {
    SCOPED_TRACE(extra);
    Bytes v(run.begin(), run.begin() + static_cast<std::ptrdiff_t>((1u << 20) + extra));
    const size_t run_bytes = build({entry("run", v)}, options).size();
    const auto at = v.end() - 65536;
    v.insert(v.end(), at, at + 4096);
    const std::vector<PackEntry> entries = {entry("run and copy", v)};
    const Bytes image = build(entries, options);
    expect_round_trip(entries, image, nullptr);
    EXPECT_LT(image.size(), run_bytes + 96);
  }
}

// Past a long match the search is dense again: only short chance matches (of up to 6 bytes)
// found deep in a run leave -m3's thinning as it was. After the run above, 16 copies of 64
// bytes each follow 40 fresh bytes: each copy is found where it starts, so together they
// cost little more than their 16 matches over the fresh bytes alone (93 bytes measured);
// with the thinning kept past every match, each was found up to 31 bytes late (430).
TEST(Kinds, CopiesCloseTogetherAfterALongRunAreFoundWhereTheyStart) {
  SplitMix64 r{81};
  Bytes run(1u << 20);
  for (auto& b : run) b = static_cast<unsigned char>(r.next() % 181);
  Bytes fresh_only = run, with_copies = run;
  for (size_t k = 0; k < 16; ++k) {
    for (int i = 0; i < 40; ++i) {
      const auto b = static_cast<unsigned char>(r.next() % 181);
      fresh_only.push_back(b);
      with_copies.push_back(b);
    }
    const auto at = run.end() - 65536 + static_cast<std::ptrdiff_t>(k * 3000);
    with_copies.insert(with_copies.end(), at, at + 64);
  }
  PackOptions options;
  options.level = 3;
  options.mode = PackMode::Lz;
  const size_t fresh_bytes = build({entry("fresh", fresh_only)}, options).size();
  const std::vector<PackEntry> entries = {entry("copies", with_copies)};
  const Bytes image = build(entries, options);
  expect_round_trip(entries, image, nullptr);
  EXPECT_LT(image.size(), fresh_bytes + 16 * 8);
}

// Entries of a non-solid archive coded on several threads make the same archive as on one;
// the progress callback sees the input grow to the whole and the output follow.
TEST(Threads, SameBytesOnAnyThreadCountAndProgressReachesTheEnd) {
  std::vector<PackEntry> entries;
  for (int i = 0; i < 7; ++i) {
    Bytes data = i % 3 == 0   ? text(20000 + 3000 * i, 50 + i)
                 : i % 3 == 1 ? pcm(15000 + 1000 * i, 1 + i % 4, 50 + i)
                              : random_bytes(9000 + 100 * i, 50 + i);
    entries.push_back(entry("e" + std::to_string(i), std::move(data)));
  }
  uint64_t total = 0;
  for (const PackEntry& e : entries) total += e.data.size();
  for (const int level : {1, 3, 5}) {
    SCOPED_TRACE(level);
    PackOptions one;
    one.level = level;
    const Bytes reference = build(entries, one);
    expect_round_trip(entries, reference, nullptr);
    for (const unsigned threads : {2u, 3u, 0u}) {
      PackOptions many = one;
      many.threads = threads;
      uint64_t last_in = 0, calls = 0;
      bool monotonic = true;
      many.progress = [&](uint64_t in_done, uint64_t) {
        monotonic &= in_done >= last_in;
        last_in = in_done;
        calls += 1;
      };
      EXPECT_TRUE(build(entries, many) == reference) << threads << " threads";
      EXPECT_TRUE(monotonic);
      EXPECT_GE(calls, entries.size());
      EXPECT_EQ(last_in, total);
    }
  }
}

// A thread that codes no entry helps the one that does (one entry, a solid archive): at -m4
// and -m5 it searches the entry's matches ahead of its parse, at -m1 to -m4 it joins and
// writes the closed blocks while the parse goes on (-m4 gets both with three threads). The archive must be the one a single thread
// makes, byte for byte, and extract exactly. A table of inputs: one entry and several,
// solid and not, a few KiB to a few MiB, text-like, sample-like and repeats beyond the
// window (the tree's ring wraps). helper, writer: whether two threads must lend -m5's
// search or the quick levels' writing a thread (stats.helper_entries); a single thread
// never does.
struct HelperCase {
  const char* name;
  bool solid;
  std::vector<Bytes> inputs;
  bool helper;
  bool writer;
};

TEST(Threads, MatchSearchOnAHelperGivesTheSameBytes) {
  const std::vector<HelperCase> cases = {
      {"one text entry over the window", false, {text(1200 * 1024, 61)}, true, true},
      {"one sample entry", false, {pcm(300000, 2, 62)}, true, true},
      // Blocks close, join and are written part way through the entry.
      {"text, digits, text and samples in turn", false, {text_with_digit_runs(8, 500)}, true, true},
      // Many blocks close, join and are written part way through the entry.
      {"text and samples in turn",
       false,
       {text_and_samples(40, 4000, 5000, 3, 140, 180)},
       true,
       true},
      // (Solid: on its own this entry is stored, its 64 KiB stretches each look random.)
      {"solid: repeats beyond the window",
       true,
       {text(50000, 60), far_repeats(1100 * 1024, 63)},
       true,
       true},
      {"solid: text, samples, text",
       true,
       {text(200000, 64), pcm(150000, 1, 65), text(90000, 66)},
       true,
       false},
      {"solid: tiny entries between large ones",
       true,
       {text(100, 67), random_bytes(40000, 68), Bytes(3, 'q'), text(70000, 69), Bytes{}},
       true,
       false},
      {"tiny entries", false, {text(900, 70), pcm(2000, 1, 71)}, false, false},
  };
  for (const HelperCase& c : cases) {
    for (const int level : {5, 4, 3, 1}) {
      SCOPED_TRACE(testing::Message() << c.name << ", -m" << level);
      std::vector<PackEntry> entries;
      for (size_t i = 0; i < c.inputs.size(); ++i)
        entries.push_back(entry(std::string(1, static_cast<char>('a' + i)), c.inputs[i]));
      PackOptions one;
      one.level = level;
      one.solid = c.solid;
      PackStats one_stats;
      const Bytes reference = build(entries, one, &one_stats);
      EXPECT_EQ(one_stats.helper_entries, 0u);
      expect_round_trip(entries, reference, nullptr);
      PackOptions two = one;
      two.threads = level == 4 ? 3 : 2;  // -m4: the search's helper and the writer at once
      PackStats stats;
      EXPECT_TRUE(build(entries, two, &stats) == reference);
      EXPECT_EQ(stats.helper_entries > 0, level >= 4 ? c.helper : c.writer);
    }
  }
}

// An entry given up part way (here by a progress callback that throws, the only way out of
// the parse from outside) stops its helper (-m5's search, -m3's writer) and joins it: the
// exception arrives, nothing hangs, and the next archive is made as before.
TEST(Threads, AnAbandonedEntryStopsItsHelper) {
  const std::vector<PackEntry> entries = {entry("big", text(600 * 1024, 72))};
  for (const int level : {5, 3})
    for (const bool solid : {false, true}) {
      SCOPED_TRACE(testing::Message() << "-m" << level << (solid ? " solid" : ""));
      PackOptions options;
      options.level = level;
      options.solid = solid;
      options.threads = 2;
      const Bytes reference = build(entries, options);
      PackOptions throwing = options;
      throwing.progress = [](uint64_t in_done, uint64_t) {
        if (in_done > 0) throw std::runtime_error("given up");
      };
      Bytes image;
      EXPECT_THROW(rarpack_build(entries, throwing, image, nullptr, nullptr), std::runtime_error);
      EXPECT_TRUE(build(entries, options) == reference);
    }
}

TEST(RoundTripPassword, LongestAndShortestPasswords) {
  const std::vector<PackEntry> entries = {entry("a", text(5000, 9)), entry("b", Bytes(17, 'x'))};
  for (const std::string& pw : {std::string("x"), std::string(16, 'p'), std::string(254, 'q')}) {
    SCOPED_TRACE(pw.size());
    PackOptions options;
    options.password = pw;
    options.solid = pw.size() == 16;
    expect_round_trip(entries, build(entries, options), pw.c_str());
  }
}

// ---------------------------------------------------------------- headers

TEST(Headers, FieldsOfEveryBlock) {
  std::vector<PackEntry> entries = {entry("a\\b.txt", text(9000, 10)), entry("c", Bytes(5, 'z')),
                                    entry("d", random_bytes(4000, 11))};
  entries[1].attributes = 0x21;
  for (int level : {0, 3}) {
    for (bool solid : {false, true}) {
      for (bool password : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << "level " << level << " solid " << solid << " pw " << password);
        PackOptions options;
        options.level = level;
        options.solid = solid;
        if (password) options.password = "pw";
        const Bytes image = build(entries, options);
        // Marker and main header, byte by byte.
        const unsigned char marker[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
        ASSERT_EQ(std::memcmp(image.data(), marker, 7), 0);
        EXPECT_EQ(image[9], 0x73);                  // main header type
        EXPECT_EQ(image[10], solid ? 0x08 : 0x00);  // FLAG_SOLID_ARCHIVE
        EXPECT_EQ(image[12] | image[13] << 8, 13);  // header size
        std::vector<ListedEntry> listed;
        bool listed_solid = !solid;
        std::string error;
        ASSERT_TRUE(rarpack_list(image.data(), image.size(), &listed_solid, listed, &error))
            << error;
        EXPECT_EQ(listed_solid, solid);
        ASSERT_EQ(listed.size(), entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
          SCOPED_TRACE(entries[i].name);
          const ListedEntry& l = listed[i];
          EXPECT_EQ(l.name, entries[i].name);
          EXPECT_TRUE(l.header_crc_ok);
          EXPECT_EQ(l.unpacked_size, entries[i].data.size());
          EXPECT_EQ(l.unpack_version, 20);
          EXPECT_EQ(l.dos_time, entries[i].dos_time);
          EXPECT_EQ(l.attributes, entries[i].attributes);
          EXPECT_EQ(l.flags & 0x8000, 0x8000);
          EXPECT_EQ((l.flags & 0x0010) != 0, solid && i > 0);
          EXPECT_EQ((l.flags & 0x0004) != 0, password);
          if (password) {
            EXPECT_EQ(l.packed_size % 16, 0u);
          }
          if (level == 0) {
            EXPECT_EQ(l.method, 0x30);
            EXPECT_EQ(l.packed_size,
                      password ? (entries[i].data.size() + 15) / 16 * 16 : entries[i].data.size());
          }
        }
        if (level == 3) {
          // Text compresses (method 0x33); random bytes that do not shrink are stored,
          // except inside a solid chain.
          EXPECT_EQ(listed[0].method, 0x33);
          EXPECT_LT(listed[0].packed_size, entries[0].data.size() / 2);
          EXPECT_EQ(listed[2].method, solid ? 0x33 : 0x30);
        }
      }
    }
  }
}

TEST(Headers, StoredEntryPinnedByteByByte) {
  // One stored entry "abc" whose CRC-32 is the known value 0x352441C2.
  const Bytes image = build({entry("x\\abc", {'a', 'b', 'c'})}, PackOptions{.level = 0});
  const size_t f = 20;  // first file block: marker (7) + main header (13)
  ASSERT_GE(image.size(), f + 32 + 5 + 3 + 7);
  EXPECT_EQ(image[f + 2], 0x74);                        // type: file
  EXPECT_EQ(image[f + 3] | image[f + 4] << 8, 0x8000);  // flags: data follows
  EXPECT_EQ(image[f + 5] | image[f + 6] << 8, 32 + 5);  // header size
  EXPECT_EQ(image[f + 7], 3);                           // packed size
  EXPECT_EQ(image[f + 11], 3);                          // unpacked size
  const uint32_t crc = image[f + 16] | image[f + 17] << 8 | image[f + 18] << 16 |
                       static_cast<uint32_t>(image[f + 19]) << 24;
  EXPECT_EQ(crc, 0x352441C2u);
  EXPECT_EQ(image[f + 24], 20);    // unpack version
  EXPECT_EQ(image[f + 25], 0x30);  // method: stored
  EXPECT_EQ(image[f + 26], 5);     // name length
  EXPECT_EQ(std::string(image.begin() + f + 32, image.begin() + f + 37), "x\\abc");
  EXPECT_EQ(std::string(image.begin() + f + 37, image.begin() + f + 40), "abc");
  // The closing block follows the data.
  EXPECT_EQ(image.size(), f + 40 + 7);
  EXPECT_EQ(image[f + 42], 0x7B);
}

TEST(Headers, DosTimeAndNames) {
  EXPECT_EQ(rarpack_dos_time(1980, 1, 1, 0, 0, 0), 0x00210000u);
  EXPECT_EQ(rarpack_dos_time(2024, 5, 17, 13, 45, 30),
            (44u << 25) | (5u << 21) | (17u << 16) | (13u << 11) | (45u << 5) | 15u);
  EXPECT_EQ(rarpack_dos_time(1970, 6, 1, 0, 0, 0), rarpack_dos_time(1980, 1, 1, 0, 0, 0));
  EXPECT_EQ(rarpack_archive_name("tunes/it/a.it"), "tunes\\it\\a.it");
  EXPECT_EQ(rarpack_archive_name("./a/b"), "a\\b");
  EXPECT_EQ(rarpack_archive_name("/abs/x"), "abs\\x");
}

TEST(Headers, RefusesWhatTheFormatCannotHold) {
  Bytes image;
  std::string error;
  EXPECT_FALSE(
      rarpack_build({entry(std::string(260, 'n'), {1})}, PackOptions{}, image, nullptr, &error));
  EXPECT_NE(error.find("name too long"), std::string::npos);
  EXPECT_TRUE(
      rarpack_build({entry(std::string(259, 'n'), {1})}, PackOptions{}, image, nullptr, &error));
  PackOptions long_password;
  long_password.password = std::string(255, 'p');
  EXPECT_FALSE(rarpack_build({entry("a", {1})}, long_password, image, nullptr, &error));
}

// ---------------------------------------------------------------- what gets emitted

TEST(Emitted, SameInputsGiveTheSameBytes) {
  const std::vector<PackEntry> entries = {entry("t", text(30000, 12)),
                                          entry("p", pcm(9000, 2, 13))};
  for (bool solid : {false, true}) {
    PackOptions options;
    options.solid = solid;
    options.password = "k";
    EXPECT_TRUE(build(entries, options) == build(entries, options));
  }
}

// Each symbol kind and table-block form, on an input made to need it.
TEST(Emitted, EverySymbolKindAndTableForm) {
  // Records of a random 6-byte key, a copy of the record 4 back, a copy of the record 1
  // back, and a fixed tail: the copies sit at a few distances that keep coming back.
  SplitMix64 r{14};
  Bytes records;
  for (int i = 0; i < 3000; ++i) {
    const size_t start = records.size();
    for (int k = 0; k < 6; ++k) records.push_back(static_cast<unsigned char>('a' + r.next() % 3));
    if (start >= 4 * 20) {
      for (int k = 0; k < 8; ++k) records.push_back(records[start - 4 * 20 + k]);
    } else {
      for (int k = 0; k < 8; ++k) records.push_back(static_cast<unsigned char>(r.next()));
    }
    for (int k = 0; k < 6; ++k) records.push_back("|;:,.-"[(i + k) % 6]);
  }
  Bytes shifting = text(60000, 15);  // then other statistics: a new table
  const Bytes other = random_bytes(60000, 16);
  for (size_t i = 0; i < other.size(); ++i) shifting.push_back(other[i] & 0x0F);
  const std::vector<PackEntry> entries = {entry("records", records), entry("shifting", shifting),
                                          entry("far", far_repeats(700000, 17)),
                                          entry("pcm", pcm(40000, 2, 18))};
  PackStats stats;
  const Bytes image = build(entries, PackOptions{.level = 5, .solid = true}, &stats);
  expect_round_trip(entries, image, nullptr);

  EXPECT_GT(stats.literals, 0u);
  EXPECT_GT(stats.repeat_matches, 0u);
  EXPECT_GT(stats.recent_matches[0], 0u);
  EXPECT_GT(stats.recent_matches[1] + stats.recent_matches[2] + stats.recent_matches[3], 0u);
  EXPECT_GT(stats.short_matches, 0u);
  EXPECT_GT(stats.new_matches, 0u);
  EXPECT_GT(stats.bonus_matches, 0u);
  EXPECT_GT(stats.audio_bytes[1], 0u);
  EXPECT_GT(stats.lz_table_blocks, 1u);
  EXPECT_GT(stats.audio_table_blocks, 0u);
  EXPECT_GT(stats.switch_symbols, 0u);
  EXPECT_GT(stats.run_symbols[0], 0u);
  EXPECT_GT(stats.run_symbols[1] + stats.run_symbols[2], 0u);
}

// A table block every few KiB of data with steady statistics: the new lengths differ from
// the previous ones in few places, so the keep bit (length changes) is the cheaper form,
// for LZ after LZ and for audio after audio; each block starts with a switch symbol.
TEST(Emitted, KeepBitBlocksOnForcedBoundaries) {
  struct Case {
    const char* name;
    Bytes data;
    PackMode mode;
    bool solid;
  };
  const Case cases[] = {
      {"lz", text(50000, 22), PackMode::Lz, false},
      {"audio", pcm(50000, 2, 23), PackMode::Audio, false},
      {"lz_solid", text(50000, 24), PackMode::Lz, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackOptions options;
    options.mode = c.mode;
    options.solid = c.solid;
    options.block_bytes = 4096;
    std::vector<PackEntry> entries = {entry("a", c.data)};
    if (c.solid) entries.push_back(entry("b", text(9000, 25)));
    PackStats stats;
    const Bytes image = build(entries, options, &stats);
    expect_round_trip(entries, image, nullptr);
    EXPECT_GT(stats.keep_table_blocks, 5u);
    EXPECT_GE(stats.switch_symbols,
              (c.mode == PackMode::Lz ? stats.lz_table_blocks : stats.audio_table_blocks) - 1);
  }
}

// Sample data goes to audio blocks, pattern-like text to LZ blocks, within one file.
TEST(Emitted, AutoModeSplitsAModuleLikeFile) {
  Bytes module = text(30000, 19);
  const Bytes samples = pcm(60000, 1, 20);
  module.insert(module.end(), samples.begin(), samples.end());
  PackStats stats;
  const std::vector<PackEntry> entries = {entry("song.mod", module)};
  const Bytes image = build(entries, PackOptions{}, &stats);
  expect_round_trip(entries, image, nullptr);
  EXPECT_GT(stats.lz_table_blocks, 0u);
  EXPECT_GT(stats.audio_table_blocks, 0u);
  EXPECT_GT(
      stats.audio_bytes[0] + stats.audio_bytes[1] + stats.audio_bytes[2] + stats.audio_bytes[3],
      samples.size() / 2);
  EXPECT_GT(stats.literals + stats.new_matches, 1000u);
}

// The quick levels write an entry's blocks while it is still being parsed (all but the
// last few). A file of many short stretches of text and samples makes many table blocks in
// both modes; packed after a lead entry in a solid archive (whose first block opens with a
// switch from the lead's tables) and alone, at each quick level, every entry extracts.
TEST(Emitted, ManyBlocksWrittenAsTheyCloseAtTheQuickLevels) {
  const Bytes module = text_and_samples(16, 4000, 6000, 3, 90, 110);
  for (int level = 1; level <= 4; ++level) {
    for (const bool solid : {false, true}) {
      SCOPED_TRACE("-m" + std::to_string(level) + (solid ? " solid" : ""));
      std::vector<PackEntry> entries;
      if (solid) entries.push_back(entry("lead.txt", text(5000, 130)));
      entries.push_back(entry("song.xm", module));
      entries.push_back(entry("tail.txt", text(3000, 131)));
      PackOptions options;
      options.level = level;
      options.solid = solid;
      PackStats stats;
      const Bytes image = build(entries, options, &stats);
      expect_round_trip(entries, image, nullptr);
      EXPECT_GT(stats.lz_table_blocks, 8u);
      EXPECT_GT(stats.audio_table_blocks, 8u);
    }
  }
}

// The decode weights trade size for decoding time: each weight, raised alone, takes away
// what it charges for (audio bytes, table blocks) and never makes the output smaller than
// with no weights; every archive still extracts. The file alternates text and samples in
// short stretches, so that both modes and many table blocks pay without weights.
TEST(Emitted, DecodeWeightsTradeSizeForFewerAudioBytesAndTableBlocks) {
  const Bytes module = text_and_samples(8, 3000, 5000, 2, 40, 60);
  const std::vector<PackEntry> entries = {entry("song.xm", module)};
  struct Result {
    size_t bytes;
    uint64_t audio_bytes, table_blocks;
  };
  const auto pack = [&](DecodeWeights w) {
    PackOptions options;
    options.decode_weights = w;
    PackStats stats;
    const Bytes image = build(entries, options, &stats);
    expect_round_trip(entries, image, nullptr);
    return Result{
        image.size(),
        stats.audio_bytes[0] + stats.audio_bytes[1] + stats.audio_bytes[2] + stats.audio_bytes[3],
        stats.lz_table_blocks + stats.audio_table_blocks};
  };
  const Result plain = pack(NO_DECODE_WEIGHTS);
  ASSERT_GT(plain.audio_bytes, 0u);
  ASSERT_GT(plain.table_blocks, 2u);
  struct Case {
    const char* name;
    DecodeWeights weights;
    bool fewer_audio_bytes, fewer_table_blocks;
  };
  const Case cases[] = {
      {"audio charged", {0, 64, {}}, true, false},
      {"table blocks charged", {4000, 0, {}}, false, true},
      {"both", {4000, 64, {}}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = pack(c.weights);
    EXPECT_GE(r.bytes, plain.bytes);
    if (c.fewer_audio_bytes) {
      EXPECT_LT(r.audio_bytes, plain.audio_bytes);
    }
    if (c.fewer_table_blocks) {
      EXPECT_LT(r.table_blocks, plain.table_blocks);
    }
  }
}

// The charges per LZ symbol reach every parse (greedy at -m1, lazy at -m2 and -m3, optimal
// at -m4, optimal with the blocks parsed again at -m5): charging matches leaves fewer
// matches, charging literals fewer literals, and every archive still extracts, solid too
// (where the match state the parses leave carries into the next entry).
TEST(Emitted, SymbolChargesTradeMatchesAndLiterals) {
  Bytes tune = text(20000, 70);
  const Bytes samples = pcm(30000, 2, 71);
  tune.insert(tune.end(), samples.begin(), samples.end());
  const std::vector<PackEntry> entries = {entry("a.it", tune), entry("b.txt", text(9000, 72))};
  struct Counts {
    uint64_t literals, matches;
  };
  const auto pack = [&](int level, DecodeWeights w) {
    PackOptions options;
    options.level = level;
    options.solid = true;
    options.mode = PackMode::Lz;
    options.decode_weights = w;
    PackStats stats;
    const Bytes image = build(entries, options, &stats);
    expect_round_trip(entries, image, nullptr);
    uint64_t matches = stats.repeat_matches + stats.short_matches + stats.new_matches;
    for (uint64_t n : stats.recent_matches) matches += n;
    return Counts{stats.literals, matches};
  };
  for (int level = 1; level <= 5; ++level) {
    SCOPED_TRACE(level);
    const Counts plain = pack(level, NO_DECODE_WEIGHTS);
    ASSERT_GT(plain.matches, 100u);
    ASSERT_GT(plain.literals, 100u);
    const Counts matches_charged = pack(level, {0, 0, {0, 256, 256, 256, 256}});
    EXPECT_LT(matches_charged.matches, plain.matches);
    const Counts literals_charged = pack(level, {0, 0, {96, 0, 0, 0, 0}});
    EXPECT_LT(literals_charged.literals, plain.literals);
  }
}

// An entry's own decode weights replace the archive's for that entry alone: outside a solid
// archive each entry packs exactly as it would alone with the weights it got; in a solid one
// the weights change at the entry (and everything still extracts).
TEST(Emitted, EntryWeightsApplyToTheirEntryAlone) {
  const auto module = [](uint64_t seed) {
    Bytes m = text(6000, seed);
    const Bytes samples = pcm(20000, 1, seed + 1);
    m.insert(m.end(), samples.begin(), samples.end());
    const Bytes words = text(6000, seed + 2);
    m.insert(m.end(), words.begin(), words.end());
    return m;
  };
  const DecodeWeights heavy{100000, 100000, {16, 128, 128, 128, 128}};
  const auto packed_sizes = [](const Bytes& image) {
    std::vector<ListedEntry> listed;
    std::string error;
    EXPECT_TRUE(rarpack_list(image.data(), image.size(), nullptr, listed, &error)) << error;
    std::vector<uint32_t> sizes;
    for (const ListedEntry& e : listed) sizes.push_back(e.packed_size);
    return sizes;
  };
  const auto alone = [&](const PackEntry& e, DecodeWeights w) {
    PackOptions options;
    options.level = 5;
    options.decode_weights = w;
    return packed_sizes(build({e}, options)).at(0);
  };
  const PackEntry plain = entry("a.xm", module(80));
  PackEntry own = entry("b.xm", module(90));
  own.decode_weights = heavy;
  PackEntry own_without = own;
  own_without.decode_weights.reset();
  const std::vector<PackEntry> entries = {plain, own};
  PackOptions options;
  options.level = 5;
  const Bytes image = build(entries, options);
  expect_round_trip(entries, image, nullptr);
  const std::vector<uint32_t> sizes = packed_sizes(image);
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[0], alone(plain, options.decode_weights));
  EXPECT_EQ(sizes[1], alone(own_without, heavy));
  // The heavy weights code b's samples as LZ: b packs larger than with the archive's.
  EXPECT_GT(sizes[1], alone(own_without, options.decode_weights));

  options.solid = true;
  const Bytes solid = build(entries, options);
  expect_round_trip(entries, solid, nullptr);
  std::vector<PackEntry> same_weights = entries;
  same_weights[1].decode_weights.reset();
  EXPECT_NE(packed_sizes(solid).at(1), packed_sizes(build(same_weights, options)).at(1));
}

// One match in the whole entry: its distance table holds a single symbol, which must get
// a one-bit code (a zero-length code would not decode), and the recent-length table none.
TEST(Emitted, SingleSymbolTablesDecode) {
  const std::string half = "0123456789abcdef";
  const std::vector<PackEntry> entries = {entry("lead", {'x'}),
                                          entry("one_match", bytes_of_string(half + half))};
  PackOptions options;
  options.solid = true;  // no fall-back to storing inside a solid chain
  options.mode = PackMode::Lz;
  PackStats stats;
  const Bytes image = build(entries, options, &stats);
  EXPECT_EQ(stats.new_matches, 1u);
  EXPECT_EQ(stats.recent_matches[0] + stats.repeat_matches + stats.short_matches, 0u);
  expect_round_trip(entries, image, nullptr);
}

// Literals with geometric frequencies need codes past 15 bits unless limited.
TEST(Emitted, CodesOfExactlyFifteenBitsDecode) {
  SplitMix64 r{21};
  Bytes skewed(400000);
  for (auto& b : skewed) {
    int v = 0;
    while (v < 40 && (r.next() & 1)) ++v;
    b = static_cast<unsigned char>(v * 5 + 1);  // no runs of equal bytes to match
    if (r.next() & 1) b = static_cast<unsigned char>(b ^ 0x80);
  }
  PackStats stats;
  PackOptions options;
  options.mode = PackMode::Lz;
  const std::vector<PackEntry> entries = {entry("skewed", skewed)};
  const Bytes image = build(entries, options, &stats);
  EXPECT_EQ(stats.max_code_bits, 15u);
  expect_round_trip(entries, image, nullptr);
}

// The audio trial forms a stretch's symbols in vector lanes, not a byte after another as
// the decoder's predictor does: the symbols, their counts and the predictor's state after
// must be exactly the predictor's. A table of inputs (smooth and noisy sound, noise, the
// extremes in turn that drive the weights to their limits, a constant) at lengths around
// the 32-byte weight windows and the trial's 2048-byte chunks, on 1 to 4 channels, from a
// fresh state and from the states other stretches left (windows part full, weights moved,
// another channel count's rotation).
TEST(AudioTrial, SameAsThePredictorByteByByte) {
  struct Trial {
    AudioChannel channel[4];
    int32_t channel_delta;
    int cur_channel;
  };
  auto reference = [](const Bytes& in, size_t from, size_t to, int channels, Trial& t,
                      std::vector<uint8_t>& symbols, uint32_t(*freq)[AUDIO_SYMBOLS]) {
    if (t.cur_channel >= channels) t.cur_channel = 0;
    for (size_t i = from; i < to; ++i) {
      AudioChannel& r = t.channel[t.cur_channel];
      const int32_t prediction = audio_predict_begin(r, t.channel_delta);
      const int32_t symbol = (prediction - in[i]) & 0xFF;
      audio_predict_end(r, t.channel_delta, prediction, symbol);
      symbols.push_back(static_cast<uint8_t>(symbol));
      freq[t.cur_channel][symbol] += 1;
      t.cur_channel = t.cur_channel + 1 == channels ? 0 : t.cur_channel + 1;
    }
  };
  constexpr size_t SIZE = 30000;
  Bytes extremes(SIZE);
  for (size_t i = 0; i < extremes.size(); ++i) extremes[i] = (i / 3) % 2 ? 255 : 0;
  const std::vector<std::pair<const char*, Bytes>> inputs = {
      {"smooth sound", pcm(SIZE, 2, 150)}, {"noisy sound", pcm(SIZE, 3, 151)},
      {"noise", random_bytes(SIZE, 152)},  {"extremes in turn", extremes},
      {"constant", Bytes(SIZE, 0x80)},
  };
  for (const auto& [name, in] : inputs) {
    for (int channels = 1; channels <= 4; ++channels) {
      // Before the stretch: nothing, or a prefix run on 1 to 4 channels (after 45 bytes the
      // weights are set at and next to their limits, where the updates stop).
      for (const size_t prefix : {size_t{0}, size_t{45}, size_t{1000}, size_t{24000}}) {
        for (const size_t n : {size_t{1}, size_t{31}, size_t{33}, size_t{2048}, size_t{4099}}) {
          SCOPED_TRACE(testing::Message() << name << ", " << channels << " channels, prefix "
                                          << prefix << ", " << n << " bytes");
          Trial before{};
          std::vector<uint8_t> unused;
          uint32_t unused_freq[4][AUDIO_SYMBOLS] = {};
          reference(in, 0, prefix, 1 + static_cast<int>(prefix % 4), before, unused, unused_freq);
          if (before.cur_channel >= channels) before.cur_channel = 0;
          if (prefix == 45) {  // and weights at and next to their limits
            for (AudioChannel& r : before.channel) {
              const int32_t limits[5] = {16, -17, 15, -16, 16};
              std::memcpy(r.weights, limits, sizeof limits);
            }
          }
          Trial expected = before, got = before;
          std::vector<uint8_t> want;
          uint32_t want_freq[4][AUDIO_SYMBOLS] = {}, got_freq[4][AUDIO_SYMBOLS] = {};
          reference(in, prefix, prefix + n, channels, expected, want, want_freq);
          std::vector<uint8_t> symbols(n);
          rar20::audio_trial(in.data() + prefix, n, channels, got.channel, got.channel_delta,
                             got.cur_channel, symbols.data(), got_freq);
          EXPECT_TRUE(symbols == want);
          EXPECT_EQ(std::memcmp(got_freq, want_freq, sizeof got_freq), 0);
          EXPECT_EQ(std::memcmp(got.channel, expected.channel, sizeof got.channel), 0);
          EXPECT_EQ(got.channel_delta, expected.channel_delta);
          EXPECT_EQ(got.cur_channel, expected.cur_channel);
        }
      }
    }
  }
}

TEST(HuffmanLengths, LimitedCompleteAndDecodable) {
  // Fibonacci counts make the deepest unlimited code; a single symbol needs one bit.
  std::vector<uint32_t> fib(40);
  fib[0] = fib[1] = 1;
  for (size_t i = 2; i < fib.size(); ++i) fib[i] = fib[i - 1] + fib[i - 2];
  struct Case {
    const char* name;
    std::vector<uint32_t> counts;
  };
  const Case cases[] = {
      {"fibonacci", fib},
      {"one_symbol", {0, 0, 5, 0}},
      {"two_symbols", {3, 0, 0, 9}},
      {"flat_298", std::vector<uint32_t>(298, 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> len(c.counts.size());
    huff_build_lengths(c.counts.data(), static_cast<int>(c.counts.size()), 15, len.data());
    double kraft = 0;
    int used = 0;
    for (size_t i = 0; i < len.size(); ++i) {
      EXPECT_EQ(len[i] == 0, c.counts[i] == 0);
      EXPECT_LE(len[i], 15);
      if (len[i]) kraft += std::ldexp(1.0, -len[i]), ++used;
    }
    if (used == 1) {
      EXPECT_EQ(kraft, 0.5);
    } else {
      EXPECT_EQ(kraft, 1.0);  // complete: every bit pattern decodes to a used symbol
    }
  }
  std::vector<uint8_t> len(fib.size());
  huff_build_lengths(fib.data(), static_cast<int>(fib.size()), 15, len.data());
  EXPECT_EQ(*std::max_element(len.begin(), len.end()), 15);
}

}  // namespace
