// The committed tunes' sounds and dynamics: each tune's own kick and snare (read from the
// compiled songs), and the loudness range of each committed tune as libopenmpt plays it.
// What a score's notes do (rubs, plateaus, length) the compiler's checks judge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "song.h"
#include "tune_render.h"
#include "tunegen.h"

namespace {

using tunegen::Song;

std::vector<tunegen::TuneRow> table() { return tunegen::read_tune_table(TUNES_TSV); }

class Arrangement : public testing::TestWithParam<int> {};

// The loudness range: the 95th minus the 10th percentile of the levels of 400 ms blocks
// of the tune's render (tune_render.h), blocks under -70 dBFS left out.
TEST_P(Arrangement, CommittedTuneHasALoudnessRange) {
  const tunegen::TuneRow row = table().at(size_t(GetParam()));
  std::vector<double> levels;
  for (const double db : tune_render::committed(row).block_levels_db)
    if (db > -70) levels.push_back(db);
  ASSERT_GE(levels.size(), 100u);
  std::sort(levels.begin(), levels.end());
  const double range = levels[levels.size() * 95 / 100] - levels[levels.size() / 10];
  EXPECT_GE(range, 5.0) << "loudness range " << range << " dB";
}

INSTANTIATE_TEST_SUITE_P(AllTunes, Arrangement, testing::Range(0, 29),
                         [](const testing::TestParamInfo<int>& p_info) {
                           std::string p = table().at(size_t(p_info.param)).path;
                           std::string name = p.substr(p.find('/') + 1);
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

TEST(Kits, EveryTuneHasItsOwnKickAndSnare) {
  std::map<std::vector<int16_t>, std::string> seen;
  std::set<size_t> kick_lengths;
  int kits = 0;
  for (const tunegen::TuneRow& row : table()) {
    const Song song = tunegen::make_song(row);
    for (const tunegen::Instrument& ins : song.instruments) {
      // A drum's kind ends its instrument's name: "kick", or "stomp kick" in a score's kit.
      const std::string kind = ins.name.substr(ins.name.rfind(' ') + 1);
      if (kind != "kick" && kind != "snare") continue;
      auto [it, inserted] = seen.emplace(ins.data, row.path + " " + ins.name);
      EXPECT_TRUE(inserted) << row.path << "'s " << ins.name << " is " << it->second;
      if (kind == "kick") {
        kick_lengths.insert(ins.data.size());
        ++kits;
      }
    }
  }
  ASSERT_GE(kits, 20);
  // Kits differ in their decay, not only in their noise: kicks of many lengths.
  EXPECT_GE(kick_lengths.size(), size_t(kits) / 2);
}

}  // namespace
