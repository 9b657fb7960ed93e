// Sample synthesis. See synth.h for the conventions (periods, loops, drum rate).
#include "synth.h"

#include <algorithm>
#include <cmath>

namespace tunegen {
namespace {

constexpr double TWO_PI = 6.283185307179586;

double harmonic_sum(const std::vector<double>& amps, const std::vector<double>& phases, double phase) {
    double s = 0.0;
    for (size_t k = 0; k < amps.size(); ++k) {
        if (amps[k] != 0.0) s += amps[k] * std::sin(double(k + 1) * phase + phases[k]);
    }
    return s;
}

}  // namespace

std::vector<double> saw_harmonics(int count, double rolloff) {
    std::vector<double> h;
    for (int k = 1; k <= count; ++k) h.push_back(((k % 2) ? 1.0 : -1.0) / std::pow(double(k), rolloff));
    return h;
}

std::vector<double> square_harmonics(int count, double rolloff) {
    std::vector<double> h;
    for (int k = 1; k <= count; ++k) h.push_back((k % 2) ? 1.0 / std::pow(double(k), rolloff) : 0.0);
    return h;
}

std::vector<double> pulse_harmonics(int count, double duty) {
    std::vector<double> h;
    for (int k = 1; k <= count; ++k) h.push_back(std::sin(3.141592653589793 * k * duty) / k);
    return h;
}

std::vector<double> triangle_harmonics(int count) {
    std::vector<double> h;
    for (int k = 1; k <= count; ++k) h.push_back((k % 2) ? (((k / 2) % 2) ? -1.0 : 1.0) / double(k * k) : 0.0);
    return h;
}

void normalize(std::vector<double>& v, double peak) {
    double m = 1e-9;
    for (double x : v) m = std::max(m, std::fabs(x));
    for (double& x : v) x *= peak / m;
}

std::vector<int16_t> to_pcm(const std::vector<double>& v) {
    std::vector<int16_t> out;
    out.reserve(v.size());
    for (double x : v) out.push_back(int16_t(std::clamp(std::lround(x * 32767.0), -32767l, 32767l)));
    return out;
}

Instrument make_tone(const std::string& name, const ToneRecipe& recipe, Rng& rng) {
    const int loop_frames = recipe.period * recipe.loop_cycles;
    const int attack_frames = recipe.period * recipe.attack_cycles;
    std::vector<std::vector<double>> phases;
    std::vector<std::vector<double>> attack_phases;
    for (size_t v = 0; v < recipe.voice_offsets.size(); ++v) {
        std::vector<double> p, q;
        for (size_t k = 0; k < std::max({recipe.harmonics.size(), recipe.attack_harmonics.size(), recipe.sweep_harmonics.size()}) + 1; ++k) {
            p.push_back(rng.uniform() * TWO_PI);
            q.push_back(rng.uniform() * TWO_PI);
        }
        phases.push_back(p);
        attack_phases.push_back(q);
    }
    std::vector<double> out;
    const int total = attack_frames + loop_frames;
    const bool sweeping = !recipe.sweep_harmonics.empty();
    std::vector<double> swept(std::max(recipe.harmonics.size(), recipe.sweep_harmonics.size()), 0.0);
    double breath_lp = 0.0;
    for (int i = 0; i < total; ++i) {
        const int t = i - attack_frames;  // time relative to the loop start
        double s = 0.0, a = 0.0;
        const std::vector<double>* harmonics = &recipe.harmonics;
        if (sweeping && t >= 0) {
            // 0 at the loop's start and end, 1 halfway through each sweep.
            const double m = 0.5 - 0.5 * std::cos(TWO_PI * recipe.sweep_cycles * double(t) / double(loop_frames));
            for (size_t k = 0; k < swept.size(); ++k) {
                const double from = k < recipe.harmonics.size() ? recipe.harmonics[k] : 0.0;
                const double to = k < recipe.sweep_harmonics.size() ? recipe.sweep_harmonics[k] : 0.0;
                swept[k] = from + (to - from) * m;
            }
            harmonics = &swept;
        }
        for (size_t v = 0; v < recipe.voice_offsets.size(); ++v) {
            // Whole cycles per loop, so every voice repeats exactly at the loop's end.
            double cycles = double(recipe.loop_cycles + recipe.voice_offsets[v]);
            double phase = TWO_PI * cycles * double(t) / double(loop_frames);
            s += harmonic_sum(*harmonics, phases[v], phase);
            if (t < 0 && !recipe.attack_harmonics.empty()) a += harmonic_sum(recipe.attack_harmonics, attack_phases[v], phase);
        }
        if (recipe.breath > 0.0) {
            breath_lp += 0.3 * (rng.bipolar() - breath_lp);
            s += recipe.breath * double(recipe.voice_offsets.size()) * 4.0 * breath_lp;
        }
        if (t < 0) {
            double w = double(-t) / double(attack_frames);  // 1 at the start, 0 at the loop
            w = w * w;
            double mixed = (1.0 - w) * s + w * (recipe.attack_harmonics.empty() ? s : a);
            if (recipe.noise_attack > 0.0) mixed += recipe.noise_attack * w * rng.bipolar();
            out.push_back(mixed);
        } else {
            out.push_back(s);
        }
    }
    normalize(out, 0.95);
    Instrument ins;
    ins.name = name;
    ins.data = to_pcm(out);
    ins.loop = true;
    ins.loop_begin = uint32_t(attack_frames);
    ins.loop_end = uint32_t(total);
    ins.rate_at_c5 = MIDDLE_C_HZ * recipe.period;
    return ins;
}

Instrument make_fm(const std::string& name, const FmRecipe& recipe) {
    const int attack_frames = recipe.period * recipe.attack_cycles;
    const int loop_frames = recipe.period * recipe.loop_cycles;
    std::vector<double> out;
    double amp = 1.0;
    for (int i = 0; i < attack_frames + loop_frames; ++i) {
        double x = double(i) / recipe.period;  // in cycles
        double index = recipe.index_end;
        if (i < attack_frames) {
            double w = 1.0 - double(i) / attack_frames;
            index = recipe.index_end + (recipe.index_start - recipe.index_end) * w * w;
            if (recipe.amp_decay_cycles > 0.0) amp = std::exp(-x / recipe.amp_decay_cycles);
        }
        double mod = index * std::sin(TWO_PI * recipe.modulator * x);
        out.push_back(amp * std::sin(TWO_PI * recipe.carrier * x + mod));
    }
    normalize(out, 0.95);
    Instrument ins;
    ins.name = name;
    ins.data = to_pcm(out);
    ins.loop = true;
    ins.loop_begin = uint32_t(attack_frames);
    ins.loop_end = uint32_t(attack_frames + loop_frames);
    ins.rate_at_c5 = MIDDLE_C_HZ * recipe.period / recipe.pitch_harmonic;
    return ins;
}

Instrument make_pluck(const std::string& name, int period, double seconds, double brightness, double decay, Rng& rng) {
    const double rate = MIDDLE_C_HZ * (period + 0.5);  // the two-tap average delays half a frame
    int frames = int(seconds * rate);
    const int loop_frames = 4 * period + 2;            // four periods of period + 0.5 frames
    frames = std::max(frames, loop_frames * 2);
    std::vector<double> line(static_cast<size_t>(period));
    double lp = 0.0;
    for (double& v : line) {
        double n = rng.bipolar();
        lp += brightness * (n - lp);
        v = lp;
    }
    std::vector<double> out;
    size_t pos = 0;
    double prev = 0.0;
    for (int i = 0; i < frames; ++i) {
        double cur = line[pos];
        double next = 0.5 * (cur + prev) * decay;
        prev = cur;
        line[pos] = next;
        pos = (pos + 1) % line.size();
        out.push_back(cur);
    }
    normalize(out, 0.95);
    Instrument ins;
    ins.name = name;
    ins.data = to_pcm(out);
    ins.loop = true;
    ins.loop_end = uint32_t(out.size());
    ins.loop_begin = ins.loop_end - uint32_t(loop_frames);
    ins.rate_at_c5 = rate;
    return ins;
}

Instrument make_drum(const std::string& name, Drum kind, double tone, bool looped_tail, bool airy, Rng& rng) {
    return make_drum(name, kind, tone, looped_tail, airy, rng, DrumShape{});
}

Instrument make_drum(const std::string& name, Drum kind, double tone, bool looped_tail, bool airy, Rng& rng,
                     const DrumShape& shape) {
    // Kicks and toms have little above 4 kHz: half the rate keeps them small. Cymbals need
    // the air above 8 kHz: twice the rate, where the format can play it.
    const bool cymbal = kind == Drum::hat_closed || kind == Drum::hat_open || kind == Drum::crash ||
                        kind == Drum::ride || kind == Drum::shaker;
    const double rate = (kind == Drum::kick || kind == Drum::tom) ? DRUM_RATE / 2
                        : (cymbal && airy)                      ? DRUM_RATE * 2
                                                                : DRUM_RATE;
    double seconds = 0.3;
    switch (kind) {
    case Drum::kick: seconds = 0.32 * std::clamp(shape.decay, 0.5, 2.0); break;
    case Drum::snare: seconds = 0.25 * std::clamp(shape.decay, 0.5, 2.0); break;
    case Drum::clap: seconds = 0.25; break;
    case Drum::hat_closed: seconds = 0.07; break;
    case Drum::hat_open: seconds = 0.22; break;
    case Drum::crash: seconds = looped_tail ? 0.3 : 0.9; break;
    case Drum::ride: seconds = looped_tail ? 0.3 : 0.6; break;
    case Drum::tom: seconds = 0.35; break;
    case Drum::shaker: seconds = 0.1; break;
    case Drum::rim: seconds = 0.06; break;
    case Drum::noise_sweep: seconds = 1.0; break;
    }
    const int frames = int(seconds * rate);
    std::vector<double> out;
    double phase = 0.0, lp = 0.0, hp_prev = 0.0, bp1 = 0.0, bp2 = 0.0;
    // Metallic partials for cymbals: inharmonic square waves.
    const double metal[6] = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};
    double metal_phase[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < frames; ++i) {
        const double t = i / rate;
        const double n = rng.bipolar();
        double s = 0.0;
        switch (kind) {
        case Drum::kick: {
            double f0 = (160.0 + 60.0 * tone) * shape.pitch, f1 = (42.0 + 10.0 * tone) * shape.pitch;
            double f = f1 + (f0 - f1) * std::exp(-t / (0.035 / shape.pitch));
            phase += TWO_PI * f / rate;
            s = std::sin(phase) * std::exp(-t / ((0.12 + 0.1 * tone) * shape.decay));
            s = std::tanh(1.8 * shape.drive * s) / std::tanh(1.8 * shape.drive);
            if (t < 0.004) s += 0.6 * shape.click * n * (1.0 - t / 0.004);
            break;
        }
        case Drum::snare: {
            double f = (175.0 + 40.0 * tone) * shape.pitch + 60.0 * std::exp(-t / 0.01);
            phase += TWO_PI * f / rate;
            double body = std::sin(phase) * std::exp(-t / (0.045 * shape.decay));
            double hp = n - hp_prev;  // brighten the noise
            hp_prev = n;
            double noise = shape.noise * (0.6 * hp + 0.4 * n) * std::exp(-t / ((0.07 + 0.05 * tone) * shape.decay));
            s = std::tanh(2.0 * shape.drive * ((0.55 - 0.2 * tone) * body + noise));  // driven: a fuller crack
            break;
        }
        case Drum::clap: {
            double env = 0.0;
            for (double start : {0.0, 0.011, 0.022}) {
                if (t >= start) env = std::max(env, std::exp(-(t - start) / 0.006));
            }
            if (t >= 0.03) env = std::max(env, 0.8 * std::exp(-(t - 0.03) / 0.08));
            // Band-pass around 1.2 kHz: two one-pole stages.
            bp1 += 0.45 * (n - bp1);
            bp2 += 0.45 * (bp1 - bp2);
            s = std::tanh(6.0 * (bp1 - bp2) * env);  // driven: claps are loud, short and dense
            break;
        }
        case Drum::hat_closed:
        case Drum::hat_open:
        case Drum::crash:
        case Drum::ride: {
            double metal_sum = 0.0;
            for (int k = 0; k < 6; ++k) {
                metal_phase[k] += metal[k] * (kind == Drum::ride ? 1.9 : 2.6) / rate;
                metal_sum += (std::fmod(metal_phase[k], 1.0) < 0.5) ? 1.0 : -1.0;
            }
            // The ride rings (mostly metal); hats and crashes hiss (mostly noise).
            double mix = kind == Drum::ride ? 1.2 * metal_sum / 6.0 + 0.3 * n : 0.25 * metal_sum / 6.0 + n;
            double hp = mix - hp_prev;  // strong high-pass: first difference
            hp_prev = mix;
            double decay = kind == Drum::hat_closed ? 0.022 : kind == Drum::hat_open ? 0.12 : kind == Drum::ride ? 0.35 : 0.45;
            double env = std::exp(-t / decay);
            if (looped_tail) env = std::max(env, std::exp(-seconds * 0.5 / decay));
            s = hp * env;
            if (kind == Drum::ride) s += 0.4 * std::sin(TWO_PI * 2450.0 * t) * std::exp(-t / 0.08);
            break;
        }
        case Drum::tom: {
            double f0 = 180.0 + 80.0 * tone, f1 = 110.0 + 40.0 * tone;
            double f = f1 + (f0 - f1) * std::exp(-t / 0.06);
            phase += TWO_PI * f / rate;
            s = std::sin(phase) * std::exp(-t / 0.16) + 0.15 * n * std::exp(-t / 0.02);
            break;
        }
        case Drum::shaker: {
            double env = (t < 0.015 ? t / 0.015 : std::exp(-(t - 0.015) / 0.03));
            double hp = n - hp_prev;
            hp_prev = n;
            s = hp * env;
            break;
        }
        case Drum::rim: {
            phase += TWO_PI * (820.0 + 400.0 * tone) / rate;
            s = std::sin(phase) * std::exp(-t / 0.012) + 0.3 * n * std::exp(-t / 0.004);
            break;
        }
        case Drum::noise_sweep: {
            // A filtered noise riser: the low-pass opens over the sample.
            double c = 0.02 + 0.5 * (t / seconds) * (t / seconds);
            lp += c * (n - lp);
            s = lp * (0.3 + 0.7 * t / seconds);
            break;
        }
        }
        out.push_back(s);
    }
    normalize(out, 0.95);
    Instrument ins;
    ins.name = name;
    ins.data = to_pcm(out);
    ins.rate_at_c5 = rate;
    if (looped_tail) {
        ins.loop = true;
        ins.loop_end = uint32_t(out.size()) & ~1u;
        ins.loop_begin = (uint32_t(out.size()) / 2) & ~1u;
    }
    return ins;
}

}  // namespace tunegen
