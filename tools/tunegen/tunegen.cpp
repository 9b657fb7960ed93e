// The row-to-module path: the tune's score compiled, then the format's writer.
#include "tunegen.h"

#include <filesystem>
#include <stdexcept>

#include "score_compile.h"
#include "score_reader.h"
#include "writers.h"

namespace tunegen {

// Suffixes are matched exactly and case-sensitively, so "tune.IT" or a path with no extension
// throws.
Format format_for_path(const std::string& path) {
  auto ends_with = [&](const std::string& suffix) {
    return path.size() >= suffix.size() &&
           path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (ends_with(".it")) return Format::it;
  if (ends_with(".xm")) return Format::xm;
  if (ends_with(".mod")) return Format::mod;
  throw std::runtime_error("unknown module extension: " + path);
}

std::string default_scores_dir() { return TUNEGEN_SCORES_DIR; }

// Only the stem of the row's file name is kept, so "it/aurora.it" and "xm/aurora.xm" would both
// read aurora.score.
std::string score_path(const std::string& scores_dir, const TuneRow& row) {
  return (std::filesystem::path(scores_dir) /
          (std::filesystem::path(row.path).stem().string() + ".score"))
      .string();
}

Song make_song(const TuneRow& row, const std::string& scores_dir,
               std::vector<std::string>* warnings) {
  const std::string file = score_path(scores_dir, row);
  if (!std::filesystem::exists(file)) throw ScoreError(file + ":0: no score for " + row.path);
  const Score score = read_score_file(file);
  if (score.tune != row.path)
    throw ScoreError(file + ":1: the score is for " + score.tune + ", the table's row for " +
                     row.path);
  CompiledScore out = compile_score(score, row.title);
  // The warnings are appended, so a caller can gather them across several rows.
  if (warnings) warnings->insert(warnings->end(), out.warnings.begin(), out.warnings.end());
  return out.song;
}

Song make_song(const TuneRow& row) { return make_song(row, default_scores_dir(), nullptr); }

double song_seconds(const Song& song) {
  double rows = 0;
  for (int o : song.orders) rows += song.patterns[size_t(o)].rows;
  // Each tick lasts 2.5/tempo seconds: 64 rows at speed 6 and tempo 125 give 64 * 6 * 2.5 / 125 =
  // 7.68 s.
  return rows * song.speed * 2.5 / song.tempo;
}

std::vector<uint8_t> make_tune(const TuneRow& row) { return write_module(make_song(row)); }

}  // namespace tunegen
