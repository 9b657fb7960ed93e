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
    e.points = {{0, attack > 0 ? 0 : 64}, {std::max(attack, 1), 64}, {std::max(attack, 1) + decay, level},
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

struct Ctx {
    const SoundParams& params;
    Format format;
    Rng& rng;
    bool mod() const { return format == Format::mod; }
    // ProTracker's narrow pitch range prefers short periods.
    int period() const { return mod() ? 32 : 64; }
};

using Builder = std::function<Instrument(Ctx&)>;

struct SoundDef {
    const char* name;
    bool struck;  // rings on under the next note (IT new-note action: fade)
    Builder build;
};

Instrument tone(Ctx& c, ToneRecipe t) {
    t.harmonics = tilt(t.harmonics, c.params.bright);
    if (!t.sweep_harmonics.empty()) t.sweep_harmonics = tilt(t.sweep_harmonics, c.params.bright);
    return make_tone("", t, c.rng);
}

const std::vector<SoundDef>& sound_table() {
    static const std::vector<SoundDef> table = {
        {"chip_square", false, [](Ctx& c) {
             ToneRecipe t;
             t.period = 32; t.loop_cycles = 1; t.harmonics = square_harmonics(15);
             Instrument ins = tone(c, t);
             ins.vol_env = decay_env(6, 48, 240);
             ins.vol_env.sustain = 1;
             // The chip blip: each note starts an octave up for a tick or two (IT only).
             ins.pitch_env.points = {{0, 24}, {2, 0}};
             return ins;
         }},
        {"chip_pulse", false, [](Ctx& c) {
             const double duty = 0.12 + 0.14 * c.rng.uniform();
             ToneRecipe t;
             t.period = 32; t.loop_cycles = 64; t.harmonics = pulse_harmonics(15, duty);
             t.sweep_harmonics = pulse_harmonics(15, duty + 0.22); t.sweep_cycles = 1;
             Instrument ins = tone(c, t);
             ins.vol_env = sustain_env(0, 12, 44, 24);
             return ins;
         }},
        {"chip_triangle", false, [](Ctx& c) {
             ToneRecipe t;
             t.period = c.period(); t.loop_cycles = 1; t.harmonics = triangle_harmonics(15);
             Instrument ins = tone(c, t);
             ins.vol_env = sustain_env(0, 6, 56, 12);
             return ins;
         }},
        {"saw_lead", false, [](Ctx& c) {
             ToneRecipe t;
             t.period = 32; t.loop_cycles = 128; t.harmonics = saw_harmonics(15, 0.95 + 0.3 * c.rng.uniform());
             t.voice_offsets = {0, 1}; t.sweep_harmonics = saw_harmonics(15, 1.9);
             Instrument ins = tone(c, t);
             ins.vol_env = sustain_env(2, 18, 48, 30);
             return ins;
         }},
        {"soft_lead", false, [](Ctx& c) {
             ToneRecipe t;
             t.period = 32; t.loop_cycles = 64; t.harmonics = {1.0, 0.2, 0.1, 0.03, 0.02};
             t.sweep_harmonics = {1.0, 0.45, 0.26, 0.1, 0.06}; t.sweep_cycles = 2;
             Instrument ins = tone(c, t);
             ins.sixteen_bit = true;
             ins.vol_env = sustain_env(6, 20, 50, 36);
             return ins;
         }},
        {"flute", false, [](Ctx& c) {
             ToneRecipe t;
             t.period = 32; t.loop_cycles = 64; t.harmonics = {1.0, 0.25, 0.12, 0.03};
             t.sweep_harmonics = {1.0, 0.32, 0.08, 0.05}; t.sweep_cycles = 2; t.breath = 0.035;
             t.attack_cycles = 24; t.attack_harmonics = {0.6, 0.4, 0.3, 0.2, 0.1}; t.noise_attack = 0.35;
             Instrument ins = tone(c, t);
             ins.vol_env = sustain_env(8, 12, 54, 30);
             return ins;
         }},
        {"brass", false, [](Ctx& c) {
             ToneRecipe t;
             t.period = 32; t.loop_cycles = 128; t.harmonics = saw_harmonics(12, 1.3); t.voice_offsets = {0, 1, -1};
             t.sweep_harmonics = saw_harmonics(12, 1.6); t.breath = 0.015;
             t.attack_cycles = 48; t.attack_harmonics = saw_harmonics(4, 1.0);
             Instrument ins = tone(c, t);
             ins.vol_env = sustain_env(4, 16, 52, 24);
             ins.pitch_env.points = {{0, -3}, {5, 0}};
             return ins;
         }},
        {"strings", false, [](Ctx& c) {
             ToneRecipe t;
             t.period = 32; t.loop_cycles = 128; t.harmonics = saw_harmonics(14, 1.35); t.voice_offsets = {0, 1, -1, 2};
             t.sweep_harmonics = saw_harmonics(14, 1.75); t.breath = 0.01;
             Instrument ins = tone(c, t);
             ins.vol_env = sustain_env(30, 10, 58, 40);
             ins.nna_fade = true;
             return ins;
         }},
        {"supersaw_pad", false, [](Ctx& c) {
             ToneRecipe t;
             t.period = 32; t.loop_cycles = 128; t.harmonics = saw_harmonics(15, 1.2); t.voice_offsets = {0, 1, -1, 2, -2};
             t.sweep_harmonics = saw_harmonics(15, 1.8);
             Instrument ins = tone(c, t);
             ins.vol_env = sustain_env(24, 20, 52, 60);
             return ins;
         }},
        {"warm_pad", false, [](Ctx& c) {
             ToneRecipe t;
             t.period = 32; t.loop_cycles = 128; t.harmonics = {1.0, 0.5, 0.3, 0.2, 0.1, 0.06, 0.04}; t.voice_offsets = {0, 1, -1};
             t.sweep_harmonics = {1.0, 0.65, 0.22, 0.28, 0.05, 0.09, 0.02}; t.sweep_cycles = 2;
             Instrument ins = tone(c, t);
             ins.vol_env = sustain_env(40, 20, 56, 80);
             return ins;
         }},
        {"choir", false, [](Ctx& c) {
             ToneRecipe t;
             t.period = 32; t.loop_cycles = 96; t.voice_offsets = {0, 1, -1};
             t.harmonics = {0.7, 1.0, 0.8, 0.3, 0.15, 0.1, 0.12, 0.25, 0.3, 0.15, 0.05};
             t.sweep_harmonics = {1.0, 0.9, 0.35, 0.2, 0.3, 0.22, 0.08, 0.05, 0.1, 0.05, 0.02}; t.breath = 0.012;
             Instrument ins = tone(c, t);
             ins.vol_env = sustain_env(36, 20, 56, 70);
             ins.sixteen_bit = true;
             return ins;
         }},
        {"organ", false, [](Ctx& c) {
             ToneRecipe t;
             t.period = 32; t.loop_cycles = 64; t.harmonics = {1.0, 0.8, 0.5, 0.45, 0.0, 0.35, 0.0, 0.3};
             t.voice_offsets = {0, 1}; t.sweep_harmonics = {1.0, 0.7, 0.6, 0.3, 0.0, 0.5, 0.0, 0.45}; t.sweep_cycles = 4;
             Instrument ins = tone(c, t);
             ins.vol_env = sustain_env(2, 4, 60, 12);
             return ins;
         }},
        {"accordion", false, [](Ctx& c) {
             ToneRecipe t;
             t.period = 32; t.loop_cycles = 128; t.harmonics = pulse_harmonics(15, 0.3); t.voice_offsets = {0, 2};
             t.sweep_harmonics = pulse_harmonics(15, 0.38); t.sweep_cycles = 2; t.breath = 0.01;
             Instrument ins = tone(c, t);
             ins.vol_env = sustain_env(6, 8, 56, 18);
             return ins;
         }},
        {"epiano", true, [](Ctx& c) {
             FmRecipe f; f.period = c.period(); f.carrier = 1; f.modulator = 1;
             f.index_start = (1.8 + 0.8 * c.rng.uniform()) * (0.5 + c.params.bright); f.index_end = 0.25;
             f.attack_cycles = 90; f.loop_cycles = 2;
             Instrument ins = make_fm("", f);
             ins.vol_env = decay_env(40, 30, 260);
             return ins;
         }},
        {"vibes", true, [](Ctx& c) {
             FmRecipe f; f.period = c.period(); f.carrier = 1; f.modulator = 4; f.index_start = 1.5 * (0.5 + c.params.bright);
             f.index_end = 0.05; f.attack_cycles = 60; f.loop_cycles = 2;
             Instrument ins = make_fm("", f);
             ins.vol_env = decay_env(30, 28, 200);
             return ins;
         }},
        {"bell", true, [](Ctx& c) {
             FmRecipe f; f.period = c.period(); f.carrier = 2; f.modulator = 7; f.index_start = 3.0 * (0.5 + c.params.bright);
             f.index_end = 0.3; f.attack_cycles = 120; f.loop_cycles = 1; f.pitch_harmonic = 2;
             Instrument ins = make_fm("", f);
             ins.vol_env = decay_env(24, 26, 300);
             return ins;
         }},
        {"music_box", true, [](Ctx& c) {
             FmRecipe f; f.period = 32; f.carrier = 2; f.modulator = 9; f.index_start = 1.2 * (0.5 + c.params.bright);
             f.index_end = 0.1; f.attack_cycles = 80; f.loop_cycles = 1; f.pitch_harmonic = 2;
             Instrument ins = make_fm("", f);
             ins.vol_env = decay_env(12, 20, 120);
             return ins;
         }},
        {"marimba", true, [](Ctx& c) {
             FmRecipe f; f.period = c.period(); f.carrier = 1; f.modulator = 4; f.index_start = 2.0 * (0.5 + c.params.bright);
             f.index_end = 0.0; f.attack_cycles = 40; f.loop_cycles = 1; f.amp_decay_cycles = 30.0;
             Instrument ins = make_fm("", f);
             ins.vol_env = decay_env(10, 16, 60);
             return ins;
         }},
        {"fm_bass", false, [](Ctx& c) {
             FmRecipe f; f.period = 64; f.carrier = 1; f.modulator = 1; f.index_start = 3.0 * (0.5 + c.params.bright);
             f.index_end = 0.8; f.attack_cycles = 30; f.loop_cycles = 1;
             Instrument ins = make_fm("", f);
             ins.vol_env = sustain_env(0, 24, 40, 10);
             return ins;
         }},
        {"pluck_guitar", true, [](Ctx& c) {
             Instrument ins = make_pluck("", c.period(), 0.45, 0.3 + 0.4 * c.params.bright, 0.996, c.rng);
             ins.vol_env = decay_env(60, 30, 300);
             return ins;
         }},
        {"pluck_koto", true, [](Ctx& c) {
             Instrument ins = make_pluck("", c.period(), 1.0, 0.6 + 0.5 * c.params.bright, 0.997, c.rng);
             ins.vol_env = decay_env(40, 24, 240);
             return ins;
         }},
        {"pizz", true, [](Ctx& c) {
             Instrument ins = make_pluck("", c.period(), 0.35, 0.2 + 0.4 * c.params.bright, 0.985, c.rng);
             ins.vol_env = decay_env(12, 16, 60);
             return ins;
         }},
        {"saw_bass", false, [](Ctx& c) {
             ToneRecipe t;
             t.period = 64; t.loop_cycles = 32; t.harmonics = saw_harmonics(24, 1.0 + 0.35 * c.rng.uniform());
             t.sweep_harmonics = saw_harmonics(24, 1.9);
             Instrument ins = tone(c, t);
             ins.vol_env = sustain_env(0, 16, 44, 8);
             return ins;
         }},
        {"square_bass", false, [](Ctx& c) {
             ToneRecipe t;
             t.period = 64; t.loop_cycles = 1; t.harmonics = square_harmonics(20, 1.2);
             Instrument ins = tone(c, t);
             ins.vol_env = sustain_env(0, 10, 48, 6);
             return ins;
         }},
        {"sub_bass", false, [](Ctx& c) {
             ToneRecipe t;
             t.period = 64; t.loop_cycles = 1; t.harmonics = {1.0, 0.35, 0.12, 0.05};
             Instrument ins = tone(c, t);
             ins.vol_env = sustain_env(0, 8, 56, 8);
             return ins;
         }},
        {"acid_bass", false, [](Ctx& c) {
             ToneRecipe t;
             t.period = 64; t.loop_cycles = 1; t.harmonics = saw_harmonics(30, 1.0);
             Instrument ins = tone(c, t);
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
    };
    return table;
}

struct DrumDef {
    const char* name;
    Drum kind;
};

const std::vector<DrumDef>& drum_table() {
    static const std::vector<DrumDef> table = {
        {"kick", Drum::kick}, {"snare", Drum::snare}, {"clap", Drum::clap}, {"hat_closed", Drum::hat_closed},
        {"hat_open", Drum::hat_open}, {"crash", Drum::crash}, {"ride", Drum::ride}, {"tom", Drum::tom},
        {"shaker", Drum::shaker}, {"rim", Drum::rim}, {"noise_sweep", Drum::noise_sweep},
    };
    return table;
}

// What each format can hold: ProTracker has 8-bit samples of at most 65535 words, loop
// points on whole words, and no envelopes (the sample carries the sound's shape there).
void fit_format(Instrument& ins, Format format) {
    if (format != Format::mod) return;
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

const std::vector<std::string>& drum_kinds() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const DrumDef& d : drum_table()) v.push_back(d.name);
        return v;
    }();
    return names;
}

Instrument make_instrument(const std::string& sound, const SoundParams& params, Format format, Rng& rng) {
    for (const SoundDef& d : sound_table()) {
        if (sound != d.name) continue;
        Ctx c{params, format, rng};
        Instrument ins = d.build(c);
        ins.name = sound;
        if (ins.vol_env.points.empty()) ins.vol_env = sustain_env(0, 4, 60, 10);
        ins.fadeout = 12;
        // Struck and plucked notes ring on under the next one and fade, as in a room
        // (Impulse Tracker plays the old note on a channel of its own).
        if (d.struck && format == Format::it) ins.nna_fade = true;
        fit_format(ins, format);
        return ins;
    }
    throw std::invalid_argument("unknown sound: " + sound);
}

Instrument make_kit_drum(const std::string& kind, const DrumParams& params, Format format, Rng& rng) {
    for (const DrumDef& d : drum_table()) {
        if (kind != d.name) continue;
        const bool mod = format == Format::mod;
        const DrumShape shape{params.pitch, params.decay, params.drive, params.click, params.noise};
        // Long cymbals keep a short sample and loop its tail, ended by the envelope; not in
        // ProTracker, which has no envelope to end it.
        const bool tail = !mod && (d.kind == Drum::crash || d.kind == Drum::ride);
        Instrument ins = make_drum(kind, d.kind, params.tone, tail, !mod, rng, shape);
        if (d.kind == Drum::crash) ins.vol_env = decay_env(40, 20, 200);
        if (d.kind == Drum::ride) ins.vol_env = decay_env(30, 24, 160);
        fit_format(ins, format);
        return ins;
    }
    throw std::invalid_argument("unknown drum: " + kind);
}

}  // namespace tunegen
