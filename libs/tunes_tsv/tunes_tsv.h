// The reader of res/tunes.tsv, the one table of the disk's tunes, for every C++ program that
// follows it (the tune generator, the skin painter, the benchmarks, the tests). The CMake
// script that writes the program's tune table and the shell scripts read the same file with
// their own few lines, since they cannot call C++.
//
// Format: one row per tune, fields separated by tabs; '#' starts a comment line, blank lines
// and a trailing '\r' are ignored.
//   row  left  top  right  bottom  path  title
// row counts from 0 in file order; left..bottom is the title's rectangle in window pixels
// (right and bottom excluded); path is the entry in the archive and the file below res/tunes.
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

struct TuneRow {
  int row = 0;                                   // 0-based position in the table
  int left = 0, top = 0, right = 0, bottom = 0;  // the title's rectangle, window pixels
  std::string path;                              // entry in the archive, e.g. "it/aurora.it"
  std::string title;                             // the text drawn in the rectangle
};

// Reads the whole table; throws std::runtime_error naming the file and the line when the file
// cannot be read or a row does not have seven fields, numbers in its first five, and its
// position as its row number.
inline std::vector<TuneRow> read_tune_table(const std::string& tsv_path) {
  std::ifstream in(tsv_path);
  if (!in) throw std::runtime_error("cannot read " + tsv_path);
  std::vector<TuneRow> rows;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    const auto bad = [&] { return std::runtime_error(tsv_path + ": bad row: " + line); };
    if (fields.size() != 7) throw bad();
    int numbers[5];
    for (int i = 0; i < 5; ++i) {
      size_t used = 0;
      try {
        numbers[i] = std::stoi(fields[i], &used);
      } catch (const std::exception&) {
        throw bad();
      }
      if (used != fields[i].size()) throw bad();
    }
    if (numbers[0] != static_cast<int>(rows.size())) throw bad();
    rows.push_back(
        {numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], fields[5], fields[6]});
  }
  return rows;
}
