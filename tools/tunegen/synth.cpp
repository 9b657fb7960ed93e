// Sample synthesis. See synth.h for the conventions (periods, loops, drum rate).
#include "synth.h"

#include <algorithm>
#include <cmath>

namespace tunegen {
namespace {

constexpr double TWO_PI = 6.283185307179586;
// Draws of phases per spread harmonic in make_steady.
constexpr int PHASE_DRAWS = 16;

double harmonic_sum(const std::vector<double>& amps, const std::vector<double>& phases,
                    double phase) {
  double s = 0.0;
  for (size_t k = 0; k < amps.size(); ++k) {
    if (amps[k] != 0.0) s += amps[k] * std::sin(double(k + 1) * phase + phases[k]);
  }
  return s;
}

// A partial of make_steady: `bin` whole cycles per loop, starting at table index `phase`.
struct Partial {
  int64_t bin;
  int64_t phase;
  double amp;         // in the loop
  double attack_amp;  // at the onset's start
};

// Phases for the harmonics that are single partials (they make one fixed waveform): of a few
// candidates (all sines, all cosines, Schroeder's low-peak phases, seeded draws), the one
// whose cycle has the lowest peak for its power, so that a held note is as loud as it can
// be under its peak.
void choose_single_phases(std::vector<Partial>& partials, const std::vector<size_t>& singles,
                          int period, int loop_cycles, int64_t loop_frames, Rng& rng) {
  const size_t n = singles.size();
  if (n == 0) return;
  std::vector<std::vector<double>> candidates;
  candidates.emplace_back(n, 0.0);
  candidates.emplace_back(n, TWO_PI / 4);
  double power = 0.0;
  for (size_t i : singles) power += partials[i].amp * partials[i].amp;
  std::vector<double> schroeder(n, 0.0);
  for (size_t k = 0; k < n; ++k) {
    double sum = 0.0;
    for (size_t l = 0; l < k; ++l) {
      const double p = partials[singles[l]].amp * partials[singles[l]].amp / std::max(power, 1e-12);
      sum += double(k - l) * p;
    }
    schroeder[k] = -TWO_PI * sum;
  }
  candidates.push_back(schroeder);
  for (int d = 0; d < 8; ++d) {
    std::vector<double> draw(n);
    for (double& ph : draw) ph = rng.uniform() * TWO_PI;
    candidates.push_back(draw);
  }
  const int points = 8 * period;
  double best_crest = 1e300;
  size_t best = 0;
  for (size_t c = 0; c < candidates.size(); ++c) {
    double peak = 0.0, sum2 = 0.0;
    for (int j = 0; j < points; ++j) {
      double x = 0.0;
      for (size_t q = 0; q < n; ++q) {
        const double harmonic = double(partials[singles[q]].bin) / double(loop_cycles);
        x += partials[singles[q]].amp *
             std::sin(TWO_PI * harmonic * double(j) / double(points) + candidates[c][q]);
      }
      peak = std::max(peak, std::fabs(x));
      sum2 += x * x;
    }
    const double crest = peak / std::sqrt(std::max(sum2 / points, 1e-30));
    if (crest < best_crest) {
      best_crest = crest;
      best = c;
    }
  }
  for (size_t q = 0; q < n; ++q) {
    double ph = std::fmod(candidates[best][q], TWO_PI);
    if (ph < 0) ph += TWO_PI;
    partials[singles[q]].phase = int64_t(ph / TWO_PI * double(loop_frames)) % loop_frames;
  }
}

}  // namespace

std::vector<double> saw_harmonics(int count, double rolloff) {
  std::vector<double> h;
  for (int k = 1; k <= count; ++k)
    h.push_back(((k % 2) ? 1.0 : -1.0) / std::pow(double(k), rolloff));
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
  for (int k = 1; k <= count; ++k)
    h.push_back((k % 2) ? (((k / 2) % 2) ? -1.0 : 1.0) / double(k * k) : 0.0);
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

Instrument sampled_instrument(const std::string& name, std::vector<double>& frames,
                              double rate_at_c5) {
  normalize(frames, 0.95);
  Instrument ins;
  ins.name = name;
  ins.data = to_pcm(frames);
  ins.rate_at_c5 = rate_at_c5;
  return ins;
}

Instrument looped_instrument(const std::string& name, std::vector<double>& frames,
                             uint32_t loop_begin, uint32_t loop_end, double rate_at_c5) {
  Instrument ins = sampled_instrument(name, frames, rate_at_c5);
  ins.loop = true;
  ins.loop_begin = loop_begin;
  ins.loop_end = loop_end;
  return ins;
}

Instrument make_tone(const std::string& name, const ToneRecipe& recipe, Rng& rng) {
  const int loop_frames = recipe.period * recipe.loop_cycles;
  const int attack_frames = recipe.period * recipe.attack_cycles;
  std::vector<std::vector<double>> phases;
  std::vector<std::vector<double>> attack_phases;
  for (size_t v = 0; v < recipe.voice_offsets.size(); ++v) {
    std::vector<double> p, q;
    for (size_t k = 0; k < std::max({recipe.harmonics.size(), recipe.attack_harmonics.size(),
                                     recipe.sweep_harmonics.size()}) +
                               1;
         ++k) {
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
      const double m =
          0.5 - 0.5 * std::cos(TWO_PI * recipe.sweep_cycles * double(t) / double(loop_frames));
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
      if (t < 0 && !recipe.attack_harmonics.empty())
        a += harmonic_sum(recipe.attack_harmonics, attack_phases[v], phase);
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
  return looped_instrument(name, out, uint32_t(attack_frames), uint32_t(total),
                           MIDDLE_C_HZ * recipe.period);
}

Instrument make_steady(const std::string& name, const SteadyRecipe& recipe, Rng& rng) {
  const int64_t loop_frames = int64_t(recipe.period) * recipe.loop_cycles;
  const int64_t attack_frames = int64_t(recipe.period) * recipe.attack_cycles;
  const int64_t nyquist = loop_frames / 2;
  std::vector<Partial> partials;
  std::vector<size_t> singles;  // the harmonics kept as single partials
  const size_t harmonic_count = std::max(recipe.harmonics.size(), recipe.attack_harmonics.size());
  for (size_t k = 1; k <= harmonic_count; ++k) {
    const double amp = k <= recipe.harmonics.size() ? recipe.harmonics[k - 1] : 0.0;
    const double attack_amp =
        k <= recipe.attack_harmonics.size() ? recipe.attack_harmonics[k - 1] : amp;
    const int64_t centre = int64_t(k) * recipe.loop_cycles;
    if (centre >= nyquist) break;
    // The band's standard deviation, in partials.
    const double sigma = double(centre) * (std::exp2(recipe.spread_cents / 1200.0) - 1.0) / 2.0;
    if (int(k) <= recipe.steady_low || sigma < 0.35) {
      singles.push_back(partials.size());
      partials.push_back({centre, 0, amp, attack_amp});
      continue;
    }
    const int64_t reach = int64_t(std::ceil(2.5 * sigma));
    std::vector<double> weight;
    double power = 0.0;
    for (int64_t d = -reach; d <= reach; ++d) {
      const double g = std::exp(-0.5 * double(d * d) / (sigma * sigma));
      weight.push_back(g);
      power += g * g;
    }
    const double scale = 1.0 / std::sqrt(power);
    // The band's envelope beats as its partials drift in and out of phase. Of a few
    // seeded draws of phases, the one whose envelope is evenest over the loop is kept:
    // the ensemble stays, its throb goes.
    const size_t width = weight.size();
    const int64_t points = int64_t(4 * width + 16);
    std::vector<double> cos_at(static_cast<size_t>(points)), sin_at(static_cast<size_t>(points));
    for (int64_t j = 0; j < points; ++j) {
      cos_at[size_t(j)] = std::cos(TWO_PI * double(j) / double(points));
      sin_at[size_t(j)] = std::sin(TWO_PI * double(j) / double(points));
    }
    std::vector<int64_t> best(width), draw(width);
    std::vector<double> draw_re(width), draw_im(width);
    double best_spread = 1e300;
    for (int attempt = 0; attempt < PHASE_DRAWS; ++attempt) {
      for (size_t q = 0; q < width; ++q) {
        draw[q] = int64_t(rng.uniform() * double(loop_frames));
        const double a = TWO_PI * double(draw[q]) / double(loop_frames);
        draw_re[q] = weight[q] * std::cos(a);
        draw_im[q] = weight[q] * std::sin(a);
      }
      double sum = 0.0, sum2 = 0.0;
      for (int64_t j = 0; j < points; ++j) {
        // The band relative to its centre, at j / points of the loop.
        double re = 0.0, im = 0.0;
        for (size_t q = 0; q < width; ++q) {
          const int64_t d = int64_t(q) - reach;
          const size_t at = size_t((((d * j) % points) + points) % points);
          re += draw_re[q] * cos_at[at] - draw_im[q] * sin_at[at];
          im += draw_re[q] * sin_at[at] + draw_im[q] * cos_at[at];
        }
        const double e = re * re + im * im;
        sum += e;
        sum2 += e * e;
      }
      const double spread = sum2 / double(points) - (sum / double(points)) * (sum / double(points));
      if (spread < best_spread) {
        best_spread = spread;
        best = draw;
      }
    }
    for (int64_t d = -reach; d <= reach; ++d) {
      const int64_t bin = centre + d;
      const double g = weight[size_t(d + reach)] * scale;
      if (bin > 0 && bin < nyquist)
        partials.push_back({bin, best[size_t(d + reach)], amp * g, attack_amp * g});
    }
  }
  choose_single_phases(partials, singles, recipe.period, recipe.loop_cycles, loop_frames, rng);
  if (recipe.noise > 0.0) {
    const int64_t lo = std::max<int64_t>(1, int64_t(recipe.noise_low * recipe.loop_cycles));
    const int64_t hi =
        std::min<int64_t>(nyquist - 1, int64_t(recipe.noise_high * recipe.loop_cycles));
    const double h1 = recipe.harmonics.empty() ? 1.0 : recipe.harmonics[0];
    const double each = recipe.noise * h1 / std::sqrt(double(std::max<int64_t>(hi - lo, 1)));
    for (int64_t bin = lo; bin < hi; ++bin) {
      // Soft edges: a raised cosine over the band.
      const double x = double(bin - lo) / double(std::max<int64_t>(hi - lo, 1));
      const double a = each * std::sqrt(2.0) * std::sin(3.141592653589793 * x);
      partials.push_back({bin, int64_t(rng.uniform() * double(loop_frames)), a, a});
    }
  }
  std::vector<double> table(static_cast<size_t>(loop_frames));
  for (int64_t i = 0; i < loop_frames; ++i)
    table[size_t(i)] = std::sin(TWO_PI * double(i) / double(loop_frames));
  auto wrap = [&](int64_t x) { return size_t(((x % loop_frames) + loop_frames) % loop_frames); };

  std::vector<double> out(size_t(attack_frames + loop_frames), 0.0);
  for (const Partial& p : partials) {
    // The table index steps by `bin` per frame; time 0 is the loop's start.
    size_t index = wrap(p.phase - p.bin * attack_frames);
    const size_t step = wrap(p.bin);
    for (int64_t i = 0; i < attack_frames + loop_frames; ++i) {
      double a = p.amp;
      if (i < attack_frames) {
        double w =
            double(attack_frames - i) / double(attack_frames);  // 1 at the start, 0 at the loop
        w *= w;
        a = p.amp + (p.attack_amp - p.amp) * w;
      }
      out[size_t(i)] += a * table[index];
      index += step;
      if (index >= size_t(loop_frames)) index -= size_t(loop_frames);
    }
  }
  double lp = 0.0;
  for (int64_t i = 0; i < attack_frames && recipe.attack_noise > 0.0; ++i) {
    double w = 1.0 - double(i) / double(attack_frames);
    lp += 0.5 * (rng.bipolar() - lp);
    out[size_t(i)] += recipe.attack_noise * w * w * w * lp;
  }
  // An ensemble's partials add up like noise: a few rare frames stand far over the rest
  // and would set the sample's level. Above the 99.7th percentile of the loop's
  // magnitudes the wave is compressed 3:1 (a fixed curve, so the loop stays seamless),
  // which costs a few frames' shape and gains up to 2 dB.
  if (partials.size() > singles.size() + 8) {
    std::vector<double> mags;
    for (int64_t i = attack_frames; i < attack_frames + loop_frames; ++i)
      mags.push_back(std::fabs(out[size_t(i)]));
    const size_t at = size_t(0.997 * double(mags.size() - 1));
    std::nth_element(mags.begin(), mags.begin() + std::ptrdiff_t(at), mags.end());
    const double knee = mags[at];
    for (double& x : out) {
      const double m = std::fabs(x);
      if (m > knee) x = std::copysign(knee + (m - knee) / 3.0, x);
    }
  }
  return looped_instrument(name, out, uint32_t(attack_frames),
                           uint32_t(attack_frames + loop_frames), MIDDLE_C_HZ * recipe.period);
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
  return looped_instrument(name, out, uint32_t(attack_frames),
                           uint32_t(attack_frames + loop_frames),
                           MIDDLE_C_HZ * recipe.period / recipe.pitch_harmonic);
}

Instrument make_struck(const std::string& name, const StruckRecipe& recipe, Rng& rng) {
  const double rate = MIDDLE_C_HZ * recipe.period;
  const int64_t body = int64_t(recipe.seconds * rate) / recipe.period * recipe.period;
  const int64_t loop_frames = int64_t(recipe.period) * recipe.loop_cycles;
  const int64_t total = body + loop_frames;
  std::vector<double> out(size_t(total), 0.0);
  for (const StruckPartial& p : recipe.partials) {
    const bool whole = std::fabs(p.ratio - std::round(p.ratio)) < 1e-9;
    if (p.ratio * 2.0 >= double(recipe.period)) continue;  // at or over the Nyquist rate
    const double phase0 = rng.uniform() * TWO_PI;
    const double step = TWO_PI * p.ratio / double(recipe.period);
    for (int64_t i = 0; i < total; ++i) {
      const int64_t t = std::min(i, body);  // the level holds through the loop
      double a = p.amp * std::exp(-double(t) / (p.decay_s * rate));
      if (!whole) {
        // Gone before the loop: a raised-cosine fade over the body's last third.
        const double x = double(i - 2 * body / 3) / double(std::max<int64_t>(body / 3, 1));
        if (x >= 1.0) continue;
        if (x > 0.0) a *= 0.5 + 0.5 * std::cos(3.141592653589793 * x);
      }
      // Whole ratios: the phase at i and at i + loop_frames differ by whole turns.
      out[size_t(i)] += a * std::sin(phase0 + step * double(i));
    }
  }
  if (recipe.click > 0.0) {
    double lp = 0.0;
    const int64_t n = int64_t(0.003 * rate);
    for (int64_t i = 0; i < n && i < total; ++i) {
      lp += 0.6 * (rng.bipolar() - lp);
      out[size_t(i)] += recipe.click * lp * (1.0 - double(i) / double(n));
    }
  }
  if (recipe.drive > 0.0) {
    const double g = 1.0 + 4.0 * recipe.drive;
    double m = 1e-9;
    for (double x : out) m = std::max(m, std::fabs(x));
    for (double& x : out) x = std::tanh(g * x / m) / std::tanh(g);
    // Saturating the even harmonics' lopsided wave leaves an offset: take the loop's
    // mean out of the whole sample (one constant, so the loop stays seamless).
    double mean = 0.0;
    for (int64_t i = body; i < total; ++i) mean += out[size_t(i)];
    mean /= double(loop_frames);
    for (double& x : out) x -= mean;
  }
  return looped_instrument(name, out, uint32_t(body), uint32_t(total), rate);
}

// A plucked string's sample: its output at 95 % of full scale, the last `loop_frames`
// frames looped (a quiet, settled tail that the envelopes or the next note end).
static Instrument looped_string(const std::string& name, std::vector<double>& out, int loop_frames,
                                double rate) {
  const uint32_t end = uint32_t(out.size());
  return looped_instrument(name, out, end - uint32_t(loop_frames), end, rate);
}

Instrument make_string(const std::string& name, int period, double seconds, double brightness,
                       double decay, double position, double damping, Rng& rng) {
  // The loss filter (1 - s) x[n] + s x[n-1] delays low frequencies by s frames, so a cycle
  // lasts period + s; with s = 1/m, m cycles are a whole number of frames.
  const int m = std::clamp(int(std::lround(1.0 / std::clamp(damping, 0.125, 0.5))), 2, 8);
  const double s = 1.0 / double(m);
  const double rate = MIDDLE_C_HZ * (period + s);
  int cycles = m;
  while (cycles * (period * m + 1) / m < 512) cycles += m;
  const int loop_frames = cycles * (period * m + 1) / m;
  const int frames = std::max(int(seconds * rate), 2 * loop_frames);
  std::vector<double> line(static_cast<size_t>(period));
  double lp = 0.0;
  for (double& v : line) {
    lp += brightness * (rng.bipolar() - lp);
    v = lp;
  }
  // Plucking at `position`: a comb that cancels the harmonics with a node there.
  const size_t offset = std::max<size_t>(1, size_t(std::lround(position * period)));
  std::vector<double> burst = line;
  for (size_t i = 0; i < line.size(); ++i)
    line[i] = burst[i] - burst[(i + line.size() - offset) % line.size()];
  std::vector<double> out;
  size_t pos = 0;
  double prev = 0.0;
  for (int i = 0; i < frames; ++i) {
    const double cur = line[pos];
    line[pos] = ((1.0 - s) * cur + s * prev) * decay;
    prev = cur;
    pos = (pos + 1) % line.size();
    out.push_back(cur);
  }
  return looped_string(name, out, loop_frames, rate);
}

void add_room(Instrument& ins, double mix, double extra_s) {
  const double rate = ins.rate_at_c5;
  const size_t end = ins.loop ? ins.loop_end : ins.data.size();
  const size_t frames = end + size_t(extra_s * rate);
  std::vector<double> dry(frames, 0.0);
  for (size_t i = 0; i < frames; ++i) {
    // A looped tail rings on into the room, fading as it goes.
    size_t src = i;
    double fade = 1.0;
    if (i >= end) {
      if (!ins.loop) break;
      src = ins.loop_begin + (i - end) % (ins.loop_end - ins.loop_begin);
      fade = std::exp(-double(i - end) / (0.08 * rate));
    }
    dry[i] = fade * ins.data[src] / 32767.0;
  }
  struct Comb {
    std::vector<double> buf;
    size_t at = 0;
    double lp = 0.0;
  };
  const double comb_s[4] = {0.0297, 0.0371, 0.0411, 0.0437};
  const double allpass_s[2] = {0.005, 0.0017};
  Comb combs[4];
  Comb allpasses[2];
  for (int k = 0; k < 4; ++k)
    combs[k].buf.assign(std::max<size_t>(1, size_t(comb_s[k] * rate)), 0.0);
  for (int k = 0; k < 2; ++k)
    allpasses[k].buf.assign(std::max<size_t>(1, size_t(allpass_s[k] * rate)), 0.0);
  std::vector<double> out(frames);
  for (size_t i = 0; i < frames; ++i) {
    double wet = 0.0;
    for (Comb& c : combs) {
      const double y = c.buf[c.at];
      c.lp += 0.35 * (y - c.lp);  // damping: the room darkens as it decays
      c.buf[c.at] = dry[i] + 0.78 * c.lp;
      c.at = (c.at + 1) % c.buf.size();
      wet += y;
    }
    wet *= 0.25;
    for (Comb& a : allpasses) {
      const double delayed = a.buf[a.at];
      const double w = wet + 0.5 * delayed;
      a.buf[a.at] = w;
      a.at = (a.at + 1) % a.buf.size();
      wet = delayed - 0.5 * w;
    }
    out[i] = dry[i] + mix * wet;
  }
  // The last few milliseconds fade to silence, so that the sample ends without a click.
  const size_t fade_frames = std::min(frames, size_t(0.02 * rate));
  for (size_t i = 0; i < fade_frames; ++i) out[frames - 1 - i] *= double(i) / double(fade_frames);
  normalize(out, 0.95);
  ins.data = to_pcm(out);
  ins.loop = false;
  ins.loop_begin = ins.loop_end = 0;
}

}  // namespace tunegen
