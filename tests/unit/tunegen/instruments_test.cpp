// The synth's sounds and kit drums by name (instruments.h): every one sounds, keeps its loop
// inside its data, has the sample width each format promises, and every held sound holds a
// note without a throb (warble.h: the 3-8 Hz level swing of a held C-5 under 3 dB).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "instruments.h"
#include "synth.h"
#include "warble.h"

namespace {

using tunegen::Format;
using tunegen::Instrument;

const Format FORMATS[] = {Format::it, Format::xm, Format::mod};

const char* format_name(Format f) {
  return f == Format::it ? "it" : f == Format::xm ? "xm" : "mod";
}

// The sample as a held note 60 plays it: the data at its own rate, the loop repeated.
std::vector<float> held(const Instrument& ins, double seconds) {
  std::vector<float> out;
  const size_t frames = size_t(seconds * ins.rate_at_c5);
  size_t pos = 0;
  while (out.size() < frames) {
    if (ins.loop && pos >= ins.loop_end) pos = ins.loop_begin;
    if (pos >= ins.data.size()) break;
    out.push_back(float(ins.data[pos++] / 32768.0));
  }
  return out;
}

double rms_db(const std::vector<float>& v, size_t from, size_t to) {
  double sum = 0;
  to = std::min(to, v.size());
  for (size_t i = from; i < to; ++i) sum += double(v[i]) * double(v[i]);
  return to > from ? 10.0 * std::log10(std::max(sum / double(to - from), 1e-12)) : -120.0;
}

// What every sample must be, whatever it is: sound in its first half second, a loop within
// the data, the width the format stores, and ProTracker's limits.
void expect_well_formed(const Instrument& ins, Format f, bool wide_outside_mod,
                        const std::string& what) {
  SCOPED_TRACE(what + " (" + format_name(f) + ")");
  ASSERT_FALSE(ins.data.empty());
  EXPECT_GT(ins.rate_at_c5, 1000.0);
  const std::vector<float> v = held(ins, 0.5);
  EXPECT_GT(rms_db(v, 0, v.size()), -40.0) << "silent";
  if (ins.loop) {
    EXPECT_LT(ins.loop_begin, ins.loop_end);
    EXPECT_LE(ins.loop_end, ins.data.size());
  }
  if (f == Format::mod) {
    EXPECT_FALSE(ins.sixteen_bit);
    EXPECT_LE(ins.data.size(), 2u * 65535u);
    if (ins.loop) {
      EXPECT_EQ(ins.loop_begin % 2, 0u);
      EXPECT_EQ(ins.loop_end % 2, 0u);
    }
  } else {
    EXPECT_EQ(ins.sixteen_bit, wide_outside_mod);
  }
}

TEST(Instruments, EverySoundIsWellFormedInEveryFormat) {
  for (Format f : FORMATS) {
    for (const std::string& name : tunegen::sound_names()) {
      tunegen::Rng rng(11);
      const Instrument ins = tunegen::make_instrument(name, tunegen::SoundParams{}, f, rng);
      expect_well_formed(ins, f, true, name);
      // Struck sounds loop a held tail; no loop is shorter than 512 frames (a short
      // loop buzzes when a low note plays it slowly).
      if (ins.loop) {
        EXPECT_GE(ins.loop_end - ins.loop_begin, 512u) << name << " " << format_name(f);
      }
    }
  }
}

// The ends of every parameter's range (IT: the format with all of them).
TEST(Instruments, EverySoundIsWellFormedAtItsParametersEnds) {
  tunegen::SoundParams dark, bright;
  dark.bright = 0.0;
  dark.detune = 0.0;
  dark.room = 1.0;
  bright.bright = 1.0;
  bright.detune = 30.0;
  for (const std::string& name : tunegen::sound_names()) {
    for (const tunegen::SoundParams& p : {dark, bright}) {
      tunegen::Rng rng(11);
      const Instrument ins = tunegen::make_instrument(name, p, Format::it, rng);
      expect_well_formed(ins, Format::it, true, name + (p.bright > 0.5 ? " bright" : " dark"));
    }
  }
}

TEST(Instruments, EveryDrumIsWellFormedInEveryFormat) {
  // Cymbals, shakers, claps and noise are noise to the end and stay 8-bit; bodies are 16.
  const std::set<std::string> eight_bit = {"clap",   "hat_closed",  "hat_open",   "crash", "ride",
                                           "shaker", "noise_sweep", "tambourine", "noise"};
  // The basic drum, and kits far to either side.
  tunegen::DrumParams low, high;
  low.pitch = 0.5, low.decay = 0.3, low.drive = 0.0, low.click = 0.0, low.noise = 0.3,
  low.tone = 0.0;
  high.pitch = 2.0, high.decay = 3.0, high.drive = 3.0, high.click = 3.0, high.noise = 3.0,
  high.tone = 1.0;
  for (Format f : FORMATS) {
    for (const std::string& kind : tunegen::drum_kinds()) {
      for (const tunegen::DrumParams& p : {tunegen::DrumParams{}, low, high}) {
        tunegen::Rng rng(5);
        const Instrument ins = tunegen::make_kit_drum(kind, p, f, rng);
        expect_well_formed(ins, f, !eight_bit.count(kind),
                           kind + " pitch " + std::to_string(p.pitch));
      }
    }
  }
}

// A kit's factors reach every drum: a longer decay gives a longer sample, a higher pitch a
// different one.
TEST(Instruments, KitFactorsShapeEveryDrum) {
  for (const std::string& kind : tunegen::drum_kinds()) {
    SCOPED_TRACE(kind);
    tunegen::DrumParams base, longer, higher;
    longer.decay = 2.0;
    higher.pitch = 1.5;
    tunegen::Rng r1(3), r2(3), r3(3);
    const Instrument a = tunegen::make_kit_drum(kind, base, Format::it, r1);
    const Instrument b = tunegen::make_kit_drum(kind, longer, Format::it, r2);
    const Instrument c = tunegen::make_kit_drum(kind, higher, Format::it, r3);
    if (kind != "crash" && kind != "ride") {  // looped tails keep their size
      EXPECT_GT(b.data.size(), a.data.size());
    }
    EXPECT_NE(a.data, c.data);
  }
}

// The names the score format promises (a score may name any of them).
TEST(Instruments, OffersEveryNameScoresMayUse) {
  const std::vector<std::string> sounds = {
      "chip_square", "chip_pulse",  "chip_triangle", "saw_lead",     "soft_lead",    "flute",
      "brass",       "strings",     "supersaw_pad",  "warm_pad",     "choir",        "organ",
      "epiano",      "bell",        "marimba",       "music_box",    "pluck_guitar", "pluck_koto",
      "pizz",        "saw_bass",    "square_bass",   "sub_bass",     "acid_bass",    "fm_bass",
      "accordion",   "vibes",       "clarinet",      "upright_bass", "nylon_guitar", "harp",
      "glock",       "steel_drum",  "rhodes",        "synth_brass",  "sine_bass",    "whistle",
      "kalimba",     "harpsichord", "celesta",       "bandoneon"};
  const std::vector<std::string> drums = {
      "kick",   "snare", "clap",        "hat_closed", "hat_open",   "crash", "ride",      "tom",
      "shaker", "rim",   "noise_sweep", "cowbell",    "tambourine", "conga", "woodblock", "brush"};
  const auto& have_sounds = tunegen::sound_names();
  const auto& have_drums = tunegen::drum_kinds();
  for (const std::string& s : sounds)
    EXPECT_NE(std::find(have_sounds.begin(), have_sounds.end(), s), have_sounds.end()) << s;
  for (const std::string& d : drums)
    EXPECT_NE(std::find(have_drums.begin(), have_drums.end(), d), have_drums.end()) << d;

  tunegen::Rng rng(1);
  try {
    tunegen::make_instrument("kazoo", tunegen::SoundParams{}, Format::it, rng);
    ADD_FAILURE() << "an unknown sound was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("kazoo"), std::string::npos);
  }
  EXPECT_THROW(tunegen::make_kit_drum("gong", tunegen::DrumParams{}, Format::it, rng),
               std::invalid_argument);
}

// The sounds that hold a note while the key is down. Their loops are steady: the level of a
// held note swings under 3 dB at 3-8 Hz, at C-5 and an octave up (where a loop's beating
// runs twice as fast), with the sound's own chorus and with the widest a score may ask.
TEST(Instruments, HeldNotesDoNotThrob) {
  const char* held_sounds[] = {
      "chip_square", "chip_pulse", "chip_triangle", "saw_lead",    "soft_lead", "flute",
      "clarinet",    "whistle",    "brass",         "synth_brass", "strings",   "supersaw_pad",
      "warm_pad",    "choir",      "organ",         "accordion",   "bandoneon", "saw_bass",
      "square_bass", "sub_bass",   "sine_bass",     "acid_bass",   "fm_bass"};
  for (const char* name : held_sounds) {
    for (double detune : {-1.0, 30.0}) {
      tunegen::SoundParams p;
      p.detune = detune;
      tunegen::Rng rng(7);
      const Instrument ins = tunegen::make_instrument(name, p, Format::it, rng);
      SCOPED_TRACE(std::string(name) + " detune " + std::to_string(detune));
      ASSERT_TRUE(ins.loop);
      EXPECT_GE(ins.loop_end - ins.loop_begin, 256u);
      const std::vector<float> note = held(ins, 6.0);
      const std::vector<float> steady(note.begin() + std::ptrdiff_t(0.5 * ins.rate_at_c5),
                                      note.end());
      EXPECT_LT(tunegen::warble_db(steady, ins.rate_at_c5), 3.0) << "at C-5";
      EXPECT_LT(tunegen::warble_db(steady, 2.0 * ins.rate_at_c5), 3.0) << "at C-6";
    }
  }
}

// The measure itself: a timbre sweep baked into a short loop, as the old pads had it, throbs
// well over the limit, and the same tone without the sweep does not.
TEST(Instruments, WarbleMeasureCatchesASweptLoop) {
  tunegen::ToneRecipe t;
  t.period = 32;
  t.loop_cycles = 128;
  t.harmonics = tunegen::saw_harmonics(15, 1.2);
  t.voice_offsets = {0, 1, -1, 2, -2};
  tunegen::Rng r1(2);
  const Instrument plain_sweep = [&] {
    tunegen::ToneRecipe s = t;
    s.sweep_harmonics = tunegen::saw_harmonics(15, 1.8);
    return tunegen::make_tone("swept", s, r1);
  }();
  const std::vector<float> swept = held(plain_sweep, 6.0);
  EXPECT_GT(tunegen::warble_db(swept, plain_sweep.rate_at_c5 * 2.0), 5.0);

  tunegen::ToneRecipe still = t;
  still.voice_offsets = {0};
  tunegen::Rng r2(2);
  const Instrument steady = tunegen::make_tone("still", still, r2);
  EXPECT_LT(tunegen::warble_db(held(steady, 6.0), steady.rate_at_c5), 0.5);
}

// The same seed gives the same samples (the tunes regenerate byte for byte).
TEST(Instruments, SameSeedSameSamples) {
  for (const std::string& name :
       {std::string("strings"), std::string("harp"), std::string("glock")}) {
    tunegen::Rng a(9), b(9);
    tunegen::SoundParams p;
    p.room = 0.4;
    EXPECT_EQ(tunegen::make_instrument(name, p, Format::xm, a).data,
              tunegen::make_instrument(name, p, Format::xm, b).data)
        << name;
  }
}

}  // namespace
