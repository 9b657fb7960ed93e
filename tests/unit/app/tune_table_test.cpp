// tunes.tsv, the program's tune table and the embedded archive's entries agree. That every
// row extracts to its tune's bytes is checked once, by extract mode (extract_mode_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app.h"
#include "tunes_tsv.h"
#include "winapi.h"

namespace {

std::vector<unsigned char> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names of the file blocks of a RAR 2.x archive, walked block by block: the 7-byte
// marker, then blocks of header crc (2), type (1), flags (2), header size (2); a file
// block (type 0x74) continues with packed size (4) at 7 and name length (2) at 26, the
// name at 32, and its packed data follows the header.
std::vector<std::string> archive_entry_names(const std::vector<unsigned char>& rar) {
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(rar[at] | rar[at + 1] << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  std::vector<std::string> names;
  size_t at = 7;
  while (at + 7 <= rar.size()) {
    const uint32_t type = rar[at + 2], flags = u16(at + 3), header_bytes = u16(at + 5);
    if (header_bytes < 7) break;
    size_t next = at + header_bytes;
    if (type == 0x74) {
      names.emplace_back(rar.begin() + at + 32, rar.begin() + at + 32 + u16(at + 26));
      next += u32(at + 7);
    } else if (flags & 0x8000) {
      next += u32(at + 7);
    }
    at = next;
  }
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
  EXPECT_EQ(binary_resource_size(103), 48u);
  EXPECT_NE(load_binary_resource(103), nullptr);
}

}  // namespace
