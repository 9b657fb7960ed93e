// tunemeasure: measures modules as a listener hears them, through libopenmpt (default
// settings except dither, 44.1 kHz stereo 16-bit, one pass up to the loop point), so the
// generated tunes can be compared with modules written by people.
//
//   tunemeasure [--roles] <module>...
//
// One line per module, tab-separated:
//   secs      length of one pass
//   peak      highest sample, dBFS; clip: samples at full scale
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
// With --roles, also the level of each role rendered alone (the other channels muted),
// in dB relative to the whole mix: lead, counter, chords, arpeggio, bass, drums. Levels
// here are weighted as the ear weighs them, roughly: a second-order high-pass at 100 Hz
// takes out the low end that fills a meter more than it fills the ear.
#include <libopenmpt/libopenmpt.hpp>
#include <libopenmpt/libopenmpt_ext.hpp>

#include "quillbox_version.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int RATE = 44100;
constexpr int CHUNK = 441;  // 10 ms

std::vector<char> read_all(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const char* d : {"kick", "snare", "clap", "hat", "crash", "tom", "ride", "shaker", "rim", "perc", "cymbal", "conga", "bongo"}) {
        if (name.find(d) != std::string::npos) return "drums";
    }
    for (const char* r : {"lead", "counter", "chords", "arpeggio", "bass"}) {
        if (name.find(r) != std::string::npos) return r;
    }
    return "";
}

struct Render {
    std::vector<int16_t> pcm;     // interleaved stereo
    std::vector<int> order;       // per chunk
    std::vector<std::vector<float>> vu;  // per chunk, per channel
};

Render render(openmpt::module& mod, bool meters, size_t max_frames = SIZE_MAX) {
    Render r;
    std::vector<int16_t> buf(2 * CHUNK);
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

double mean_power(const std::vector<int16_t>& pcm, size_t from_frame, size_t to_frame) {
    double sum = 0;
    to_frame = std::min(to_frame, pcm.size() / 2);
    if (to_frame <= from_frame) return 0;
    for (size_t i = from_frame; i < to_frame; ++i) {
        const double l = pcm[2 * i] / 32768.0, rr = pcm[2 * i + 1] / 32768.0;
        sum += 0.5 * (l * l + rr * rr);
    }
    return sum / double(to_frame - from_frame);
}

// The mean power of the mid signal after a 100 Hz high-pass (two one-pole stages).
double weighted_power(const std::vector<int16_t>& pcm, size_t frames) {
    frames = std::min(frames, pcm.size() / 2);
    const double a = 1.0 / (1.0 + 2.0 * 3.141592653589793 * 100.0 / RATE);
    double x1 = 0, y1 = 0, y2 = 0, z1 = 0, sum = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double x = 0.5 * (pcm[2 * i] + pcm[2 * i + 1]) / 32768.0;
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

struct Pitches {
    int note = -1;        // last note struck (0..119)
    int row = -1000000;   // when
    int role_ins = 0;     // its instrument
    int arp = 0;          // arpeggio parameter in force
};

// The pattern walk: lead-over-chord clashes and drum bar repeats.
void score_measures(openmpt::module& mod, const std::vector<std::string>& ins_roles, std::string& clash_out,
                    std::string& drum_out) {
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
                const int note = mod.get_pattern_row_channel_command(p, r, c, openmpt::module::command_note);
                const int ins = mod.get_pattern_row_channel_command(p, r, c, openmpt::module::command_instrument);
                const std::string fx = mod.format_pattern_row_channel_command(p, r, c, openmpt::module::command_effect);
                const int param = mod.get_pattern_row_channel_command(p, r, c, openmpt::module::command_parameter);
                Pitches& s = state[size_t(c)];
                if (ins > 0) s.role_ins = ins;
                const bool arp_fx = (type == "it" && fx == "J") || (type != "it" && fx == "0" && param != 0);
                if (note >= 1 && note <= 120) {
                    s.note = note - 1;
                    s.row = global_row;
                    s.arp = arp_fx ? param : 0;
                } else if (arp_fx) {
                    s.arp = param;
                }
                const std::string role = s.role_ins > 0 && s.role_ins <= int(ins_roles.size()) ? ins_roles[size_t(s.role_ins - 1)] : "";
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
                if (s.note < 0 || global_row - s.row > 2 * bar || s.role_ins <= 0 || s.role_ins > int(ins_roles.size())) continue;
                if (ins_roles[size_t(s.role_ins - 1)] != "chords") continue;
                chord.insert(s.note % 12);
                if (s.arp) {
                    chord.insert((s.note + (s.arp >> 4)) % 12);
                    chord.insert((s.note + (s.arp & 15)) % 12);
                }
            }
            if (chord.empty()) continue;
            for (int c = 0; c < channels; ++c) {
                const int note = mod.get_pattern_row_channel_command(p, r, c, openmpt::module::command_note);
                const int ins = mod.get_pattern_row_channel_command(p, r, c, openmpt::module::command_instrument);
                if (note < 1 || note > 120 || ins <= 0 || ins > int(ins_roles.size()) || ins_roles[size_t(ins - 1)] != "lead") continue;
                const int pc = (note - 1) % 12;
                ++beats;
                if (!chord.count(pc) && (chord.count((pc + 1) % 12) || chord.count((pc + 11) % 12))) ++clashes;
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
    drum_out = std::count(drum_channel.begin(), drum_channel.end(), true) ? std::to_string(longest) + "@" + std::to_string(longest_channel) : std::string(1, '-');
}

int measure(const char* path, bool roles) {
    const std::vector<char> data = read_all(path);
    if (data.empty()) {
        std::fprintf(stderr, "tunemeasure: cannot read %s\n", path);
        return 1;
    }
    std::ostringstream log;
    const std::map<std::string, std::string> ctls = {{"dither", "0"}};
    openmpt::module_ext mod(data, log, ctls);
    const int channels = mod.get_num_channels();
    const size_t nch = size_t(channels);
    const double seconds = mod.get_duration_seconds();
    std::vector<std::string> names = mod.get_metadata("type") == "mod" ? mod.get_sample_names() : mod.get_instrument_names();
    if (names.empty()) names = mod.get_sample_names();
    std::vector<std::string> ins_roles;
    for (const std::string& n : names) ins_roles.push_back(role_of(n));

    mod.set_repeat_count(1);
    const Render r = render(mod, true, size_t((seconds + 1.0) * RATE));
    const size_t pass = std::min(r.pcm.size() / 2, size_t(seconds * RATE));
    const size_t pass_chunks = pass / CHUNK;

    // Peak, clipping, mid and side.
    int peak = 0;
    size_t clipped = 0;
    double mid = 0, side = 0;
    for (size_t i = 0; i < pass; ++i) {
        const int l = r.pcm[2 * i], rr = r.pcm[2 * i + 1];
        peak = std::max({peak, std::abs(l), std::abs(rr)});
        clipped += (l == 32767 || l == -32768) + (rr == 32767 || rr == -32768);
        mid += double(l + rr) * double(l + rr);
        side += double(l - rr) * double(l - rr);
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
        for (size_t i = 1; i < pass; i += 7) steps.push_back(std::abs(double(r.pcm[2 * i] - r.pcm[2 * i - 2])));
        const double typical = std::max(1.0, percentile(steps, 0.999));
        double worst = 0;
        for (size_t i = pass - 4; i < pass + 4; ++i) {
            for (int c = 0; c < 2; ++c) worst = std::max(worst, std::abs(double(r.pcm[2 * i + c] - r.pcm[2 * i - 2 + c])));
        }
        seam_step = worst / typical;
    }
    std::string clash, drumrun;
    score_measures(mod, ins_roles, clash, drumrun);

    std::string name = path;
    if (name.rfind('/') != std::string::npos) name = name.substr(name.rfind('/') + 1);
    std::printf("%-28s\t%6.1f\t%6.1f\t%zu\t%5.1f\t%5.1f\t%4.2f (%d/%d)\t%5.1f\t%+5.1f %4.2f\t%s\t%s", name.c_str(), seconds,
                db(double(peak) * peak / (32768.0 * 32768.0)), clipped, lra, loud - quiet, double(busiest) / std::max(1, sparsest),
                busiest, sparsest, db(side / std::max(mid, 1.0)), seam_db, seam_step, clash.c_str(), drumrun.c_str());
    if (!log.str().empty()) std::printf("\tLOG: %s", log.str().c_str());

    if (roles) {
        // The role that plays most notes on each channel.
        std::vector<std::map<std::string, int>> counts(nch);
        for (int o = 0; o < mod.get_num_orders(); ++o) {
            const int p = mod.get_order_pattern(o);
            if (p < 0 || p >= mod.get_num_patterns()) continue;
            for (int row = 0; row < mod.get_pattern_num_rows(p); ++row) {
                for (int c = 0; c < channels; ++c) {
                    const int ins = mod.get_pattern_row_channel_command(p, row, c, openmpt::module::command_instrument);
                    if (ins > 0 && ins <= int(ins_roles.size()) && !ins_roles[size_t(ins - 1)].empty()) counts[size_t(c)][ins_roles[size_t(ins - 1)]]++;
                }
            }
        }
        std::vector<std::string> channel_role(nch);
        for (int c = 0; c < channels; ++c) {
            int best = 0;
            for (const auto& [role, n] : counts[size_t(c)]) {
                if (n > best) { best = n; channel_role[size_t(c)] = role; }
            }
        }
        const double whole = db(weighted_power(r.pcm, pass));
        auto* inter = static_cast<openmpt::ext::interactive*>(mod.get_interface(openmpt::ext::interactive_id));
        for (const char* role : {"lead", "counter", "chords", "arpeggio", "bass", "drums"}) {
            if (std::find(channel_role.begin(), channel_role.end(), role) == channel_role.end()) continue;
            mod.set_position_seconds(0);
            for (int c = 0; c < channels; ++c) inter->set_channel_mute_status(c, channel_role[size_t(c)] != role);
            const Render solo = render(mod, false, pass);
            std::printf("\t%s %+5.1f", role, db(weighted_power(solo.pcm, pass)) - whole);
        }
    }
    std::printf("\n");
    return 0;
}

}  // namespace

static const char USAGE[] =
    "usage: tunemeasure [--roles] <module>...\n"
    "Measures tracker modules as libopenmpt plays them, one tab-separated line each:\n"
    "length, peak and clipping, loudness range, order level spread, busy channels, stereo\n"
    "width, loop seam, the lead's clashes with the chords and the longest repeated drum bar.\n"
    "--roles adds each role's level rendered alone against the whole mix.\n";

int main(int argc, char** argv) {
    bool roles = false;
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
    std::printf("%-28s\tsecs\tpeak\tclip\tlra\tospread\tchratio\tside\tseam\tclash\tdrumrun%s\n", "module",
                roles ? "\troles (solo level vs mix, dB)" : "");
    int status = 0;
    for (const char* module : modules) {
        try {
            status |= measure(module, roles);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tunemeasure: %s: %s\n", module, e.what());
            status = 1;
        }
    }
    return status;
}
