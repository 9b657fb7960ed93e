// Sounds for the score compiler: a score's `inst` and `drum` lines as the instrument set
// (instruments.h) makes them.
#include "score_sounds.h"

#include "instruments.h"

namespace tunegen {

Instrument score_instrument(const ScoreInst& inst, Format format, Rng& rng) {
  SoundParams p;
  p.bright = inst.bright;
  p.detune = inst.detune;
  p.room = inst.room;
  Instrument ins = make_instrument(inst.sound, p, format, rng);
  ins.name = inst.name;
  return ins;
}

Instrument score_drum(const ScoreDrum& drum, Format format, Rng& rng) {
  DrumParams p;
  p.pitch = drum.pitch;
  p.decay = drum.decay;
  p.drive = drum.drive;
  p.click = drum.click;
  p.noise = drum.noise;
  p.tone = drum.tone;
  Instrument ins = make_kit_drum(drum.kind, p, format, rng);
  // The kind goes with the name where the name does not say it ("stomp kick").
  ins.name = drum.name == drum.kind ? drum.name : drum.name + " " + drum.kind;
  return ins;
}

const std::vector<std::string>& score_sound_names() { return sound_names(); }
const std::vector<std::string>& score_drum_kinds() { return drum_kinds(); }

}  // namespace tunegen
