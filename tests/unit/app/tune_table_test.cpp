// tunes.tsv, the program's tune table and the embedded archive's entries agree. That every
// row extracts to its tune's bytes is checked once, by extract mode (extract_mode_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app.h"
#include "block_walk.h"
#include "resource_ids.h"
#include "tunes_tsv.h"
#include "winapi.h"

namespace {

std::vector<unsigned char> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names of the archive's file blocks, in order.
std::vector<std::string> archive_entry_names(const std::vector<unsigned char>& rar) {
  std::vector<std::string> names;
  for (const test_archive::WalkedBlock& b : test_archive::walk_blocks(rar))
    if (b.type == TYPE_FILE) names.push_back(b.name);
  return names;
}

TEST(TuneTable, EqualsTunesTsv) {
  const std::vector<TuneRow> rows = read_tune_table(RES_DIR "/tunes.tsv");
  ASSERT_EQ(tune_count, static_cast<int>(rows.size()));
  for (int i = 0; i < tune_count; ++i) {
    SCOPED_TRACE(rows[i].path);
    EXPECT_EQ(tune_table[i].left, rows[i].left);
    EXPECT_EQ(tune_table[i].top, rows[i].top);
    EXPECT_EQ(tune_table[i].right, rows[i].right);
    EXPECT_EQ(tune_table[i].bottom, rows[i].bottom);
    EXPECT_EQ(tune_table[i].path, rows[i].path);
  }
}

TEST(TuneTable, NamesExactlyTheArchiveEntriesInOrder) {
  const std::vector<std::string> names = archive_entry_names(read_file(RES_DIR "/tunes.rar"));
  ASSERT_EQ(static_cast<int>(names.size()), tune_count);
  for (int i = 0; i < tune_count; ++i) {
    std::string expected = tune_table[i].path;
    for (char& c : expected)
      if (c == '/') c = '\\';  // the archive separates folders with a backslash
    EXPECT_EQ(names[i], expected);
  }
}

TEST(BinaryResource, MissingResourceGivesNullAndZero) {
  EXPECT_EQ(load_binary_resource(104), nullptr);
  EXPECT_EQ(binary_resource_size(104), 0u);
  EXPECT_EQ(binary_resource_size(IDR_SKIN_REGION), 48u);
  EXPECT_NE(load_binary_resource(IDR_SKIN_REGION), nullptr);
}

}  // namespace
