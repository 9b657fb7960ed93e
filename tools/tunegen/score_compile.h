// The score compiler: a Score (score.h) into a Song for the format its `tune` path names.
// Faults that leave no module (an unknown sound, more channels than the format has) throw
// ScoreError; what the checks find is returned as warnings, "file:line: message".
#pragma once

#include <string>
#include <vector>

#include "score.h"
#include "song.h"

namespace tunegen {

struct CompiledScore {
  Song song;
  std::vector<std::string> warnings;  // the reader's and the checks', in order
  double seconds = 0;                 // one pass of the form
};

CompiledScore compile_score(const Score& score, const std::string& title);

// The seconds one pass of a score's form lasts is held to this range (checked).
inline constexpr double SCORE_MIN_SECONDS = 100.0;
inline constexpr double SCORE_MAX_SECONDS = 160.0;

}  // namespace tunegen
