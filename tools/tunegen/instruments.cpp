// The synth's sounds by name: what a score's `inst` and `drum` lines ask for. Each sound is a
// recipe over the generators of synth.h, with the volume envelope that suits it (the score
// compiler replaces the envelope when the score gives one).
//
// Envelope positions are ticks; a tick lasts 2.5 / tempo seconds at every speed, so the
// default envelopes follow the tune's tempo a little, as a player's phrasing would.
#include "instruments.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

#include "synth.h"

namespace tunegen {
namespace {

// Attack to full level, decay to `level`, held while the key is down, released to silence.
Envelope sustain_env(int attack, int decay, int level, int release) {
  Envelope e;
  e.points = {{0, attack > 0 ? 0 : 64},
              {std::max(attack, 1), 64},
              {std::max(attack, 1) + decay, level},
              {std::max(attack, 1) + decay + release, 0}};
  e.sustain = 2;
  return e;
}

// A struck or plucked note: falls to `level1` by tick t1, to silence by t2.
Envelope decay_env(int t1, int level1, int t2) {
  Envelope e;
  e.points = {{0, 64}, {t1, level1}, {t2, 0}};
  return e;
}

// Brightness tilts a harmonic recipe: 0.5 leaves it, 1 lifts harmonic k by k^0.5, 0 lowers
// it by as much.
std::vector<double> tilt(std::vector<double> h, double bright) {
  const double e = (std::clamp(bright, 0.0, 1.0) - 0.5);
  for (size_t k = 0; k < h.size(); ++k) h[k] *= std::pow(double(k + 1), e);
  return h;
}

// Harmonics k = 1..count with amplitude 1 / k^rolloff up to `knee`, falling as 1 / k^steep
// after it: a resonance that keeps the low harmonics even (brass, reeds).
std::vector<double> knee_harmonics(int count, double rolloff, int knee, double steep) {
  std::vector<double> h;
  for (int k = 1; k <= count; ++k) {
    const double below = 1.0 / std::pow(double(k), rolloff);
    h.push_back(k <= knee ? below : below * std::pow(double(knee) / double(k), steep - rolloff));
  }
  return h;
}

struct Ctx {
  const SoundParams& params;
  Format format;
  Rng& rng;
  bool mod() const { return format == Format::mod; }
  double bright() const { return std::clamp(params.bright, 0.0, 1.0); }
  // The chorus width: the score's detune, or the sound's own.
  double detune(double own) const {
    return params.detune >= 0 ? std::clamp(params.detune, 0.0, 30.0) : own;
  }
  // Struck and plucked sounds: 64 frames a cycle; ProTracker's three octaves of notes
  // prefer 32.
  int period() const { return mod() ? 32 : 64; }
};

using Builder = std::function<Instrument(Ctx&)>;

enum class Kind {
  held,    // sustains while the key is down: a steady loop
  struck,  // rings on and dies away: IT lets it ring under the next note
};

struct SoundDef {
  const char* name;
  Kind kind;
  Builder build;
};

// Loops of held sounds: 7168 frames (0.86 s at note 60 for a 32-frame period) where the
// sound has an ensemble or noise to spread out; 512 frames for a single steady voice, whose
// waveform repeats every cycle anyway.
constexpr int LONG_LOOP_FRAMES = 7168;
constexpr int SHORT_LOOP_FRAMES = 512;
// Struck sounds hold their tail in a loop of 512 frames: short loops buzz when a low note
// plays them slowly.
constexpr int STRUCK_LOOP_FRAMES = 512;

Instrument steady(Ctx& c, SteadyRecipe r, double own_spread) {
  r.harmonics = tilt(r.harmonics, c.bright());
  if (!r.attack_harmonics.empty()) r.attack_harmonics = tilt(r.attack_harmonics, c.bright());
  r.spread_cents = c.detune(own_spread);
  const bool ensemble = r.spread_cents > 0.0 || r.noise > 0.0;
  r.loop_cycles = (ensemble ? LONG_LOOP_FRAMES : SHORT_LOOP_FRAMES) / r.period;
  return make_steady("", r, c.rng);
}

const std::vector<SoundDef>& sound_table() {
  static const std::vector<SoundDef> table = {
      // --- chip voices: one steady waveform, as the sound chips made them -------------
      {"chip_square", Kind::held,
       [](Ctx& c) {
         SteadyRecipe r;
         r.harmonics = square_harmonics(15);
         Instrument ins = steady(c, r, 0);
         ins.vol_env = decay_env(6, 48, 240);
         ins.vol_env.sustain = 1;
         // The chip blip: each note starts an octave up for a tick or two (IT only).
         ins.pitch_env.points = {{0, 24}, {2, 0}};
         return ins;
       }},
      {"chip_pulse", Kind::held,
       [](Ctx& c) {
         // A narrow pulse (each tune its own width); no width sweep in the loop.
         SteadyRecipe r;
         r.harmonics = pulse_harmonics(15, 0.12 + 0.14 * c.rng.uniform());
         Instrument ins = steady(c, r, 0);
         ins.vol_env = sustain_env(0, 12, 44, 24);
         return ins;
       }},
      {"chip_triangle", Kind::held,
       [](Ctx& c) {
         SteadyRecipe r;
         r.harmonics = triangle_harmonics(15);
         Instrument ins = steady(c, r, 0);
         ins.vol_env = sustain_env(0, 6, 56, 12);
         return ins;
       }},
      // --- leads ------------------------------------------------------------------------
      {"saw_lead", Kind::held,
       [](Ctx& c) {
         // Two saws a few cents apart (spread as an ensemble); the onset is brighter.
         SteadyRecipe r;
         r.harmonics = saw_harmonics(15, 1.0 + 0.25 * c.rng.uniform());
         r.attack_harmonics = saw_harmonics(15, 0.8);
         r.attack_cycles = 12;
         Instrument ins = steady(c, r, 7);
         ins.vol_env = sustain_env(2, 18, 48, 30);
         return ins;
       }},
      {"soft_lead", Kind::held,
       [](Ctx& c) {
         SteadyRecipe r;
         r.harmonics = {1.0, 0.3, 0.14, 0.06, 0.03};
         r.attack_harmonics = {1.0, 0.5, 0.3, 0.15, 0.08};
         r.attack_cycles = 16;
         r.noise = 0.02;
         r.noise_low = 1;
         r.noise_high = 6;
         Instrument ins = steady(c, r, 3);
         ins.vol_env = sustain_env(6, 20, 50, 36);
         return ins;
       }},
      {"flute", Kind::held,
       [](Ctx& c) {
         // Breath through the whole note and a chiff at its start.
         SteadyRecipe r;
         r.harmonics = {1.0, 0.35, 0.1, 0.05, 0.02};
         r.noise = 0.06;
         r.noise_low = 1;
         r.noise_high = 10;
         r.attack_harmonics = {0.7, 0.5, 0.4, 0.25, 0.15};
         r.attack_cycles = 24;
         r.attack_noise = 0.5;
         Instrument ins = steady(c, r, 0);
         ins.vol_env = sustain_env(8, 12, 54, 30);
         return ins;
       }},
      {"clarinet", Kind::held,
       [](Ctx& c) {
         // A cylindrical bore: odd harmonics, the even ones all but gone; reed noise.
         SteadyRecipe r;
         r.harmonics = {1.0, 0.04, 0.6, 0.03, 0.38, 0.03, 0.22, 0.02, 0.14, 0.02, 0.08, 0.01, 0.05};
         r.noise = 0.025;
         r.noise_low = 2;
         r.noise_high = 12;
         r.attack_harmonics = {1.0, 0.0, 0.3, 0.0, 0.1};
         r.attack_cycles = 16;
         r.attack_noise = 0.2;
         Instrument ins = steady(c, r, 0);
         ins.vol_env = sustain_env(5, 16, 54, 24);
         return ins;
       }},
      {"whistle", Kind::held,
       [](Ctx& c) {
         // Almost a sine, in a band of breath around it.
         SteadyRecipe r;
         r.harmonics = {1.0, 0.04, 0.015};
         r.noise = 0.08;
         r.noise_low = 0.8;
         r.noise_high = 2.5;
         r.attack_cycles = 12;
         r.attack_noise = 0.3;
         Instrument ins = steady(c, r, 0);
         ins.vol_env = sustain_env(6, 16, 52, 24);
         return ins;
       }},
      {"brass", Kind::held,
       [](Ctx& c) {
         // Even up to the bell's resonance, steep above; the onset opens from dark.
         SteadyRecipe r;
         r.harmonics = knee_harmonics(15, 0.6, 5, 1.9);
         r.attack_harmonics = saw_harmonics(15, 2.2);
         r.attack_cycles = 40;
         r.noise = 0.01;
         r.noise_low = 2;
         r.noise_high = 12;
         r.steady_low = 5;  // the strong harmonics below the knee
         Instrument ins = steady(c, r, 5);
         ins.vol_env = sustain_env(4, 16, 52, 24);
         // Players scoop up into the note: a semitone and a half below, rising (IT only).
         ins.pitch_env.points = {{0, -3}, {5, 0}};
         return ins;
       }},
      {"synth_brass", Kind::held,
       [](Ctx& c) {
         // Analogue brass: detuned saws whose filter opens at the note's start.
         SteadyRecipe r;
         r.harmonics = saw_harmonics(15, 1.05);
         r.attack_harmonics = saw_harmonics(15, 2.4);
         r.attack_cycles = 20;
         Instrument ins = steady(c, r, 10);
         ins.vol_env = sustain_env(3, 20, 50, 26);
         return ins;
       }},
      // --- pads and sections ------------------------------------------------------------
      {"strings", Kind::held,
       [](Ctx& c) {
         // A section: players spread over some 14 cents, with the bows' noise. The
         // fundamental sits under the next harmonics, as the instruments' bodies have it
         // (a low part stays clear of boom).
         SteadyRecipe r;
         r.harmonics = saw_harmonics(15, 1.3);
         r.harmonics[0] *= 0.6;
         r.harmonics[1] *= 0.85;
         r.noise = 0.015;
         r.noise_low = 3;
         r.noise_high = 15;
         Instrument ins = steady(c, r, 14);
         ins.vol_env = sustain_env(30, 10, 58, 40);
         ins.nna_fade = true;
         return ins;
       }},
      {"supersaw_pad", Kind::held,
       [](Ctx& c) {
         SteadyRecipe r;
         r.harmonics = saw_harmonics(15, 1.15);
         Instrument ins = steady(c, r, 22);
         ins.vol_env = sustain_env(24, 20, 52, 60);
         if (c.format == Format::it) {
           // The pad's filter opens slowly while the note is held, once per note.
           ins.filter_cutoff = 90;
           ins.filter_resonance = 40;
           ins.pitch_env.points = {{0, -20}, {96, 16}};
           ins.pitch_env_is_filter = true;
         }
         return ins;
       }},
      {"warm_pad", Kind::held,
       [](Ctx& c) {
         SteadyRecipe r;
         r.harmonics = {1.0, 0.5, 0.3, 0.2, 0.1, 0.06, 0.04};
         Instrument ins = steady(c, r, 11);
         ins.vol_env = sustain_env(40, 20, 56, 80);
         return ins;
       }},
      {"choir", Kind::held,
       [](Ctx& c) {
         // "Ah": the harmonics near the formants (about 700 Hz and 1.2 kHz at middle C)
         // strong; breath through the voices.
         SteadyRecipe r;
         r.harmonics = {0.7, 1.0, 0.8, 0.3, 0.15, 0.1, 0.12, 0.25, 0.3, 0.15, 0.05};
         r.noise = 0.015;
         r.noise_low = 4;
         r.noise_high = 14;
         r.steady_low = 4;
         Instrument ins = steady(c, r, 12);
         ins.vol_env = sustain_env(36, 20, 56, 70);
         return ins;
       }},
      {"organ", Kind::held,
       [](Ctx& c) {
         // Drawbars 16' 8' 5 1/3' 4' 2 2/3' 2': steady tonewheels and a key click. The
         // rotating speaker is the tracker's vibrato, in time.
         SteadyRecipe r;
         r.harmonics = {1.0, 0.8, 0.5, 0.45, 0.0, 0.35, 0.0, 0.3};
         r.attack_cycles = 2;
         r.attack_noise = 0.3;
         Instrument ins = steady(c, r, 0);
         ins.vol_env = sustain_env(2, 4, 60, 12);
         return ins;
       }},
      {"accordion", Kind::held,
       [](Ctx& c) {
         // Reeds a little apart and their buzz.
         SteadyRecipe r;
         r.harmonics = pulse_harmonics(15, 0.3);
         r.noise = 0.015;
         r.noise_low = 3;
         r.noise_high = 14;
         Instrument ins = steady(c, r, 4);
         ins.vol_env = sustain_env(6, 8, 56, 18);
         return ins;
       }},
      {"bandoneon", Kind::held,
       [](Ctx& c) {
         // Two reeds an octave apart (the even harmonics lifted), dark and breathy,
         // with the bellows' push at the start.
         SteadyRecipe r;
         r.harmonics = pulse_harmonics(15, 0.22);
         for (size_t k = 1; k < r.harmonics.size(); k += 2) r.harmonics[k] *= 1.6;
         r.harmonics = tilt(r.harmonics, 0.3);
         r.noise = 0.02;
         r.noise_low = 2;
         r.noise_high = 12;
         r.attack_harmonics = tilt(r.harmonics, 0.1);
         r.attack_cycles = 24;
         r.attack_noise = 0.15;
         Instrument ins = steady(c, r, 3);
         ins.vol_env = sustain_env(10, 12, 54, 24);
         return ins;
       }},
      // --- keys, mallets, bells: struck, dying away ----------------------------------------
      {"epiano", Kind::struck,
       [](Ctx& c) {
         FmRecipe f;
         f.period = c.period();
         f.carrier = 1;
         f.modulator = 1;
         f.index_start = (1.8 + 0.8 * c.rng.uniform()) * (0.5 + c.bright());
         f.index_end = 0.25;
         f.attack_cycles = 90;
         f.loop_cycles = STRUCK_LOOP_FRAMES / f.period;
         Instrument ins = make_fm("", f);
         ins.vol_env = decay_env(40, 30, 260);
         return ins;
       }},
      {"rhodes", Kind::struck,
       [](Ctx& c) {
         // A tine and its tone bar: a round fundamental, the tine's inharmonic ping at the
         // strike, and the bark of a pickup driven hard (more with brightness).
         StruckRecipe r;
         r.period = c.period();
         r.partials = {{1, 1.0, 1.6},
                       {2, 0.3, 0.7},
                       {3, 0.08, 0.4},
                       {7.1, 0.12 + 0.2 * c.bright(), 0.03},
                       {13.3, 0.05, 0.012}};
         r.seconds = 0.45;
         r.loop_cycles = STRUCK_LOOP_FRAMES / r.period;
         r.drive = 0.15 + 0.5 * c.bright();
         Instrument ins = make_struck("", r, c.rng);
         ins.vol_env = decay_env(50, 34, 320);
         return ins;
       }},
      {"vibes", Kind::struck,
       [](Ctx& c) {
         FmRecipe f;
         f.period = c.period();
         f.carrier = 1;
         f.modulator = 4;
         f.index_start = 1.5 * (0.5 + c.bright());
         f.index_end = 0.05;
         f.attack_cycles = 60;
         f.loop_cycles = STRUCK_LOOP_FRAMES / f.period;
         Instrument ins = make_fm("", f);
         ins.vol_env = decay_env(30, 28, 200);
         return ins;
       }},
      {"bell", Kind::struck,
       [](Ctx& c) {
         FmRecipe f;
         f.period = c.period();
         f.carrier = 2;
         f.modulator = 7;
         f.index_start = 3.0 * (0.5 + c.bright());
         f.index_end = 0.3;
         f.attack_cycles = 120;
         f.loop_cycles = STRUCK_LOOP_FRAMES / f.period;
         f.pitch_harmonic = 2;
         Instrument ins = make_fm("", f);
         ins.vol_env = decay_env(24, 26, 300);
         return ins;
       }},
      {"music_box", Kind::struck,
       [](Ctx& c) {
         FmRecipe f;
         f.period = 32;
         f.carrier = 2;
         f.modulator = 9;
         f.index_start = 1.2 * (0.5 + c.bright());
         f.index_end = 0.1;
         f.attack_cycles = 80;
         f.loop_cycles = STRUCK_LOOP_FRAMES / f.period;
         f.pitch_harmonic = 2;
         Instrument ins = make_fm("", f);
         ins.vol_env = decay_env(12, 20, 120);
         return ins;
       }},
      {"marimba", Kind::struck,
       [](Ctx& c) {
         FmRecipe f;
         f.period = c.period();
         f.carrier = 1;
         f.modulator = 4;
         f.index_start = 2.0 * (0.5 + c.bright());
         f.index_end = 0.0;
         f.attack_cycles = 40;
         f.loop_cycles = STRUCK_LOOP_FRAMES / f.period;
         f.amp_decay_cycles = 30.0;
         Instrument ins = make_fm("", f);
         ins.vol_env = decay_env(10, 16, 60);
         return ins;
       }},
      {"glock", Kind::struck,
       [](Ctx& c) {
         // A steel bar: the modes of a free bar (1, 2.76, 5.40, 8.93), the upper ones
         // short, and the mallet's tick.
         StruckRecipe r;
         r.period = 32;
         r.partials = {{1, 1.0, 1.4},
                       {2.756, 0.3 + 0.2 * c.bright(), 0.25},
                       {5.404, 0.12 + 0.1 * c.bright(), 0.08},
                       {8.933, 0.05, 0.04}};
         r.seconds = 0.9;
         r.loop_cycles = STRUCK_LOOP_FRAMES / r.period;
         r.click = 0.15 + 0.2 * c.bright();
         Instrument ins = make_struck("", r, c.rng);
         ins.vol_env = decay_env(40, 30, 300);
         return ins;
       }},
      {"celesta", Kind::struck,
       [](Ctx& c) {
         // Felt hammers on bars over resonators: sweeter and shorter than the glock.
         StruckRecipe r;
         r.period = 32;
         r.partials = {
             {1, 1.0, 1.0}, {2, 0.1, 0.5}, {4, 0.1 + 0.1 * c.bright(), 0.12}, {6.3, 0.05, 0.03}};
         r.seconds = 0.85;
         r.loop_cycles = STRUCK_LOOP_FRAMES / r.period;
         r.click = 0.08;
         Instrument ins = make_struck("", r, c.rng);
         ins.vol_env = decay_env(30, 24, 200);
         return ins;
       }},
      {"kalimba", Kind::struck,
       [](Ctx& c) {
         // A thumb on a tine: the fundamental, the tine's high inharmonic mode that
         // dies at once, and the box's knock.
         StruckRecipe r;
         r.period = c.period();
         r.partials = {{1, 1.0, 0.7},
                       {2, 0.06, 0.3},
                       {5.94, 0.25 + 0.2 * c.bright(), 0.045},
                       {11.8, 0.08, 0.015}};
         r.seconds = 0.45;
         r.loop_cycles = STRUCK_LOOP_FRAMES / r.period;
         r.click = 0.25;
         Instrument ins = make_struck("", r, c.rng);
         ins.vol_env = decay_env(30, 20, 160);
         return ins;
       }},
      {"steel_drum", Kind::struck,
       [](Ctx& c) {
         // A tuned pan: fundamental, a strong octave and twelfth (the note areas are
         // tuned to them), a little grit from the hammered steel.
         StruckRecipe r;
         r.period = c.period();
         r.partials = {{1, 1.0, 0.9},
                       {2, 0.6 + 0.2 * c.bright(), 0.5},
                       {3, 0.25, 0.3},
                       {4, 0.1, 0.15},
                       {5, 0.05, 0.08}};
         r.seconds = 0.45;
         r.loop_cycles = STRUCK_LOOP_FRAMES / r.period;
         r.drive = 0.25;
         r.click = 0.15;
         Instrument ins = make_struck("", r, c.rng);
         ins.vol_env = decay_env(36, 26, 220);
         return ins;
       }},
      // --- plucked strings -----------------------------------------------------------------
      {"pluck_guitar", Kind::struck,
       [](Ctx& c) {
         Instrument ins =
             make_string("", c.period(), 0.45, 0.3 + 0.4 * c.bright(), 0.996, 0.2, 0.5, c.rng);
         ins.vol_env = decay_env(60, 30, 300);
         return ins;
       }},
      {"nylon_guitar", Kind::struck,
       [](Ctx& c) {
         // Nylon strings plucked with the thumb's flesh: a soft burst, away from the
         // bridge, long ring.
         Instrument ins =
             make_string("", c.period(), 0.5, 0.15 + 0.3 * c.bright(), 0.997, 0.17, 0.5, c.rng);
         ins.vol_env = decay_env(70, 30, 360);
         return ins;
       }},
      {"harp", Kind::struck,
       [](Ctx& c) {
         // Plucked near the middle: round, the even harmonics thin.
         Instrument ins =
             make_string("", c.period(), 0.5, 0.3 + 0.35 * c.bright(), 0.998, 0.42, 0.25, c.rng);
         ins.vol_env = decay_env(80, 30, 400);
         return ins;
       }},
      {"harpsichord", Kind::struck,
       [](Ctx& c) {
         // A quill near the end of the string: bright and thin, every harmonic.
         Instrument ins =
             make_string("", c.period(), 0.5, 0.8 + 0.2 * c.bright(), 0.996, 0.11, 0.125, c.rng);
         ins.vol_env = decay_env(60, 28, 260);
         return ins;
       }},
      {"pluck_koto", Kind::struck,
       [](Ctx& c) {
         Instrument ins =
             make_string("", c.period(), 0.6, 0.6 + 0.4 * c.bright(), 0.997, 0.12, 0.25, c.rng);
         ins.vol_env = decay_env(40, 24, 240);
         return ins;
       }},
      {"pizz", Kind::struck,
       [](Ctx& c) {
         Instrument ins =
             make_string("", c.period(), 0.35, 0.2 + 0.4 * c.bright(), 0.985, 0.3, 0.5, c.rng);
         ins.vol_env = decay_env(12, 16, 60);
         return ins;
       }},
      {"upright_bass", Kind::struck,
       [](Ctx& c) {
         // A plucked double bass: a dark, round burst (plucked a third of the way up)
         // that rings a while, as an upright's strings do. It plays two octaves down,
         // where 48 frames a cycle still reach its 12th harmonic, and 0.45 s at note 60
         // last 1.8 s at C-3.
         Instrument ins = make_string("", c.mod() ? 32 : 48, 0.45, 0.15 + 0.3 * c.bright(), 0.993,
                                      0.33, 0.5, c.rng);
         ins.vol_env = decay_env(40, 34, 220);
         return ins;
       }},
      // --- basses --------------------------------------------------------------------------
      {"saw_bass", Kind::held,
       [](Ctx& c) {
         SteadyRecipe r;
         r.period = 64;
         r.harmonics = saw_harmonics(31, 1.0 + 0.3 * c.rng.uniform());
         Instrument ins = steady(c, r, 4);
         ins.vol_env = sustain_env(0, 16, 44, 8);
         return ins;
       }},
      {"square_bass", Kind::held,
       [](Ctx& c) {
         SteadyRecipe r;
         r.period = 64;
         r.harmonics = square_harmonics(20, 1.2);
         Instrument ins = steady(c, r, 0);
         ins.vol_env = sustain_env(0, 10, 48, 6);
         return ins;
       }},
      {"sub_bass", Kind::held,
       [](Ctx& c) {
         SteadyRecipe r;
         r.period = 64;
         r.harmonics = {1.0, 0.35, 0.12, 0.05};
         Instrument ins = steady(c, r, 0);
         ins.vol_env = sustain_env(0, 8, 56, 8);
         return ins;
       }},
      {"sine_bass", Kind::held,
       [](Ctx& c) {
         // A sine with a trace of the octave and twelfth, so small speakers still show
         // where it is.
         SteadyRecipe r;
         r.period = 64;
         r.harmonics = {1.0, 0.1, 0.03};
         Instrument ins = steady(c, r, 0);
         ins.vol_env = sustain_env(0, 10, 56, 10);
         return ins;
       }},
      {"acid_bass", Kind::held,
       [](Ctx& c) {
         SteadyRecipe r;
         r.period = 64;
         r.harmonics = saw_harmonics(31, 1.0);
         Instrument ins = steady(c, r, 0);
         ins.vol_env = sustain_env(0, 10, 50, 4);
         if (c.format == Format::it) {
           // The resonant filter opens at each note and closes over a beat: the squelch.
           ins.filter_cutoff = 70;
           ins.filter_resonance = 110;
           ins.pitch_env.points = {{0, 26}, {5, 6}, {24, -20}};
           ins.pitch_env_is_filter = true;
         }
         return ins;
       }},
      {"fm_bass", Kind::held,
       [](Ctx& c) {
         FmRecipe f;
         f.period = 64;
         f.carrier = 1;
         f.modulator = 1;
         f.index_start = 3.0 * (0.5 + c.bright());
         f.index_end = 0.8;
         f.attack_cycles = 30;
         f.loop_cycles = STRUCK_LOOP_FRAMES / f.period;
         Instrument ins = make_fm("", f);
         ins.vol_env = sustain_env(0, 24, 40, 10);
         return ins;
       }},
  };
  return table;
}

// What each format can hold: ProTracker has 8-bit samples of at most 65535 words, loop
// points on whole words, and no envelopes (the sample carries the sound's shape there).
// The others get 16 bits: a held or dying note shows 8-bit noise.
void fit_format(Instrument& ins, Format format) {
  if (format != Format::mod) {
    ins.sixteen_bit = true;
    return;
  }
  ins.sixteen_bit = false;
  ins.vol_env = Envelope{};
  ins.pitch_env = Envelope{};
  ins.pitch_env_is_filter = false;
  ins.filter_cutoff = ins.filter_resonance = -1;
  ins.fadeout = 0;
  ins.nna_fade = false;
  if (ins.data.size() > 2 * 65535) ins.data.resize(2 * 65535);
  if (ins.loop) {
    ins.loop_end = std::min<uint32_t>(ins.loop_end, uint32_t(ins.data.size())) & ~1u;
    ins.loop_begin &= ~1u;
    if (ins.loop_end < ins.loop_begin + 2) ins.loop = false;
  }
}

}  // namespace

const std::vector<std::string>& sound_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const SoundDef& d : sound_table()) v.push_back(d.name);
    return v;
  }();
  return names;
}

Instrument make_instrument(const std::string& sound, const SoundParams& params, Format format,
                           Rng& rng) {
  for (const SoundDef& d : sound_table()) {
    if (sound != d.name) continue;
    Ctx c{params, format, rng};
    Instrument ins = d.build(c);
    ins.name = sound;
    if (ins.vol_env.points.empty()) ins.vol_env = sustain_env(0, 4, 60, 10);
    ins.fadeout = 12;
    // Struck and plucked notes ring on under the next one and fade, as in a room
    // (Impulse Tracker plays the old note on a channel of its own).
    if (d.kind == Kind::struck && format == Format::it) ins.nna_fade = true;
    // A baked room where the sound dies away by itself (a held loop has no end to
    // ring out from).
    if (d.kind == Kind::struck && params.room > 0.0) {
      const double room = std::min(params.room, 1.0);
      add_room(ins, 0.15 + 0.45 * room, 0.1 + 0.3 * room);
    }
    fit_format(ins, format);
    return ins;
  }
  throw std::invalid_argument("unknown sound: " + sound);
}

}  // namespace tunegen
