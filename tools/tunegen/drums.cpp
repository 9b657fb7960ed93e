// The kit drums of instruments.h: each drum is synthesised from the tune's own factors
// (pitch, decay, drive, click, noise and tone), so no two tunes need share a kick.
//
// Rates: kicks and toms have little above 4 kHz and are recorded at half DRUM_RATE;
// cymbals need the air above 8 kHz and are recorded at 1.5 x DRUM_RATE (12 kHz of
// bandwidth) where the format can play a note 60 that fast (not ProTracker); the rest at
// DRUM_RATE. Bodies (kick, snare, toms, congas, blocks, cowbell, brush) are 16-bit in
// .it/.xm: their tails fall far below the 8-bit floor. Cymbals, shakers, claps and the
// noise riser are noise all the way down, which hides 8-bit quantisation, and they are the
// longest drums: they stay 8-bit to keep the modules small.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "instruments.h"
#include "synth.h"

namespace tunegen {
namespace {

constexpr double TWO_PI = 6.283185307179586;

enum class Kind {
  kick,
  snare,
  clap,
  hat_closed,
  hat_open,
  crash,
  ride,
  tom,
  shaker,
  rim,
  noise_sweep,
  cowbell,
  tambourine,
  conga,
  woodblock,
  brush,
  noise,
};

struct KindDef {
  const char* name;
  Kind kind;
  bool airy;       // needs the top octave: the higher rate
  bool eight_bit;  // noise to the end: 8 bits are enough
};

const std::vector<KindDef>& kind_table() {
  static const std::vector<KindDef> table = {
      {"kick", Kind::kick, false, false},
      {"snare", Kind::snare, false, false},
      {"clap", Kind::clap, false, true},
      {"hat_closed", Kind::hat_closed, true, true},
      {"hat_open", Kind::hat_open, true, true},
      {"crash", Kind::crash, true, true},
      {"ride", Kind::ride, true, true},
      {"tom", Kind::tom, false, false},
      {"shaker", Kind::shaker, true, true},
      {"rim", Kind::rim, false, false},
      {"noise_sweep", Kind::noise_sweep, false, true},
      {"cowbell", Kind::cowbell, false, false},
      {"tambourine", Kind::tambourine, true, true},
      {"conga", Kind::conga, false, false},
      {"woodblock", Kind::woodblock, false, false},
      {"brush", Kind::brush, false, false},
      {"noise", Kind::noise, false, true},
  };
  return table;
}

// One-pole filters and a two-pole resonator, per sample.
struct OnePole {
  double y = 0.0;
  double low(double x, double c) { return y += c * (x - y); }
};
struct HighPass {
  double x1 = 0.0, y1 = 0.0;
  double run(double x, double c) {  // c near 1: low corner
    y1 = c * (y1 + x - x1);
    x1 = x;
    return y1;
  }
};
struct Resonator {
  double y1 = 0.0, y2 = 0.0;
  // Band-pass at f Hz with decay time tau seconds, at `rate`.
  double run(double x, double f, double tau, double rate) {
    const double r = std::exp(-1.0 / (tau * rate));
    const double y = x + 2.0 * r * std::cos(TWO_PI * f / rate) * y1 - r * r * y2;
    y2 = y1;
    y1 = y;
    return y * (1.0 - r);
  }
};

// Inharmonic square waves: the metal of hats, rides and bells.
struct Metal {
  double phase[6] = {0, 0, 0, 0, 0, 0};
  double run(double scale, double rate) {
    static const double freq[6] = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};
    double sum = 0.0;
    for (int k = 0; k < 6; ++k) {
      phase[k] += freq[k] * scale / rate;
      sum += (std::fmod(phase[k], 1.0) < 0.5) ? 1.0 : -1.0;
    }
    return sum / 6.0;
  }
};

Envelope decay_env(int t1, int level1, int t2) {
  Envelope e;
  e.points = {{0, 64}, {t1, level1}, {t2, 0}};
  return e;
}

}  // namespace

const std::vector<std::string>& drum_kinds() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const KindDef& d : kind_table()) v.push_back(d.name);
    return v;
  }();
  return names;
}

Instrument make_kit_drum(const std::string& kind_name, const DrumParams& params, Format format,
                         Rng& rng) {
  const KindDef* def = nullptr;
  for (const KindDef& d : kind_table()) {
    if (kind_name == d.name) def = &d;
  }
  if (!def) throw std::invalid_argument("unknown drum: " + kind_name);
  const Kind kind = def->kind;
  const bool mod = format == Format::mod;
  const double pitch = std::clamp(params.pitch, 0.25, 4.0);
  const double decay = std::clamp(params.decay, 0.2, 4.0);
  const double drive = std::clamp(params.drive, 0.0, 4.0);
  const double click = std::clamp(params.click, 0.0, 4.0);
  const double noise = std::clamp(params.noise, 0.0, 4.0);
  const double tone = std::clamp(params.tone, 0.0, 1.0);
  const double rate = (kind == Kind::kick || kind == Kind::tom) ? DRUM_RATE / 2
                      : (def->airy && !mod)                     ? DRUM_RATE * 1.5
                                                                : DRUM_RATE;
  // Long cymbals keep a short sample and loop its tail, ended by the volume envelope;
  // ProTracker has no envelope to end it, so there they ring out in full.
  const bool looped_tail = !mod && (kind == Kind::crash || kind == Kind::ride);

  double seconds = 0.3;
  switch (kind) {
    case Kind::kick: seconds = 0.06 + 3.5 * (0.09 + 0.07 * tone) * decay; break;
    case Kind::snare: seconds = 0.05 + 3.5 * (0.05 + 0.035 * tone) * decay; break;
    case Kind::clap: seconds = 0.05 + 3.0 * 0.07 * decay; break;
    case Kind::hat_closed: seconds = 0.012 + 4.0 * 0.018 * decay; break;
    case Kind::hat_open: seconds = 0.03 + 3.0 * 0.11 * decay; break;
    case Kind::crash: seconds = looped_tail ? 0.29 : 1.2 * decay; break;
    case Kind::ride: seconds = looped_tail ? 0.29 : 0.9 * decay; break;
    case Kind::tom: seconds = 0.05 + 4.0 * 0.13 * decay; break;
    case Kind::shaker: seconds = 0.02 + 3.0 * 0.03 * decay; break;
    case Kind::rim: seconds = 0.01 + 4.0 * 0.012 * decay; break;
    case Kind::noise_sweep: seconds = 1.0 * decay; break;
    case Kind::cowbell: seconds = 0.03 + 3.0 * 0.09 * decay; break;
    case Kind::tambourine: seconds = 0.05 + 3.0 * 0.07 * decay; break;
    case Kind::conga: seconds = 0.03 + 4.0 * (0.07 + 0.06 * tone) * decay; break;
    case Kind::woodblock: seconds = 0.01 + 4.0 * 0.018 * decay; break;
    case Kind::brush: seconds = 0.06 + 3.0 * (0.08 + 0.05 * tone) * decay; break;
    case Kind::noise: seconds = 0.01 + 4.0 * 0.05 * decay; break;
  }
  seconds = std::min(seconds, 2.0);
  const int frames = int(seconds * rate);
  std::vector<double> out;
  out.reserve(size_t(frames));
  double phase = 0.0, phase2 = 0.0;
  OnePole lp, lp2;
  HighPass hp, hp2, dc;
  Resonator res1, res2;
  Metal metal;
  for (int i = 0; i < frames; ++i) {
    const double t = i / rate;
    const double n = rng.bipolar();
    double s = 0.0;
    switch (kind) {
      case Kind::kick: {
        // A sine falling from the beater's knock to the shell's note. The note stays at
        // 46 Hz or above: below that a kick is felt as rumble in the mix, not heard.
        const double f0 = (150.0 + 70.0 * tone) * pitch;
        const double f1 = std::max(46.0, (50.0 + 10.0 * tone) * pitch);
        const double f = f1 + (f0 - f1) * std::exp(-t / (0.03 / std::sqrt(pitch)));
        phase += TWO_PI * f / rate;
        const double tau = (0.09 + 0.07 * tone) * decay;
        s = std::sin(phase) * std::exp(-t / tau);
        s = std::tanh((1.0 + 1.2 * drive) * s) / std::tanh(1.0 + 1.2 * drive);
        // The beater: a short, bright knock.
        s += 0.5 * click * lp.low(n, 0.7) * std::exp(-t / 0.0025);
        break;
      }
      case Kind::snare: {
        // Two drumhead modes and the wires: noise, brightened, with its own decay.
        const double f = (180.0 + 40.0 * tone) * pitch;
        phase += TWO_PI * (f + 70.0 * std::exp(-t / 0.008)) / rate;
        phase2 += TWO_PI * (f * 1.59) / rate;
        const double body =
            (std::sin(phase) + 0.45 * std::sin(phase2)) * std::exp(-t / (0.05 * decay));
        const double wires = hp.run(n, 0.75) * std::exp(-t / ((0.05 + 0.035 * tone) * decay));
        const double crack = click * 0.6 * n * std::exp(-t / 0.003);
        s = (0.7 - 0.3 * tone) * body + 0.8 * noise * wires + crack;
        s = std::tanh((1.0 + 1.2 * drive) * s);
        break;
      }
      case Kind::clap: {
        // Three quick hands and their room, band-passed around 1.2 kHz.
        double env = 0.0;
        for (double start : {0.0, 0.011, 0.022}) {
          if (t >= start) env = std::max(env, std::exp(-(t - start) / 0.006));
        }
        if (t >= 0.03) env = std::max(env, 0.8 * std::exp(-(t - 0.03) / (0.07 * decay)));
        const double band = res1.run(n, 1150.0 * pitch, 0.0025, rate);
        s = std::tanh((3.0 + 3.0 * drive) * band * env * (0.6 + 0.4 * noise));
        break;
      }
      case Kind::hat_closed:
      case Kind::hat_open:
      case Kind::crash:
      case Kind::ride: {
        const double m = metal.run(pitch * (kind == Kind::ride ? 1.9 : 2.6), rate);
        // The ride rings (mostly metal); hats and crashes hiss (mostly noise).
        const double mix =
            kind == Kind::ride ? 1.2 * m + 0.3 * noise * n : (0.15 + 0.25 * tone) * m + noise * n;
        double x = hp.run(mix, 0.55);
        x = hp2.run(x, 0.8 - 0.2 * tone);
        const double tau = (kind == Kind::hat_closed ? 0.018
                            : kind == Kind::hat_open ? 0.11
                            : kind == Kind::ride     ? 0.35
                                                     : 0.45) *
                           decay;
        double env = std::exp(-t / tau);
        if (looped_tail) env = std::max(env, std::exp(-seconds * 0.5 / tau));
        s = x * env + click * 0.3 * n * std::exp(-t / 0.002);
        if (kind == Kind::ride)
          s += 0.4 * std::sin(TWO_PI * 2450.0 * pitch * t) * std::exp(-t / 0.08);
        break;
      }
      case Kind::tom: {
        const double f0 = (170.0 + 90.0 * tone) * pitch;
        const double f = f0 * (0.62 + 0.38 * std::exp(-t / 0.05));
        phase += TWO_PI * f / rate;
        s = std::sin(phase) * std::exp(-t / (0.13 * decay)) + 0.2 * click * n * std::exp(-t / 0.01);
        s = std::tanh((1.0 + 0.8 * drive) * s);
        break;
      }
      case Kind::shaker: {
        const double env = (t < 0.012 ? t / 0.012 : std::exp(-(t - 0.012) / (0.03 * decay)));
        // Beads: noise, its top set by the pitch.
        s = hp.run(lp.low(n, std::min(1.0, 0.6 * pitch)), 0.5 + 0.2 * tone) * env;
        break;
      }
      case Kind::rim: {
        phase += TWO_PI * (820.0 + 400.0 * tone) * pitch / rate;
        s = std::sin(phase) * std::exp(-t / (0.012 * decay)) +
            0.3 * click * n * std::exp(-t / 0.003);
        break;
      }
      case Kind::noise_sweep: {
        // A filtered noise riser: the low-pass opens over the sample.
        const double x = t / seconds;
        s = lp.low(n, std::min(0.9, (0.02 + 0.5 * x * x) * pitch)) * (0.3 + 0.7 * x);
        break;
      }
      case Kind::cowbell: {
        // Two square waves a tritone and a bit apart, through a band around 700 Hz.
        phase += 587.0 * pitch / rate;
        phase2 += 845.0 * pitch / rate;
        const double sq = (std::fmod(phase, 1.0) < 0.5 ? 1.0 : -1.0) +
                          (std::fmod(phase2, 1.0) < 0.5 ? 1.0 : -1.0);
        const double tau = t < 0.01 ? 0.01 : 0.09 * decay;
        const double env = t < 0.01 ? 1.0 - 0.4 * t / 0.01 : 0.6 * std::exp(-(t - 0.01) / tau);
        s = res1.run(sq, 720.0 * pitch, 0.004 + 0.004 * tone, rate) * env +
            0.2 * click * n * std::exp(-t / 0.002);
        break;
      }
      case Kind::tambourine: {
        // Jingles: bursts of bright noise as the zils strike one after another, over
        // a ring of metal.
        double env = 0.0;
        for (double start : {0.0, 0.008, 0.019, 0.033}) {
          if (t >= start) env += std::exp(-(t - start) / 0.012);
        }
        env = 0.5 * env + std::exp(-t / (0.07 * decay));
        const double m = metal.run(7.0 * pitch, rate);
        s = hp2.run(hp.run(noise * n + (0.3 + 0.4 * tone) * m, 0.45), 0.5) * env;
        break;
      }
      case Kind::conga: {
        // A tuned skin: a sine that settles a little flat, an overtone, and the slap of
        // the hand.
        const double f0 = (200.0 + 140.0 * tone) * pitch;
        const double f = f0 * (1.0 + 0.08 * std::exp(-t / 0.012));
        phase += TWO_PI * f / rate;
        phase2 += TWO_PI * f * 1.52 / rate;
        const double tau = (0.07 + 0.06 * tone) * decay;
        s = (std::sin(phase) + 0.25 * std::sin(phase2) * std::exp(-t / 0.03)) * std::exp(-t / tau);
        s += 0.35 * click * hp.run(n, 0.6) * std::exp(-t / 0.004);
        s = std::tanh((1.0 + 0.6 * drive) * s);
        break;
      }
      case Kind::woodblock: {
        // A hollow block: two short modes excited by a click.
        const double x =
            (i < 8 ? (1.0 - i / 8.0) : 0.0) * (0.5 + 0.5 * click) + 0.02 * n * std::exp(-t / 0.002);
        s = res1.run(x, (850.0 + 500.0 * tone) * pitch, 0.018 * decay, rate) +
            0.5 * res2.run(x, (2350.0 + 900.0 * tone) * pitch, 0.008 * decay, rate);
        break;
      }
      case Kind::brush: {
        // Wire bristles swept over the head: a soft swell of dark noise, a little of
        // the skin's note, no crack.
        const double env =
            (t < 0.012 ? t / 0.012 : std::exp(-(t - 0.012) / ((0.08 + 0.05 * tone) * decay)));
        const double swish = hp.run(lp.low(n, 0.35 + 0.3 * tone), 0.7);
        phase += TWO_PI * 190.0 * pitch / rate;
        s = noise * swish * env + 0.25 * std::sin(phase) * std::exp(-t / 0.04) * click;
        break;
      }
      case Kind::noise: {
        // A burst of noise in a band from about 300 Hz (tone 0) to 6 kHz (tone 1): a
        // crackle, a scratch, a hiss.
        const double centre = 300.0 * std::pow(20.0, tone) * pitch;
        const double band = res1.run(n, std::min(centre, 0.45 * rate), 0.0015, rate);
        s = (noise * 6.0 * band + 0.3 * click * n * std::exp(-t / 0.002)) *
            std::exp(-t / (0.05 * decay));
        break;
      }
    }
    // Nothing below 30 Hz: a sweep's offset is no sound, only headroom lost.
    out.push_back(dc.run(s, 1.0 - TWO_PI * 30.0 / rate));
  }
  // Sample ends fade over 2 ms, so a cut drum never clicks.
  const size_t fade = std::min(out.size(), size_t(0.002 * rate));
  if (!looped_tail) {
    for (size_t i = 0; i < fade; ++i) out[out.size() - 1 - i] *= double(i) / double(fade);
  }
  Instrument ins = sampled_instrument(kind_name, out, rate);
  ins.sixteen_bit = !mod && !def->eight_bit;
  if (looped_tail) {
    ins.loop = true;
    ins.loop_end = uint32_t(out.size()) & ~1u;
    ins.loop_begin = (uint32_t(out.size()) / 2) & ~1u;
    ins.vol_env = kind == Kind::crash ? decay_env(40, 20, 50 + int(180 * decay))
                                      : decay_env(30, 24, 40 + int(140 * decay));
  }
  if (mod && ins.data.size() > 2 * 65535) ins.data.resize(2 * 65535);
  return ins;
}

}  // namespace tunegen
