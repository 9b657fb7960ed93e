// The old composer's sounds, by name: the recipes compose.cpp has always used, shared with
// the score compiler until the score sounds come from the new instrument set.
#include "classic_sounds.h"

#include <algorithm>

#include "synth.h"

namespace tunegen {

Envelope sustain_env(int attack, int decay, int level, int release) {
    Envelope e;
    e.points = {{0, attack > 0 ? 0 : 64}, {std::max(attack, 1), 64}, {std::max(attack, 1) + decay, level},
                {std::max(attack, 1) + decay + release, 0}};
    e.sustain = 2;
    return e;
}

Envelope decay_env(int t1, int level1, int t2) {
    Envelope e;
    e.points = {{0, 64}, {t1, level1}, {t2, 0}};
    return e;
}

Instrument classic_sound(Sound s, const std::string& name, Format fmt, Rng& rng) {
    ToneRecipe t;
    Instrument ins;
    const int p = (fmt == Format::mod) ? 32 : 64;  // ProTracker's narrow pitch range prefers short periods
    switch (s) {
    case Sound::chip_square:
        t.period = 32; t.loop_cycles = 1; t.harmonics = square_harmonics(15);
        ins = make_tone(name, t, rng);
        ins.vol_env = decay_env(6, 48, 240);
        ins.vol_env.sustain = 1;
        // The chip blip: each note starts an octave up for a tick or two (IT only).
        ins.pitch_env.points = {{0, 24}, {2, 0}};
        break;
    case Sound::chip_pulse:
    {
        // Pulse-width modulation: the duty (each tune its own) sweeps towards a square
        // and back over the loop, the chip's own chorus.
        const double duty = 0.12 + 0.14 * rng.uniform();
        t.period = 32; t.loop_cycles = 64; t.harmonics = pulse_harmonics(15, duty);
        t.sweep_harmonics = pulse_harmonics(15, duty + 0.22); t.sweep_cycles = 1;
        ins = make_tone(name, t, rng);
    }
        ins.vol_env = sustain_env(0, 12, 44, 24);
        break;
    case Sound::chip_triangle:
        t.period = p; t.loop_cycles = 1; t.harmonics = triangle_harmonics(15);
        ins = make_tone(name, t, rng);
        ins.vol_env = sustain_env(0, 6, 56, 12);
        break;
    case Sound::saw_lead:
        // Two detuned saws through a filter that slowly closes and opens again.
        t.period = 32; t.loop_cycles = 128; t.harmonics = saw_harmonics(15, 0.95 + 0.3 * rng.uniform()); t.voice_offsets = {0, 1};
        t.sweep_harmonics = saw_harmonics(15, 1.9);
        ins = make_tone(name, t, rng);
        ins.vol_env = sustain_env(2, 18, 48, 30);
        break;
    case Sound::soft_lead:
        // A near-pure tone that breathes: its overtones swell and fade twice a loop.
        t.period = 32; t.loop_cycles = 64; t.harmonics = {1.0, 0.2, 0.1, 0.03, 0.02};
        t.sweep_harmonics = {1.0, 0.45, 0.26, 0.1, 0.06}; t.sweep_cycles = 2;
        ins = make_tone(name, t, rng);
        ins.sixteen_bit = true;  // a near-pure tone shows 8-bit noise
        ins.vol_env = sustain_env(6, 20, 50, 36);
        break;
    case Sound::flute:
        // Breath through the whole note, and a tone that wavers a little in colour.
        t.period = 32; t.loop_cycles = 64; t.harmonics = {1.0, 0.25, 0.12, 0.03};
        t.sweep_harmonics = {1.0, 0.32, 0.08, 0.05}; t.sweep_cycles = 2; t.breath = 0.035;
        t.attack_cycles = 24; t.attack_harmonics = {0.6, 0.4, 0.3, 0.2, 0.1}; t.noise_attack = 0.35;
        ins = make_tone(name, t, rng);
        ins.vol_env = sustain_env(8, 12, 54, 30);
        break;
    case Sound::brass: {
        t.period = 32; t.loop_cycles = 128; t.harmonics = saw_harmonics(12, 1.3); t.voice_offsets = {0, 1, -1};
        t.sweep_harmonics = saw_harmonics(12, 1.6); t.breath = 0.015;
        t.attack_cycles = 48; t.attack_harmonics = saw_harmonics(4, 1.0);
        ins = make_tone(name, t, rng);
        ins.vol_env = sustain_env(4, 16, 52, 24);
        // Players scoop up into the note: a semitone and a half below, rising (IT only).
        ins.pitch_env.points = {{0, -3}, {5, 0}};
        break;
    }
    case Sound::strings:
        // A section: four players a little apart, bowing brighter and darker.
        t.period = 32; t.loop_cycles = 128; t.harmonics = saw_harmonics(14, 1.35); t.voice_offsets = {0, 1, -1, 2};
        t.sweep_harmonics = saw_harmonics(14, 1.75); t.breath = 0.01;
        ins = make_tone(name, t, rng);
        ins.vol_env = sustain_env(30, 10, 58, 40);
        ins.nna_fade = true;
        break;
    case Sound::supersaw_pad:
        t.period = 32; t.loop_cycles = 128; t.harmonics = saw_harmonics(15, 1.2); t.voice_offsets = {0, 1, -1, 2, -2};
        t.sweep_harmonics = saw_harmonics(15, 1.8);
        ins = make_tone(name, t, rng);
        ins.vol_env = sustain_env(24, 20, 52, 60);
        if (fmt == Format::it) {
            // The pad's filter opens slowly while the note is held.
            ins.filter_cutoff = 90;
            ins.filter_resonance = 40;
            ins.pitch_env.points = {{0, -20}, {96, 16}};
            ins.pitch_env_is_filter = true;
        }
        break;
    case Sound::warm_pad:
        t.period = 32; t.loop_cycles = 128; t.harmonics = {1.0, 0.5, 0.3, 0.2, 0.1, 0.06, 0.04}; t.voice_offsets = {0, 1, -1};
        t.sweep_harmonics = {1.0, 0.65, 0.22, 0.28, 0.05, 0.09, 0.02}; t.sweep_cycles = 2;
        ins = make_tone(name, t, rng);
        ins.vol_env = sustain_env(40, 20, 56, 80);
        break;
    case Sound::choir: {
        t.period = 32; t.loop_cycles = 96; t.voice_offsets = {0, 1, -1};
        t.harmonics = {0.7, 1.0, 0.8, 0.3, 0.15, 0.1, 0.12, 0.25, 0.3, 0.15, 0.05};
        // The voices move between "ah" and "oh": the formant's harmonics trade places.
        t.sweep_harmonics = {1.0, 0.9, 0.35, 0.2, 0.3, 0.22, 0.08, 0.05, 0.1, 0.05, 0.02}; t.breath = 0.012;
        ins = make_tone(name, t, rng);
        ins.vol_env = sustain_env(36, 20, 56, 70);
        ins.sixteen_bit = true;
        break;
    }
    case Sound::organ:
        // Drawbars through a rotating speaker: two voices beating, the upper
        // drawbars swelling as the horn turns.
        t.period = 32; t.loop_cycles = 64; t.harmonics = {1.0, 0.8, 0.5, 0.45, 0.0, 0.35, 0.0, 0.3};
        t.voice_offsets = {0, 1}; t.sweep_harmonics = {1.0, 0.7, 0.6, 0.3, 0.0, 0.5, 0.0, 0.45}; t.sweep_cycles = 4;
        ins = make_tone(name, t, rng);
        ins.vol_env = sustain_env(2, 4, 60, 12);
        break;
    case Sound::accordion:
        // Musette: reeds tuned apart, the bellows pushing the upper ones in and out.
        t.period = 32; t.loop_cycles = 128; t.harmonics = pulse_harmonics(15, 0.3); t.voice_offsets = {0, 2};
        t.sweep_harmonics = pulse_harmonics(15, 0.38); t.sweep_cycles = 2; t.breath = 0.01;
        ins = make_tone(name, t, rng);
        ins.vol_env = sustain_env(6, 8, 56, 18);
        break;
    case Sound::epiano: {
        FmRecipe f; f.period = p; f.carrier = 1; f.modulator = 1; f.index_start = 1.8 + 0.8 * rng.uniform(); f.index_end = 0.25;
        f.attack_cycles = 90; f.loop_cycles = 2;
        ins = make_fm(name, f);
        ins.vol_env = decay_env(40, 30, 260);
        ins.vol_env.sustain = -1;
        break;
    }
    case Sound::vibes: {
        FmRecipe f; f.period = p; f.carrier = 1; f.modulator = 4; f.index_start = 1.5; f.index_end = 0.05;
        f.attack_cycles = 60; f.loop_cycles = 2;
        ins = make_fm(name, f);
        ins.vol_env = decay_env(30, 28, 200);
        break;
    }
    case Sound::bell: {
        FmRecipe f; f.period = p; f.carrier = 2; f.modulator = 7; f.index_start = 3.0; f.index_end = 0.3;
        f.attack_cycles = 120; f.loop_cycles = 1; f.pitch_harmonic = 2;
        ins = make_fm(name, f);
        ins.vol_env = decay_env(24, 26, 300);
        break;
    }
    case Sound::music_box: {
        FmRecipe f; f.period = 32; f.carrier = 2; f.modulator = 9; f.index_start = 1.2; f.index_end = 0.1;
        f.attack_cycles = 80; f.loop_cycles = 1; f.pitch_harmonic = 2;
        ins = make_fm(name, f);
        ins.vol_env = decay_env(12, 20, 120);
        break;
    }
    case Sound::marimba: {
        FmRecipe f; f.period = p; f.carrier = 1; f.modulator = 4; f.index_start = 2.0; f.index_end = 0.0;
        f.attack_cycles = 40; f.loop_cycles = 1; f.amp_decay_cycles = 30.0;
        ins = make_fm(name, f);
        ins.vol_env = decay_env(10, 16, 60);
        break;
    }
    case Sound::fm_bass: {
        FmRecipe f; f.period = 64; f.carrier = 1; f.modulator = 1; f.index_start = 3.0; f.index_end = 0.8;
        f.attack_cycles = 30; f.loop_cycles = 1;
        ins = make_fm(name, f);
        ins.vol_env = sustain_env(0, 24, 40, 10);
        break;
    }
    case Sound::pluck_guitar:
        ins = make_pluck(name, p, 0.45, 0.5, 0.996, rng);
        ins.vol_env = decay_env(60, 30, 300);
        break;
    case Sound::pluck_koto:
        ins = make_pluck(name, p, 1.0, 0.85, 0.997, rng);
        ins.vol_env = decay_env(40, 24, 240);
        break;
    case Sound::pizz:
        // Plucked strings; a plucked bass rings longer, as an upright's do.
        if (name == "bass") ins = make_pluck(name, p, 0.6, 0.45, 0.992, rng);
        else ins = make_pluck(name, p, 0.35, 0.4, 0.985, rng);
        ins.vol_env = decay_env(12, 16, 60);
        break;
    case Sound::saw_bass:
        // A saw bass whose filter breathes: brighter and darker over each loop.
        t.period = 64; t.loop_cycles = 32; t.harmonics = saw_harmonics(24, 1.0 + 0.35 * rng.uniform()); t.voice_offsets = {0};
        t.sweep_harmonics = saw_harmonics(24, 1.9);
        ins = make_tone(name, t, rng);
        ins.vol_env = sustain_env(0, 16, 44, 8);
        break;
    case Sound::square_bass:
        t.period = 64; t.loop_cycles = 1; t.harmonics = square_harmonics(20, 1.2);
        ins = make_tone(name, t, rng);
        ins.vol_env = sustain_env(0, 10, 48, 6);
        break;
    case Sound::sub_bass:
        t.period = 64; t.loop_cycles = 1; t.harmonics = {1.0, 0.35, 0.12, 0.05};
        ins = make_tone(name, t, rng);
        ins.vol_env = sustain_env(0, 8, 56, 8);
        break;
    case Sound::acid_bass:
        t.period = 64; t.loop_cycles = 1; t.harmonics = saw_harmonics(30, 1.0);
        ins = make_tone(name, t, rng);
        ins.vol_env = sustain_env(0, 10, 50, 4);
        if (fmt == Format::it) {
            // The resonant filter opens at each note and closes over a beat: the squelch.
            ins.filter_cutoff = 70;
            ins.filter_resonance = 110;
            ins.pitch_env.points = {{0, 26}, {5, 6}, {24, -20}};
            ins.pitch_env_is_filter = true;
        }
        break;
    }
    if (ins.vol_env.points.empty() && !(fmt == Format::mod)) ins.vol_env = sustain_env(0, 4, 60, 10);
    ins.fadeout = 12;
    if (fmt == Format::it && name != "arpeggio" && (s == Sound::bell || s == Sound::music_box || s == Sound::marimba || s == Sound::vibes ||
                               s == Sound::pluck_guitar || s == Sound::pluck_koto || s == Sound::epiano)) {
        // Struck and plucked notes ring on under the next one and fade, as in a room
        // (Impulse Tracker plays the old note on a channel of its own). Not the fast
        // arpeggios, whose tails would pile up into a wash.
        ins.nna_fade = true;
    }
    return ins;
}

}  // namespace tunegen
