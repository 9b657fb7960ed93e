// The sounds of a score's `inst` and `drum` lines, from the instrument set (instruments.h),
// named after the score's instrument, or drum and its kind ("stomp kick"; "kick" alone
// where the name is the kind).
#pragma once

#include <string>
#include <vector>

#include "rng.h"
#include "score.h"
#include "song.h"

namespace tunegen {

// Throws std::invalid_argument naming an unknown sound or drum kind.
Instrument score_instrument(const ScoreInst& inst, Format format, Rng& rng);
Instrument score_drum(const ScoreDrum& drum, Format format, Rng& rng);

const std::vector<std::string>& score_sound_names();
const std::vector<std::string>& score_drum_kinds();

}  // namespace tunegen
