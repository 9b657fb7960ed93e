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
    int period = 64;                        // frames per fundamental cycle
    int loop_cycles = 1;                    // cycles of the centre voice in the loop
    std::vector<double> harmonics;          // amplitude of harmonic 1, 2, ...
    std::vector<double> attack_harmonics;   // empty: no attack segment
    int attack_cycles = 0;
    // Extra cycles per loop of each voice: the detune. One cycle more in a loop of L cycles
    // is 1731 / L cents sharp, so loops of 128 cycles give a chorus of about 13 cents.
    std::vector<int> voice_offsets = {0};
    double noise_attack = 0.0;              // breath/chiff: noise level at the start of the attack
    // Movement inside the loop: the harmonics morph to `sweep_harmonics` and back
    // `sweep_cycles` times per loop (a filter or pulse-width sweep baked into the sample;
    // whole sweeps per loop, so the loop stays seamless). Empty: a static timbre.
    std::vector<double> sweep_harmonics;
    int sweep_cycles = 1;
    // Breath or bow noise through the loop, low-passed, relative to the tone.
    double breath = 0.0;
};

Instrument make_tone(const std::string& name, const ToneRecipe& recipe, Rng& rng);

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
    double amp_decay_cycles = 0.0;          // > 0: amplitude falls by e every so many cycles
    int pitch_harmonic = 1;                 // harmonic heard as the note's pitch
};
Instrument make_fm(const std::string& name, const FmRecipe& recipe);

// Karplus-Strong plucked string: a noise burst circulating in a delay line with a
// damping average. `brightness` 0..1 sets the burst's colour, `decay` per-cycle loss.
Instrument make_pluck(const std::string& name, int period, double seconds, double brightness, double decay, Rng& rng);

enum class Drum { kick, snare, clap, hat_closed, hat_open, crash, ride, tom, shaker, rim, noise_sweep };
// Drums; `tone` shifts the character (kick depth, snare body), 0..1. `looped_tail` keeps
// the sample short and loops its tail for long cymbals (needs a volume envelope to end).
// `airy` records cymbals at twice DRUM_RATE for their top octave (formats whose note 60
// can play that fast: not ProTracker).
Instrument make_drum(const std::string& name, Drum kind, double tone, bool looped_tail, bool airy, Rng& rng);

// A kit's own character, as factors on the basic drum (1 = the basic drum): `pitch` scales
// the body's frequencies, `decay` the body's ring and with it the sample's length, `drive`
// the saturation, `click` the attack transient, `noise` the snare's wires against its body.
struct DrumShape {
    double pitch = 1.0;
    double decay = 1.0;
    double drive = 1.0;
    double click = 1.0;
    double noise = 1.0;
};
Instrument make_drum(const std::string& name, Drum kind, double tone, bool looped_tail, bool airy, Rng& rng,
                     const DrumShape& shape);

// Useful harmonic recipes.
std::vector<double> saw_harmonics(int count, double rolloff = 1.0);
std::vector<double> square_harmonics(int count, double rolloff = 1.0);
std::vector<double> pulse_harmonics(int count, double duty);
std::vector<double> triangle_harmonics(int count);

// Scales data to the given peak (fraction of full scale), in place.
void normalize(std::vector<double>& v, double peak);
std::vector<int16_t> to_pcm(const std::vector<double>& v);

}  // namespace tunegen
