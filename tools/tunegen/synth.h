// Sample synthesis: every sound in the tunes is made here from oscillators, noise,
// frequency modulation and plucked strings, with no recorded material.
//
// Pitched sounds are built around a period of `period` frames for their fundamental, so
// that a loop of whole periods repeats without a click; the instrument's rate is then
// MIDDLE_C_HZ * period. Sustained sounds end in such a loop; decaying sounds (plucks,
// bells) loop a short, quiet tail so that volume envelopes or the next note end them.
// Drums are recorded at DRUM_RATE (kicks and toms at half of it) and played at note 60.
#pragma once

#include <string>
#include <vector>

#include "rng.h"
#include "song.h"

namespace tunegen {

// Twice the ProTracker C-2 rate, so drums fit a ProTracker note exactly (C-3).
inline constexpr double DRUM_RATE = 7093789.2 / 428.0;

// A periodic tone: one or more detuned voices of the same harmonic recipe. With
// `attack_cycles` > 0 the tone starts with `attack_harmonics` and morphs into `harmonics`
// before the loop begins.
struct ToneRecipe {
  int period = 64;                       // frames per fundamental cycle
  int loop_cycles = 1;                   // cycles of the centre voice in the loop
  std::vector<double> harmonics;         // amplitude of harmonic 1, 2, ...
  std::vector<double> attack_harmonics;  // empty: no attack segment
  int attack_cycles = 0;
  // Extra cycles per loop of each voice: the detune. One cycle more in a loop of L cycles
  // is 1731 / L cents sharp, so loops of 128 cycles give a chorus of about 13 cents.
  std::vector<int> voice_offsets = {0};
  double noise_attack = 0.0;  // breath/chiff: noise level at the start of the attack
  // Movement inside the loop: the harmonics morph to `sweep_harmonics` and back
  // `sweep_cycles` times per loop (a filter or pulse-width sweep baked into the sample;
  // whole sweeps per loop, so the loop stays seamless). Empty: a static timbre.
  std::vector<double> sweep_harmonics;
  int sweep_cycles = 1;
  // Breath or bow noise through the loop, low-passed, relative to the tone.
  double breath = 0.0;
};

Instrument make_tone(const std::string& name, const ToneRecipe& recipe, Rng& rng);

// A steady tone for held notes: the loop is one period of a spectrum made of whole cycles
// per loop, so it repeats without a seam and without a crossfade, and its timbre never
// moves (the tracker's envelopes, filter and vibrato give the movement, in time with the
// tune). Each harmonic k spreads over the partials within `spread_cents` of k times the
// fundamental, each with its own random phase: an ensemble of players a little apart
// (the band is constant in cents, so it widens in Hz with k, as detuned players' do).
// With a long loop the beating is slow and spread over many partials, so the level stays
// even; the low harmonics (1..`steady_low`) stay single partials, so the bulk of the
// energy cannot beat at all. Of a few seeded draws of each band's phases, the one with the
// evenest envelope is kept; the single partials take the phases (of a few candidates) with
// the lowest peak for their power, and the loop's rarest peaks (over its 99.7th percentile)
// are compressed 3:1, so a held note is as loud as its peak allows. An onset of
// `attack_cycles` comes before the loop: the same partials and phases with
// `attack_harmonics` amplitudes, morphing into the steady ones, plus a burst of
// `attack_noise`, so the onset runs into the loop without a join.
struct SteadyRecipe {
  int period = 32;                // frames per fundamental cycle at note 60
  int loop_cycles = 224;          // loop length in fundamental cycles
  std::vector<double> harmonics;  // amplitudes of harmonic 1, 2, ...
  double spread_cents = 0.0;      // ensemble width; 0: one partial per harmonic
  int steady_low = 3;             // harmonics 1..steady_low stay single partials
  // Breath, bow or reed noise through the loop: a band of partials from harmonic
  // `noise_low` to `noise_high` of the fundamental, `noise` relative to harmonic 1.
  double noise = 0.0;
  double noise_low = 1.0, noise_high = 8.0;
  std::vector<double> attack_harmonics;  // empty: the onset has the steady timbre
  int attack_cycles = 0;
  double attack_noise = 0.0;  // noise burst at the start of the onset
};
Instrument make_steady(const std::string& name, const SteadyRecipe& recipe, Rng& rng);

// Two-operator FM: carrier and modulator at whole multiples of the fundamental, the index
// falling from index_start to index_end over `attack_cycles`, then held in the loop.
struct FmRecipe {
  int period = 64;
  int carrier = 1;
  int modulator = 1;
  double index_start = 4.0;
  double index_end = 0.5;
  int attack_cycles = 64;
  int loop_cycles = 2;
  double amp_decay_cycles = 0.0;  // > 0: amplitude falls by e every so many cycles
  int pitch_harmonic = 1;         // harmonic heard as the note's pitch
};
Instrument make_fm(const std::string& name, const FmRecipe& recipe);

// A struck sound (bars, tines, pans, bells) from partials that each decay at their own rate:
// `ratio` times the fundamental, starting at `amp`, falling by e every `decay_s` seconds
// (at note 60). The sample runs `seconds`, then loops `loop_cycles` of the fundamental:
// partials at whole ratios keep their phase across the loop and hold the level they have
// reached (the volume envelope ends the note); the others fade out before the loop.
// `drive` > 0 saturates the sum (a tine's bark), `click` adds a 3 ms noise tick.
struct StruckPartial {
  double ratio;
  double amp;
  double decay_s;
};
struct StruckRecipe {
  int period = 64;
  std::vector<StruckPartial> partials;
  double seconds = 1.0;
  int loop_cycles = 8;
  double drive = 0.0;
  double click = 0.0;
};
Instrument make_struck(const std::string& name, const StruckRecipe& recipe, Rng& rng);

// A plucked string (Karplus-Strong: a noise burst circulating in a delay line through a
// damping filter) with the pluck's place on the string:
// `position` 0..0.5 of the length from the bridge (near the bridge: thin and bright; the
// middle: round, with the even harmonics gone) and a low-passed burst for `brightness`.
// `damping` is the loss filter's weight on the previous frame, 1/2, 1/4 or 1/8: 1/2 (the
// classic average) takes the upper harmonics away within a tenth of a second, as gut and
// nylon do; 1/8 lets them ring, as wire does. A cycle lasts period + damping frames. The
// tail loops whole cycles, at least 512 frames.
Instrument make_string(const std::string& name, int period, double seconds, double brightness,
                       double decay, double position, double damping, Rng& rng);

// A baked room: a small Schroeder reverberator (four combs, two all-passes) run over the
// sound and `extra_s` seconds past its end, mixed in at `mix`. For sounds that end by
// themselves; the result does not loop.
void add_room(Instrument& ins, double mix, double extra_s);

// Useful harmonic recipes.
std::vector<double> saw_harmonics(int count, double rolloff = 1.0);
std::vector<double> square_harmonics(int count, double rolloff = 1.0);
std::vector<double> pulse_harmonics(int count, double duty);
std::vector<double> triangle_harmonics(int count);

// Scales data to the given peak (fraction of full scale), in place.
void normalize(std::vector<double>& v, double peak);
std::vector<int16_t> to_pcm(const std::vector<double>& v);

// The end of every synthesised sample: `frames` scaled in place so that their peak sits at
// 95 % of full scale, as the 16-bit data of an instrument named `name` that plays them at
// `rate_at_c5` frames a second for middle C; without a loop, or looping the frames from
// `loop_begin` up to `loop_end`.
Instrument sampled_instrument(const std::string& name, std::vector<double>& frames,
                              double rate_at_c5);
Instrument looped_instrument(const std::string& name, std::vector<double>& frames,
                             uint32_t loop_begin, uint32_t loop_end, double rate_at_c5);

}  // namespace tunegen
