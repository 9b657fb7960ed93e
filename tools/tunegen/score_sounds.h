// The sounds of a score's `inst` and `drum` lines. They come from the instrument set
// (instruments.h) where the build has it, else from the old composer's recipes by the
// nearest name, so that scores compile either way.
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
