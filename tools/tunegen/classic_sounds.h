// The old composer's sounds by name (compose.h's Sound), and its volume envelope shapes in
// ticks at speed 6 (6 ticks = one row).
#pragma once

#include <string>

#include "compose.h"
#include "rng.h"
#include "song.h"

namespace tunegen {

// Attack to full level, decay to `level`, held while the key is down, then `release`.
Envelope sustain_env(int attack, int decay, int level, int release);
// Full level falling to `level1` at tick t1 and to silence at t2.
Envelope decay_env(int t1, int level1, int t2);

// The sound as the old composer made it; `name` "bass" gives a plucked bass a longer ring,
// "arpeggio" keeps struck notes from ringing on under the next in Impulse Tracker.
Instrument classic_sound(Sound s, const std::string& name, Format fmt, Rng& rng);

}  // namespace tunegen
