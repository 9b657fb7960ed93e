// tools/tunegen/instruments.h — the interface between the score compiler (branch tunes-core)
// and the sound designer (branch tunes-sound). The sound designer creates this file and
// instruments.cpp; the compiler only calls it.
#pragma once
#include <string>
#include <vector>
#include "rng.h"
#include "song.h"

namespace tunegen {

// What a score's `inst` line asks of a sound (envelope, vibrato, glide, filter and octave
// are applied by the compiler, not here).
struct SoundParams {
  double bright = 0.5;  // 0..1
  double detune = -1;   // cents between voices; < 0: the sound's own default
  double room = 0.0;    // 0..1 baked room/echo tail where the sound allows it
};

// The sound names the synth offers (for `tunegen --sounds` and error messages).
const std::vector<std::string>& sound_names();
const std::vector<std::string>& drum_kinds();

// A pitched instrument: note 60 sounds at MIDDLE_C_HZ. Throws std::invalid_argument with
// the name for an unknown sound. Format: .mod gets 8-bit data and ProTracker-safe lengths;
// .it/.xm get 16-bit where it matters. The result carries a default volume envelope that
// suits the sound (the compiler replaces it when the score gives attack/decay/sustain/release).
Instrument make_instrument(const std::string& sound, const SoundParams& params, Format format,
                           Rng& rng);

// A drum of the tune's own kit (factors on the basic drum, 1 = basic).
struct DrumParams {
  double pitch = 1, decay = 1, drive = 1, click = 1, noise = 1;
  double tone = 0.5;  // 0..1
};
Instrument make_kit_drum(const std::string& kind, const DrumParams& params, Format format,
                         Rng& rng);

}  // namespace tunegen
