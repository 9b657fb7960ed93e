// The committed tunes as a listener gets them: each file loads in libopenmpt as its own
// format without a logged complaint, carries its title, lasts 100 to 160 seconds before it
// loops, and renders (tune_render.h: 44.1 kHz stereo 16-bit, default settings) with no
// clipped samples and no dead air; the set is all different and the generator reproduces
// it byte for byte.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tune_render.h"
#include "tunegen.h"

namespace {

using tune_render::RATE;

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

std::vector<tunegen::TuneRow> table() { return tunegen::read_tune_table(TUNES_TSV); }

std::string extension(const std::string& path) { return path.substr(path.rfind('.') + 1); }

class Tune : public testing::TestWithParam<int> {};

TEST_P(Tune, LoadsCleanlyLastsAndRendersWithoutClippingOrSilence) {
  const tunegen::TuneRow row = table().at(size_t(GetParam()));
  SCOPED_TRACE(row.path);
  const std::vector<uint8_t> bytes = read_file(std::filesystem::path(TUNES_DIR) / row.path);
  ASSERT_FALSE(bytes.empty()) << "missing tune file";

  std::ostringstream log;
  openmpt::module mod(bytes, log);
  EXPECT_EQ(log.str(), "") << "libopenmpt logged while loading";
  const std::string ext = extension(row.path);
  EXPECT_EQ(mod.get_metadata("type"), ext);
  // Titles are cut to the format's field: 26 characters in IT, 20 in XM and MOD.
  const size_t title_field = ext == "it" ? 26 : 20;
  EXPECT_EQ(mod.get_metadata("title"), row.title.substr(0, title_field));

  // One pass lasts 100 to 160 s by the rows' timing; libopenmpt plays each tick in whole
  // samples, which over a tune of 100 s comes out up to 0.1 s shorter.
  const double seconds = mod.get_duration_seconds();
  EXPECT_GE(seconds, 99.9);
  EXPECT_LE(seconds, 160.0);

  const tune_render::TuneRender& rendered = tune_render::committed(row);
  EXPECT_NEAR(double(rendered.frame_count) / RATE, seconds, 0.5);
  EXPECT_EQ(rendered.clipped_samples, 0u);
  EXPECT_LE(rendered.longest_silence_frames, size_t(2 * RATE))
      << "more than 2 s of digital silence";
}

INSTANTIATE_TEST_SUITE_P(AllTunes, Tune, testing::Range(0, 29),
                         [](const testing::TestParamInfo<int>& p_info) {
                           std::string p = table().at(size_t(p_info.param)).path;
                           std::string name = p.substr(p.find('/') + 1);
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

TEST(Tunes, TableHasTheDisksRowsInOrder) {
  const std::vector<tunegen::TuneRow> rows = table();
  ASSERT_EQ(rows.size(), 29u);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].row, int(i));
    EXPECT_EQ(extension(rows[i].path),
              i < 17 ? "it" : (rows[i].path.find(".mod") != std::string::npos ? "mod" : "xm"));
  }
}

TEST(TuneTable, SkipsCommentsAndRefusesMalformedRows) {
  struct Case {
    const char* what;
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"comment, blank line, one row", "# header\n\n0\t1\t2\t3\t4\tit/a.it\tA Title\n", true},
      {"Windows line ends", "0\t1\t2\t3\t4\tit/a.it\tA Title\r\n", true},
      {"title missing", "0\t1\t2\t3\t4\tit/a.it\n", false},
      {"extra field", "0\t1\t2\t3\t4\tit/a.it\tA Title\tmore\n", false},
      {"row not a number", "x\t1\t2\t3\t4\tit/a.it\tA Title\n", false},
      {"row out of order", "1\t1\t2\t3\t4\tit/a.it\tA Title\n", false},
      {"rectangle not a number", "0\t1\tx\t3\t4\tit/a.it\tA Title\n", false},
      {"rectangle with trailing text", "0\t1\t2\t3px\t4\tit/a.it\tA Title\n", false},
  };
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("tunegen_table_" + std::to_string(getpid()) + ".tsv");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
    if (c.valid) {
      const std::vector<tunegen::TuneRow> rows = tunegen::read_tune_table(file.string());
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].path, "it/a.it");
      EXPECT_EQ(rows[0].title, "A Title");
      EXPECT_EQ((std::vector<int>{rows[0].left, rows[0].top, rows[0].right, rows[0].bottom}),
                (std::vector<int>{1, 2, 3, 4}));
    } else {
      EXPECT_ANY_THROW(tunegen::read_tune_table(file.string()));
    }
  }
  std::filesystem::remove(file);
}

TEST(Tunes, RendersAreAllDifferent) {
  // The opening 20 seconds of each render, by their digest.
  std::map<uint64_t, std::string> seen;
  for (const tunegen::TuneRow& row : table()) {
    auto [it, inserted] = seen.emplace(tune_render::committed(row).opening_digest, row.path);
    EXPECT_TRUE(inserted) << row.path << " renders like " << it->second;
  }
}

TEST(Tunes, TotalSizeStaysWithinTheBudget) {
  size_t total = 0;
  for (const tunegen::TuneRow& row : table())
    total += std::filesystem::file_size(std::filesystem::path(TUNES_DIR) / row.path);
  EXPECT_LE(total, 3000000u);  // the raw modules' budget: 16-bit samples and longer loops
}

TEST(Tunes, RegenerationReproducesTheCommittedBytes) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tunegen_test_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  const std::string command = std::string("\"") + TUNEGEN_PATH + "\" \"" + TUNES_TSV + "\" \"" +
                              dir.string() + "\" > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (const tunegen::TuneRow& row : table()) {
    SCOPED_TRACE(row.path);
    const std::vector<uint8_t> fresh = read_file(dir / row.path);
    ASSERT_FALSE(fresh.empty());
    EXPECT_TRUE(fresh == read_file(std::filesystem::path(TUNES_DIR) / row.path))
        << "differs from the committed file";
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
