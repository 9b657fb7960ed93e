// tunegen's library interface: the tune table and the making of one tune's module file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "song.h"
#include "tunes_tsv.h"

namespace tunegen {

// A row of res/tunes.tsv: its path (the archive entry, also the path below the output
// directory) and the title written into the module. The table's reader is shared.
using ::read_tune_table;
using ::TuneRow;

// The format a path's extension names (.it, .xm, .mod).
Format format_for_path(const std::string& path);

// The folder of scores this program was built with (tools/tunegen/scores).
std::string default_scores_dir();

// A row's score: <scores_dir>/<name>.score, name = the path's file name without extension
// ("it/aurora.it" -> "aurora.score").
std::string score_path(const std::string& scores_dir, const TuneRow& row);

// Makes the tune for a row by compiling its score (the score's `tune` line must name the
// row's path); a row without a score is an error. Deterministic: the same row and score
// always give the same song. The score's warnings are appended to `warnings` (may be null).
Song make_song(const TuneRow& row, const std::string& scores_dir,
               std::vector<std::string>* warnings);
Song make_song(const TuneRow& row);  // the default folder, warnings dropped

// Playing time of one pass through the order list, ignoring the final jump.
double song_seconds(const Song& song);

// The module file's bytes for a row (the default folder).
std::vector<uint8_t> make_tune(const TuneRow& row);

}  // namespace tunegen
