// tunemeasure: measures modules as a listener hears them, through libopenmpt (default
// settings except dither, 44.1 kHz stereo float, one pass up to the loop point), so the
// generated tunes can be compared with modules written by people.
//
//   tunemeasure [--roles] [--warble] <module>...
//   tunemeasure --loudness <module>...      (path, LUFS and dBTP only; quick)
//
// One line per module, tab-separated:
//   secs      length of one pass
//   peak      highest sample, dBFS; clip: samples at or over full scale, both channels
//             (what a 16-bit output would clip)
//   lra       loudness range: 95th minus 10th percentile of the levels of 400 ms blocks
//             (blocks under -70 dBFS left out), dB
//   ospread   loudest minus quietest order (each play of an order that lasts 1 s or more)
//   chratio   channels busy in the busiest order / in the sparsest (a channel is busy in an
//             order when its VU meter shows more than -40 dB for a quarter of the order)
//   side      side (L-R) level under mid (L+R) level, dB
//   seam      level of the 400 ms after the loop point minus the 400 ms before it, and the
//             largest sample step across the loop point relative to the tune's 99.9th
//             percentile step (over 1: a click)
//   clash     percentage of the lead's on-beat notes a semitone from a sounding chord tone
//             (needs instruments named "lead" and "chords"; "-" otherwise)
//   drumrun   the longest run of one drum channel's bar repeated unchanged, @ the channel
//             (channels whose instruments are named as drums; "-" where there are none)
//   lufs      integrated loudness of the pass, EBU R128 (K-weighted, gated at -70 LUFS
//             and 10 LU under the ungated level), by libebur128, LUFS
//   dbtp      true peak, 4x oversampled (libebur128), of the louder channel, dBTP; the
//             rendered float signal is not clipped, so it may exceed 0
//   mud%      share of the mid signal's energy at 250-500 Hz (Hann-windowed 8192-point
//             spectra, half overlapped, summed over the pass; DC left out), percent
//   sub40%    the same share below 40 Hz (a kick's tail, rumble)
//   low120%   the same share below 120 Hz (the boom of bass and kick together)
//   warble    the worst held-note warble, dB @ the instrument: each instrument (each
//             sample of a .mod) plays a held C-5 alone through libopenmpt (the song's
//             channels muted) for 4.5 s; its level every 5 ms (RMS of 30 ms) from 0.75 s
//             on, with a fitted line taken out, band-passed to 3-8 Hz; the figure is the
//             peak-to-peak swing in dB (warble.h). Only notes that hold count: level over
//             the last 0.5 s above -60 dBFS and within 20 dB of the level at 1 s. A steady
//             loop gives under 1.5; a timbre sweep baked into a short loop 5 to 11.
// With --warble, a line per instrument follows: its warble, or "dies away".
// With --roles, also the level of each role rendered alone (the other channels muted),
// in dB relative to the whole mix: lead, counter, chords, arpeggio, bass, drums. Levels
// here are weighted as the ear weighs them, roughly: a second-order high-pass at 100 Hz
// takes out the low end that fills a meter more than it fills the ear.
#include <ebur128.h>
#include <libopenmpt/libopenmpt.hpp>
#include <libopenmpt/libopenmpt_ext.hpp>

#include "quillbox_version.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "warble.h"

namespace {

constexpr int RATE = 44100;
constexpr int CHUNK = 441;  // 10 ms

// Modules are opened with dithering off, so that every measure comes out the same each run.
const std::map<std::string, std::string> NO_DITHER = {{"dither", "0"}};

// A module file's bytes; empty, after a line on standard error, when it cannot be read.
std::vector<char> read_module(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.empty()) std::fprintf(stderr, "tunemeasure: cannot read %s\n", path);
  return data;
}

double db(double power) { return 10.0 * std::log10(std::max(power, 1e-12)); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const double pos = p * double(v.size() - 1);
  const size_t i = size_t(pos);
  const double f = pos - double(i);
  return i + 1 < v.size() ? v[i] * (1 - f) + v[i + 1] * f : v[i];
}

std::string role_of(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  for (const char* d : {"kick", "snare", "clap", "hat", "crash", "tom", "ride", "shaker", "rim",
                        "perc", "cymbal", "conga", "bongo"}) {
    if (name.find(d) != std::string::npos) return "drums";
  }
  for (const char* r : {"lead", "counter", "chords", "arpeggio", "bass"}) {
    if (name.find(r) != std::string::npos) return r;
  }
  return "";
}

struct Render {
  std::vector<float> pcm;              // interleaved stereo, full scale 1.0 (not clipped)
  std::vector<int> order;              // per chunk
  std::vector<std::vector<float>> vu;  // per chunk, per channel
};

Render render(openmpt::module& mod, bool meters, size_t max_frames = SIZE_MAX) {
  Render r;
  std::vector<float> buf(2 * CHUNK);
  const int channels = mod.get_num_channels();
  const size_t nch = size_t(channels);
  size_t frames_done = 0;
  while (frames_done < max_frames) {
    const int order = mod.get_current_order();
    const size_t n = mod.read_interleaved_stereo(RATE, CHUNK, buf.data());
    if (n == 0) break;
    r.pcm.insert(r.pcm.end(), buf.begin(), buf.begin() + std::ptrdiff_t(2 * n));
    r.order.push_back(order);
    if (meters) {
      std::vector<float> v(nch);
      for (int c = 0; c < channels; ++c) v[size_t(c)] = mod.get_current_channel_vu_mono(c);
      r.vu.push_back(std::move(v));
    }
    frames_done += n;
  }
  return r;
}

double mean_power(const std::vector<float>& pcm, size_t from_frame, size_t to_frame) {
  double sum = 0;
  to_frame = std::min(to_frame, pcm.size() / 2);
  if (to_frame <= from_frame) return 0;
  for (size_t i = from_frame; i < to_frame; ++i) {
    const double l = pcm[2 * i], rr = pcm[2 * i + 1];
    sum += 0.5 * (l * l + rr * rr);
  }
  return sum / double(to_frame - from_frame);
}

// The mean power of the mid signal after a 100 Hz high-pass (two one-pole stages).
double weighted_power(const std::vector<float>& pcm, size_t frames) {
  frames = std::min(frames, pcm.size() / 2);
  const double a = 1.0 / (1.0 + 2.0 * 3.141592653589793 * 100.0 / RATE);
  double x1 = 0, y1 = 0, y2 = 0, z1 = 0, sum = 0;
  for (size_t i = 0; i < frames; ++i) {
    const double x = 0.5 * (double(pcm[2 * i]) + double(pcm[2 * i + 1]));
    const double y = a * (y1 + x - x1);
    const double z = a * (z1 + y - y2);
    x1 = x;
    y2 = y;
    y1 = y;
    z1 = z;
    sum += z * z;
  }
  return frames ? sum / double(frames) : 0.0;
}

// Integrated loudness (EBU R128: K-weighted, gated, LUFS) and true peak (4x oversampled,
// dBTP) of the first `frames` frames, by libebur128.
struct Loudness {
  double lufs = -HUGE_VAL;
  double true_peak_db = -HUGE_VAL;
};

Loudness loudness(const std::vector<float>& pcm, size_t frames) {
  Loudness out;
  frames = std::min(frames, pcm.size() / 2);
  ebur128_state* st = ebur128_init(2, RATE, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  if (!st) return out;
  if (frames > 0) ebur128_add_frames_float(st, pcm.data(), frames);
  double lufs = 0;
  if (ebur128_loudness_global(st, &lufs) == EBUR128_SUCCESS) out.lufs = lufs;
  double peak = 0;
  for (unsigned c = 0; c < 2; ++c) {
    double p = 0;
    if (ebur128_true_peak(st, c, &p) == EBUR128_SUCCESS) peak = std::max(peak, p);
  }
  out.true_peak_db = peak > 0 ? 20.0 * std::log10(peak) : -HUGE_VAL;
  ebur128_destroy(&st);
  return out;
}

// In-place radix-2 FFT (size a power of two).
void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double ang = -2.0 * 3.141592653589793 / double(len);
    const std::complex<double> wl(std::cos(ang), std::sin(ang));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1.0);
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= wl;
      }
    }
  }
}

// Shares of the mid signal's energy (Hann-windowed 8192-point spectra, half overlapped,
// summed over the pass; DC left out) in three bands, percent: 250-500 Hz (mud), below
// 40 Hz (sub-bass that a kick's tail puts there), below 120 Hz (boom).
struct Shares {
  double mud = 0, sub40 = 0, low120 = 0;
};

Shares spectral_shares(const std::vector<float>& pcm, size_t frames) {
  constexpr size_t N = 8192;
  frames = std::min(frames, pcm.size() / 2);
  std::vector<double> power(N / 2 + 1, 0.0);
  std::vector<std::complex<double>> buf(N);
  for (size_t start = 0; start + N <= frames; start += N / 2) {
    for (size_t i = 0; i < N; ++i) {
      const double w = 0.5 - 0.5 * std::cos(2.0 * 3.141592653589793 * double(i) / double(N));
      buf[i] = 0.5 * (double(pcm[2 * (start + i)]) + double(pcm[2 * (start + i) + 1])) * w;
    }
    fft(buf);
    for (size_t k = 1; k <= N / 2; ++k) power[k] += std::norm(buf[k]);
  }
  Shares s;
  double total = 0, mud = 0, sub40 = 0, low120 = 0;
  for (size_t k = 1; k <= N / 2; ++k) {
    const double f = double(k) * RATE / double(N);
    total += power[k];
    if (f >= 250 && f < 500) mud += power[k];
    if (f < 40) sub40 += power[k];
    if (f < 120) low120 += power[k];
  }
  if (total > 0) {
    s.mud = 100.0 * mud / total;
    s.sub40 = 100.0 * sub40 / total;
    s.low120 = 100.0 * low120 / total;
  }
  return s;
}

// Held-note warble: each instrument (each sample in a .mod) plays a held C-5 alone, the
// song's own channels muted, for 4.5 s; the 3-8 Hz level swing of 0.75..4.5 s is measured
// (warble.h). Only notes that hold count: those whose level over the last 0.5 s is within
// 20 dB of their level at 1 s and above -60 dBFS (a struck note dying away, or a drum that
// has ended, is not a held note).
struct InstrumentWarble {
  std::string name;
  double db = 0;
  bool held = false;
};

std::vector<InstrumentWarble> held_note_warble(const std::vector<char>& data) {
  std::vector<InstrumentWarble> out;
  std::ostringstream log;
  openmpt::module_ext probe(data, log, NO_DITHER);
  const bool by_sample = probe.get_num_instruments() == 0;
  const std::vector<std::string> names =
      by_sample ? probe.get_sample_names() : probe.get_instrument_names();
  for (size_t i = 0; i < names.size(); ++i) {
    openmpt::module_ext mod(data, log, NO_DITHER);
    mod.set_repeat_count(-1);
    auto* inter =
        static_cast<openmpt::ext::interactive*>(mod.get_interface(openmpt::ext::interactive_id));
    for (int c = 0; c < mod.get_num_channels(); ++c) inter->set_channel_mute_status(c, true);
    inter->play_note(int32_t(i), 60, 1.0, 0.0);
    std::vector<float> mono(size_t(4.5 * RATE));
    size_t done = 0;
    while (done < mono.size()) {
      const size_t n =
          mod.read(RATE, std::min<size_t>(CHUNK, mono.size() - done), mono.data() + done);
      if (n == 0) break;
      done += n;
    }
    mono.resize(done);
    InstrumentWarble w;
    w.name = names[i];
    auto rms_db = [&](double from_s, double to_s) {
      double sum = 0;
      const size_t a = std::min(mono.size(), size_t(from_s * RATE)),
                   b = std::min(mono.size(), size_t(to_s * RATE));
      for (size_t k = a; k < b; ++k) sum += double(mono[k]) * double(mono[k]);
      return b > a ? db(sum / double(b - a)) : -200.0;
    };
    const double early = rms_db(0.75, 1.25), late = rms_db(4.0, 4.5);
    w.held = late > -60.0 && late > early - 20.0;
    if (w.held) {
      const std::vector<float> part(mono.begin() + std::ptrdiff_t(0.75 * RATE), mono.end());
      w.db = tunegen::warble_db(part, RATE);
    }
    out.push_back(w);
  }
  return out;
}

struct Pitches {
  int note = -1;       // last note struck (0..119)
  int row = -1000000;  // when
  int role_ins = 0;    // its instrument
  int arp = 0;         // arpeggio parameter in force
};

// The pattern walk: lead-over-chord clashes and drum bar repeats.
void score_measures(openmpt::module& mod, const std::vector<std::string>& ins_roles,
                    std::string& clash_out, std::string& drum_out) {
  const int channels = mod.get_num_channels();
  const size_t nch = size_t(channels);
  const std::string type = mod.get_metadata("type");
  const bool has_lead = std::count(ins_roles.begin(), ins_roles.end(), "lead") > 0;
  const bool has_chords = std::count(ins_roles.begin(), ins_roles.end(), "chords") > 0;
  std::vector<Pitches> state(nch);
  int global_row = 0, beats = 0, clashes = 0;
  // Drum bars: per channel, the text of the current bar and the run of equal bars.
  std::vector<std::string> bar_text(nch), last_bar(nch);
  std::vector<int> run(size_t(channels), 0);
  std::vector<bool> drum_channel(size_t(channels), false);
  int longest = 0, longest_channel = -1;
  auto close_bar = [&](int c) {
    const std::string& t = bar_text[size_t(c)];
    const bool empty = t.find_first_not_of(" .|") == std::string::npos;
    if (!empty && t == last_bar[size_t(c)]) {
      ++run[size_t(c)];
    } else {
      run[size_t(c)] = empty ? 0 : 1;
    }
    if (drum_channel[size_t(c)] && run[size_t(c)] > longest) {
      longest = run[size_t(c)];
      longest_channel = c;
    }
    last_bar[size_t(c)] = t;
    bar_text[size_t(c)].clear();
  };
  for (int o = 0; o < mod.get_num_orders(); ++o) {
    const int p = mod.get_order_pattern(o);
    if (p < 0 || p >= mod.get_num_patterns()) continue;
    const int rows = mod.get_pattern_num_rows(p);
    const int bar = rows % 4 == 0 && rows >= 16 ? rows / 4 : 16;
    for (int r = 0; r < rows; ++r, ++global_row) {
      for (int c = 0; c < channels; ++c) {
        const int note =
            mod.get_pattern_row_channel_command(p, r, c, openmpt::module::command_note);
        const int ins =
            mod.get_pattern_row_channel_command(p, r, c, openmpt::module::command_instrument);
        const std::string fx =
            mod.format_pattern_row_channel_command(p, r, c, openmpt::module::command_effect);
        const int param =
            mod.get_pattern_row_channel_command(p, r, c, openmpt::module::command_parameter);
        Pitches& s = state[size_t(c)];
        if (ins > 0) s.role_ins = ins;
        const bool arp_fx =
            (type == "it" && fx == "J") || (type != "it" && fx == "0" && param != 0);
        if (note >= 1 && note <= 120) {
          s.note = note - 1;
          s.row = global_row;
          s.arp = arp_fx ? param : 0;
        } else if (arp_fx) {
          s.arp = param;
        }
        const std::string role = s.role_ins > 0 && s.role_ins <= int(ins_roles.size())
                                     ? ins_roles[size_t(s.role_ins - 1)]
                                     : "";
        if (role == "drums") drum_channel[size_t(c)] = true;
        if (r % bar == 0 && r > 0) close_bar(c);
        bar_text[size_t(c)].append(mod.format_pattern_row_channel(p, r, c, 0));
        bar_text[size_t(c)].push_back('|');
      }
      // Lead notes struck on a beat, against the chord tones struck in the last two bars.
      if (!has_lead || !has_chords || r % 4 != 0) continue;
      std::set<int> chord;
      for (int c = 0; c < channels; ++c) {
        const Pitches& s = state[size_t(c)];
        if (s.note < 0 || global_row - s.row > 2 * bar || s.role_ins <= 0 ||
            s.role_ins > int(ins_roles.size()))
          continue;
        if (ins_roles[size_t(s.role_ins - 1)] != "chords") continue;
        chord.insert(s.note % 12);
        if (s.arp) {
          chord.insert((s.note + (s.arp >> 4)) % 12);
          chord.insert((s.note + (s.arp & 15)) % 12);
        }
      }
      if (chord.empty()) continue;
      for (int c = 0; c < channels; ++c) {
        const int note =
            mod.get_pattern_row_channel_command(p, r, c, openmpt::module::command_note);
        const int ins =
            mod.get_pattern_row_channel_command(p, r, c, openmpt::module::command_instrument);
        if (note < 1 || note > 120 || ins <= 0 || ins > int(ins_roles.size()) ||
            ins_roles[size_t(ins - 1)] != "lead")
          continue;
        const int pc = (note - 1) % 12;
        ++beats;
        if (!chord.count(pc) && (chord.count((pc + 1) % 12) || chord.count((pc + 11) % 12)))
          ++clashes;
      }
    }
    // Patterns end on a bar line.
    for (int c = 0; c < channels; ++c) close_bar(c);
  }
  char buf[32];
  if (has_lead && has_chords && beats > 0) {
    std::snprintf(buf, sizeof buf, "%.1f", 100.0 * clashes / beats);
    clash_out = buf;
  } else {
    clash_out.assign(1, '-');
  }
  drum_out = std::count(drum_channel.begin(), drum_channel.end(), true)
                 ? std::to_string(longest) + "@" + std::to_string(longest_channel)
                 : std::string(1, '-');
}

int measure(const char* path, bool roles, bool list_warble) {
  const std::vector<char> data = read_module(path);
  if (data.empty()) return 1;
  std::ostringstream log;
  openmpt::module_ext mod(data, log, NO_DITHER);
  const int channels = mod.get_num_channels();
  const size_t nch = size_t(channels);
  const double seconds = mod.get_duration_seconds();
  std::vector<std::string> names =
      mod.get_metadata("type") == "mod" ? mod.get_sample_names() : mod.get_instrument_names();
  if (names.empty()) names = mod.get_sample_names();
  std::vector<std::string> ins_roles;
  for (const std::string& n : names) ins_roles.push_back(role_of(n));

  mod.set_repeat_count(1);
  const Render r = render(mod, true, size_t((seconds + 1.0) * RATE));
  const size_t pass = std::min(r.pcm.size() / 2, size_t(seconds * RATE));
  const size_t pass_chunks = pass / CHUNK;

  // Peak, clipping, mid and side.
  double peak = 0;
  size_t clipped = 0;
  double mid = 0, side = 0;
  for (size_t i = 0; i < pass; ++i) {
    const double l = r.pcm[2 * i], rr = r.pcm[2 * i + 1];
    peak = std::max({peak, std::fabs(l), std::fabs(rr)});
    clipped += (std::fabs(l) >= 1.0) + (std::fabs(rr) >= 1.0);
    mid += (l + rr) * (l + rr);
    side += (l - rr) * (l - rr);
  }
  // Loudness range over 400 ms blocks.
  std::vector<double> levels;
  for (size_t f = 0; f + 400 * RATE / 1000 <= pass; f += 400 * RATE / 1000) {
    const double l = db(mean_power(r.pcm, f, f + 400 * RATE / 1000));
    if (l > -70) levels.push_back(l);
  }
  const double lra = percentile(levels, 0.95) - percentile(levels, 0.10);
  // Orders: level and busy channels of each play of an order.
  double loud = -1e9, quiet = 1e9;
  int busiest = 0, sparsest = 1 << 20;
  for (size_t a = 0; a < pass_chunks;) {
    size_t b = a;
    while (b < pass_chunks && r.order[b] == r.order[a]) ++b;
    if (double(b - a) * CHUNK >= RATE) {
      const double l = db(mean_power(r.pcm, a * CHUNK, b * CHUNK));
      loud = std::max(loud, l);
      quiet = std::min(quiet, l);
      int busy = 0;
      for (int c = 0; c < channels; ++c) {
        size_t on = 0;
        for (size_t k = a; k < b; ++k) on += r.vu[k][size_t(c)] > 0.01f;
        busy += on * 4 >= b - a;
      }
      busiest = std::max(busiest, busy);
      sparsest = std::min(sparsest, busy);
    }
    a = b;
  }
  // The loop seam.
  const size_t w = 400 * RATE / 1000;
  double seam_db = 0, seam_step = 0;
  if (r.pcm.size() / 2 >= pass + w && pass >= w) {
    seam_db = db(mean_power(r.pcm, pass, pass + w)) - db(mean_power(r.pcm, pass - w, pass));
    std::vector<double> steps;
    for (size_t i = 1; i < pass; i += 7)
      steps.push_back(std::abs(double(r.pcm[2 * i] - r.pcm[2 * i - 2])));
    const double typical = std::max(1e-6, percentile(steps, 0.999));
    double worst = 0;
    for (size_t i = pass - 4; i < pass + 4; ++i) {
      for (int c = 0; c < 2; ++c)
        worst = std::max(worst, std::abs(double(r.pcm[2 * i + c] - r.pcm[2 * i - 2 + c])));
    }
    seam_step = worst / typical;
  }
  std::string clash, drumrun;
  score_measures(mod, ins_roles, clash, drumrun);
  const Loudness loud_r128 = loudness(r.pcm, pass);
  const Shares shares = spectral_shares(r.pcm, pass);
  const std::vector<InstrumentWarble> warbles = held_note_warble(data);
  std::string warble = "-";
  double worst_warble = -1;
  for (const InstrumentWarble& iw : warbles) {
    if (iw.held && iw.db > worst_warble) {
      worst_warble = iw.db;
      char wb[96];
      std::snprintf(wb, sizeof wb, "%.1f@%s", iw.db, iw.name.c_str());
      warble = wb;
    }
  }

  std::string name = path;
  if (name.rfind('/') != std::string::npos) name = name.substr(name.rfind('/') + 1);
  std::printf("%-28s\t%6.1f\t%6.1f\t%zu\t%5.1f\t%5.1f\t%4.2f (%d/%d)\t%5.1f\t%+5.1f %4.2f\t%s\t%s",
              name.c_str(), seconds, db(peak * peak), clipped, lra, loud - quiet,
              double(busiest) / std::max(1, sparsest), busiest, sparsest,
              db(side / std::max(mid, 1e-9)), seam_db, seam_step, clash.c_str(), drumrun.c_str());
  std::printf("\t%5.1f\t%+5.1f\t%4.1f\t%4.1f\t%4.1f\t%s", loud_r128.lufs, loud_r128.true_peak_db,
              shares.mud, shares.sub40, shares.low120, warble.c_str());
  if (!log.str().empty()) std::printf("\tLOG: %s", log.str().c_str());

  if (roles) {
    // The role that plays most notes on each channel.
    std::vector<std::map<std::string, int>> counts(nch);
    for (int o = 0; o < mod.get_num_orders(); ++o) {
      const int p = mod.get_order_pattern(o);
      if (p < 0 || p >= mod.get_num_patterns()) continue;
      for (int row = 0; row < mod.get_pattern_num_rows(p); ++row) {
        for (int c = 0; c < channels; ++c) {
          const int ins =
              mod.get_pattern_row_channel_command(p, row, c, openmpt::module::command_instrument);
          if (ins > 0 && ins <= int(ins_roles.size()) && !ins_roles[size_t(ins - 1)].empty())
            counts[size_t(c)][ins_roles[size_t(ins - 1)]]++;
        }
      }
    }
    std::vector<std::string> channel_role(nch);
    for (int c = 0; c < channels; ++c) {
      int best = 0;
      for (const auto& [role, n] : counts[size_t(c)]) {
        if (n > best) {
          best = n;
          channel_role[size_t(c)] = role;
        }
      }
    }
    const double whole = db(weighted_power(r.pcm, pass));
    auto* inter =
        static_cast<openmpt::ext::interactive*>(mod.get_interface(openmpt::ext::interactive_id));
    for (const char* role : {"lead", "counter", "chords", "arpeggio", "bass", "drums"}) {
      if (std::find(channel_role.begin(), channel_role.end(), role) == channel_role.end()) continue;
      mod.set_position_seconds(0);
      for (int c = 0; c < channels; ++c)
        inter->set_channel_mute_status(c, channel_role[size_t(c)] != role);
      const Render solo = render(mod, false, pass);
      std::printf("\t%s %+5.1f", role, db(weighted_power(solo.pcm, pass)) - whole);
    }
  }
  std::printf("\n");
  if (list_warble) {
    for (const InstrumentWarble& iw : warbles) {
      if (iw.held) {
        std::printf("  warble\t%-24s\t%4.1f dB\n", iw.name.c_str(), iw.db);
      } else {
        std::printf("  warble\t%-24s\t(dies away)\n", iw.name.c_str());
      }
    }
  }
  return 0;
}

// --loudness: integrated loudness and true peak of one pass, nothing else (quick; what
// scripts/fit-loudness.sh reads).
int measure_loudness(const char* path) {
  const std::vector<char> data = read_module(path);
  if (data.empty()) return 1;
  std::ostringstream log;
  openmpt::module mod(data, log, NO_DITHER);
  mod.set_repeat_count(0);
  const Render r = render(mod, false);
  const Loudness l = loudness(r.pcm, r.pcm.size() / 2);
  std::printf("%s\t%.2f\t%+.2f\n", path, l.lufs, l.true_peak_db);
  return 0;
}

}  // namespace

static const char USAGE[] =
    "usage: tunemeasure [--roles] [--warble] <module>...\n"
    "       tunemeasure --loudness <module>...\n"
    "Measures tracker modules as libopenmpt plays them, one tab-separated line each:\n"
    "length, peak and clipping, loudness range, order level spread, busy channels, stereo\n"
    "width, loop seam, the lead's clashes with the chords, the longest repeated drum bar,\n"
    "integrated loudness (LUFS), true peak (dBTP), energy shares at 250-500 Hz, under 40 Hz\n"
    "and under 120 Hz, and the worst held-note warble.\n"
    "--roles adds each role's level rendered alone against the whole mix.\n"
    "--warble lists every instrument's held-note warble under its module's line.\n"
    "--loudness prints only path, LUFS and dBTP per module.\n";

int main(int argc, char** argv) {
  bool roles = false, list_warble = false, loudness_only = false;
  std::vector<const char*> modules;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(USAGE, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("tunemeasure %s\n", QUILLBOX_VERSION);
      return 0;
    }
    if (arg == "--roles") {
      roles = true;
    } else if (arg == "--warble") {
      list_warble = true;
    } else if (arg == "--loudness") {
      loudness_only = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "tunemeasure: unknown option %s\n%s", argv[i], USAGE);
      return 2;
    } else {
      modules.push_back(argv[i]);
    }
  }
  if (modules.empty()) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  int status = 0;
  if (loudness_only) {
    for (const char* module : modules) {
      try {
        status |= measure_loudness(module);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "tunemeasure: %s: %s\n", module, e.what());
        status = 1;
      }
    }
    return status;
  }
  std::printf(
      "%-28s\tsecs\tpeak\tclip\tlra\tospread\tchratio\tside\tseam\tclash\tdrumrun\tlufs\tdbtp\tmud%"
      "%\tsub40%%\t"
      "low120%%\twarble%s\n",
      "module", roles ? "\troles (solo level vs mix, dB)" : "");
  for (const char* module : modules) {
    try {
      status |= measure(module, roles, list_warble);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tunemeasure: %s: %s\n", module, e.what());
      status = 1;
    }
  }
  return status;
}
