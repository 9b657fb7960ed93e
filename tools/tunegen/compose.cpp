// The composer. A tune is laid out as a row-by-row score per channel over its whole length,
// then cut into patterns of four bars; identical patterns are stored once, so sections
// that return reuse their patterns.
//
// Form: an intro (4 bars), themes A and B (8 bars each), a bridge C (8 bars) and an ending
// E (4 bars) whose last bar turns back to the dominant and jumps to the first A, so the
// tune loops without a seam. Each tune names its own order of sections; one pass must last
// 60 to 180 seconds at the tune's tempo.
//
// Arrangement: the intro swells in (pads from silence, hats, then kick, bass and arpeggio);
// the lead enters with A; B, the chorus, adds a counter-line, a busier groove and a
// harmony a third below the lead; the bridge opens as a breakdown without kick and snare;
// every section ends with a drum fill and every new one starts with a cymbal.
//
// Harmony works in scale degrees: each bar (or half bar) has a diatonic chord; the bass,
// chord parts and arpeggios follow it, and the lead melody is built from two-bar motifs
// (a rhythm and a contour of scale steps) that are repeated, sequenced and varied, with
// notes on strong beats pulled to chord tones.
#include "compose.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "rng.h"
#include "classic_sounds.h"
#include "synth.h"

namespace tunegen {
namespace {

std::vector<int> mode_steps(Mode m) {
    switch (m) {
    case Mode::major: return {0, 2, 4, 5, 7, 9, 11};
    case Mode::minor: return {0, 2, 3, 5, 7, 8, 10};
    case Mode::dorian: return {0, 2, 3, 5, 7, 9, 10};
    case Mode::mixolydian: return {0, 2, 4, 5, 7, 9, 10};
    case Mode::lydian: return {0, 2, 4, 6, 7, 9, 11};
    case Mode::phrygian: return {0, 1, 3, 5, 7, 8, 10};
    case Mode::harmonic_minor: return {0, 2, 3, 5, 7, 8, 11};
    case Mode::pent_major: return {0, 2, 4, 5, 7, 9, 11};
    case Mode::pent_minor: return {0, 2, 3, 5, 7, 8, 10};
    }
    return {0, 2, 4, 5, 7, 9, 11};
}

// Melodies in the pentatonic modes use five notes; harmony uses the parent scale.
std::vector<int> melody_steps(Mode m) {
    if (m == Mode::pent_major) return {0, 2, 4, 7, 9};
    if (m == Mode::pent_minor) return {0, 3, 5, 7, 10};
    if (m == Mode::harmonic_minor) return {0, 2, 3, 5, 7, 8, 10};
    return mode_steps(m);
}

int floor_div(int a, int b) { return (a >= 0) ? a / b : -((-a + b - 1) / b); }

struct Chord {
    int degree = 0;            // 0-based scale degree of the root
    int root = 0;              // pitch class
    std::vector<int> pcs;      // pitch classes, root first
};

struct Bar {
    char section = 'A';
    int index = 0;             // bar within its section
    int count = 8;             // bars in the section
    int occurrence = 0;        // how many sections of this letter came before
    int first_row = 0;
    Chord chord[2];            // first and second half
    char next_section = 'A';
};

struct MotifNote {
    int onset;                 // row within the two-bar unit
    int length;                // rows
    int step;                  // scale steps from the previous note (first: from the start degree)
};
using Motif = std::vector<MotifNote>;


class Composer {
public:
    Composer(const Style& style, const std::string& title, Format format)
        : st_(style), fmt_(format), rng_(style.seed) {
        song_.title = title;
        song_.format = format;
        scale_ = mode_steps(style.mode);
        melody_ = melody_steps(style.mode);
        song_.rows_per_beat = 4;
        song_.rows_per_bar = 4 * style.beats_per_bar;
        song_.speed = 6;
        song_.tempo = style.tempo;
    }

    Song run() {
        plan_form();
        plan_channels();
        make_instruments();
        comp_seed_ = rng_.range(0, 4);
        tracks_.assign(size_t(song_.channels), std::vector<Cell>(size_t(total_rows_)));
        write_drums();
        write_bass();
        write_chords();
        write_arp();
        write_lead();
        write_counter();
        write_echo();
        resolve_clashes();
        lift_last_chorus();
        arrange();
        if (st_.swing) apply_swing();
        if (fmt_ == Format::xm) place_xm_channels();
        if (fmt_ == Format::xm) {
            // FastTracker modules mix hotter than Impulse Tracker ones at the same volumes;
            // there is no song volume in the header, so the first row sets it.
            bool placed = false;
            for (int ch = song_.channels - 1; ch >= 0 && !placed; --ch) {
                if (at(ch, 0).fx == Fx::none) {
                    put_fx(ch, 0, Fx::global_volume, std::clamp(int(std::lround(88 * st_.level)), 0, 128));
                    placed = true;
                }
            }
        }
        cut_patterns();
        return song_;
    }

private:
    const Style& st_;
    Format fmt_;
    Rng rng_;
    Song song_;
    std::vector<int> scale_, melody_;
    std::vector<Bar> bars_;
    int total_rows_ = 0;
    int loop_bar_ = 0;
    std::vector<std::vector<Cell>> tracks_;

    int ch_kick_ = -1, ch_snare_ = -1, ch_hat_ = -1, ch_crash_ = -1, ch_bass_ = -1, ch_chord_ = -1, chord_voices_ = 0;
    int ch_lead_ = -1, ch_echo_ = -1, ch_counter_ = -1, ch_arp_ = -1;

    int ins_kick_ = 0, ins_snare_ = 0, ins_hat_ = 0, ins_open_ = 0, ins_crash_ = 0, ins_ride_ = 0, ins_tom_ = 0;
    int ins_clap_ = 0, ins_shaker_ = 0, ins_rim_ = 0;
    int ins_bass_ = 0, ins_chord_ = 0, ins_arp_ = 0, ins_lead_ = 0, ins_counter_ = 0;
    int lead_vol_ = 52;
    std::vector<int> ins_acid_;  // the acid bass at rising filter cutoffs
    int comp_seed_ = 0;

    bool is_mod() const { return fmt_ == Format::mod; }
    int bar_rows() const { return song_.rows_per_bar; }

    // ----- harmony --------------------------------------------------------------------

    Chord make_chord(int degree1) const {
        Chord c;
        int d = ((degree1 - 1) % 7 + 7) % 7;
        c.degree = d;
        std::vector<int> sc = scale_;
        // In minor keys the dominant chord takes the raised leading note.
        if ((st_.mode == Mode::minor || st_.mode == Mode::harmonic_minor) && d == 4) sc = mode_steps(Mode::harmonic_minor);
        int tones = st_.sevenths ? 4 : 3;
        for (int i = 0; i < tones; ++i) c.pcs.push_back((st_.key + sc[size_t((d + 2 * i) % 7)]) % 12);
        c.root = c.pcs[0];
        return c;
    }

    const Chord& chord_at(int row) const {
        const Bar& b = bars_[size_t(row / bar_rows())];
        return b.chord[(row % bar_rows()) >= bar_rows() / 2 ? 1 : 0];
    }

    bool in_chord(int pitch, const Chord& c) const {
        int pc = ((pitch % 12) + 12) % 12;
        return std::find(c.pcs.begin(), c.pcs.end(), pc) != c.pcs.end();
    }

    // Lowest note >= `low` with the pitch class.
    static int note_at_or_above(int pc, int low) {
        int n = low + ((pc - low) % 12 + 12) % 12;
        return n;
    }

    // Melody degrees: degree 0 is the tonic between E-5 and D#6 (an octave lower for
    // lead_octave 5), the middle of a singing range.
    int degree_pitch(int deg) const {
        int n = int(melody_.size());
        int oct = floor_div(deg, n);
        int idx = deg - oct * n;
        const int home = note_at_or_above(st_.key, 64) + 12 * (st_.lead_octave - 6);
        return home + melody_[size_t(idx)] + 12 * oct;
    }

    int snap_to_chord(int deg, const Chord& c) const {
        for (int delta : {0, -1, 1, -2, 2, -3, 3}) {
            if (in_chord(degree_pitch(deg + delta), c)) return deg + delta;
        }
        return deg;
    }

    // ----- form -----------------------------------------------------------------------

    // Section lengths: the ending 4 bars, the themes 8, the intro and the bridge as the
    // style has them (a long intro for slow builds, a long bridge for a breakdown).
    int section_bars(char code) const {
        if (code == 'I') return st_.intro_bars;
        if (code == 'C') return st_.bridge_bars;
        return code == 'E' ? 4 : 8;
    }

    void plan_form() {
        if (st_.intro_bars % 4 || st_.bridge_bars % 4 || st_.intro_bars < 4 || st_.bridge_bars < 4)
            throw std::runtime_error("intro and bridge run for whole patterns of 4 bars");
        const std::vector<std::string> forms = {
            "IABAE", "IABACBE", "IABACBAE", "IABACABBE", "IAABACABBE", "IAABBACABBE", "IAABBACCABBE",
        };
        const double bar_seconds = 60.0 * st_.beats_per_bar / st_.tempo;
        auto seconds_of = [&](const std::string& f) {
            int bar_count = 0;
            for (char c : f) bar_count += section_bars(c);
            return bar_count * bar_seconds;
        };
        std::string form = st_.form;
        if (form.empty()) {
            form = forms[0];
            for (const std::string& f : forms) {
                if (seconds_of(f) <= 160.0) form = f;
                if (seconds_of(f) >= 85.0 && seconds_of(f) <= 160.0) break;
            }
        }
        if (form.front() != 'I' || form.back() != 'E' || form.find('A') == std::string::npos)
            throw std::runtime_error("a form runs from I to E through at least one A: " + form);
        if (seconds_of(form) < 62.0 || seconds_of(form) > 178.0)
            throw std::runtime_error("form " + form + " does not last 60 to 180 seconds at this tempo");
        std::map<char, int> seen;
        int row = 0;
        for (size_t s = 0; s < form.size(); ++s) {
            char code = form[s];
            int count = section_bars(code);
            if (code == 'A' && loop_bar_ == 0) loop_bar_ = int(bars_.size());
            for (int i = 0; i < count; ++i) {
                Bar b;
                b.section = code;
                b.index = i;
                b.count = count;
                b.occurrence = seen[code];
                b.first_row = row;
                b.next_section = s + 1 < form.size() ? form[s + 1] : 'A';
                const std::vector<int>* prog = &st_.prog_a;
                if (code == 'B') prog = &st_.prog_b;
                if (code == 'C') prog = &st_.prog_c;
                std::vector<int> ending = {4, 5, 1, 5};
                if (code == 'E') prog = &ending;
                for (int half = 0; half < 2; ++half) {
                    int degree;
                    if (st_.two_chords_per_bar && code != 'E') {
                        degree = (*prog)[size_t((2 * i + half) % int(prog->size()))];
                    } else {
                        degree = (*prog)[size_t(i % int(prog->size()))];
                    }
                    // The very last half bar turns to the dominant to lead back to A.
                    if (code == 'E' && i == 3) degree = 5;
                    b.chord[half] = make_chord(degree);
                }
                bars_.push_back(b);
                row += bar_rows();
            }
            seen[code]++;
        }
        total_rows_ = row;
    }

    // ----- channels and instruments -------------------------------------------------

    void plan_channels() {
        int ch = 0;
        if (is_mod()) {
            ch_kick_ = ch_snare_ = ch_hat_ = ch++;
            ch_bass_ = ch++;
            ch_lead_ = ch++;
            ch_chord_ = ch++;
            chord_voices_ = 1;
            song_.channels = 4;
            song_.channel_pan = {16, 48, 48, 16};
            return;
        }
        std::vector<int> pan;
        // The stereo picture: kick, bass and lead in the middle; the chord voices spread
        // wide left to right; hats and echo to the right, the crash, counter-line and
        // arpeggio to the sides, as a band stands on a stage.
        if (st_.groove != Groove::none) {
            ch_kick_ = ch++; pan.push_back(32);
            ch_snare_ = ch++; pan.push_back(27);
            ch_hat_ = ch++; pan.push_back(44);
            // The crash has a channel of its own, so it rings out instead of being cut
            // by the next hat.
            ch_crash_ = ch++; pan.push_back(18);
        }
        if (st_.bass != BassLine::none) { ch_bass_ = ch++; pan.push_back(32); }
        if (st_.chords != ChordPart::none) {
            ch_chord_ = ch;
            chord_voices_ = st_.chords == ChordPart::arp_fx ? 1 : 3;
            for (int v = 0; v < chord_voices_; ++v) pan.push_back(chord_voices_ == 1 ? 22 : 8 + 24 * v);
            ch += chord_voices_;
        }
        ch_lead_ = ch++; pan.push_back(30);
        if (st_.echo) { ch_echo_ = ch++; pan.push_back(56); }
        if (st_.counter) { ch_counter_ = ch++; pan.push_back(48); }
        if (st_.arp != ArpPart::none) { ch_arp_ = ch++; pan.push_back(12); }
        if (fmt_ == Format::xm && ch % 2) { ch++; pan.push_back(32); }
        if (fmt_ == Format::xm) {
            // FastTracker pans by a square-root law, which holds a sound placed off-centre
            // nearer the middle than Impulse Tracker's linear law: spread the places wider.
            for (int& p : pan) p = std::clamp(32 + (p - 32) * 8 / 5, 0, 64);
        }
        song_.channels = ch;
        song_.channel_pan = pan;
    }

    int add(Instrument ins, int volume, int pan = -1) {
        ins.volume = volume;
        if (fmt_ == Format::xm) ins.pan = pan >= 0 ? pan : 32;
        if (is_mod()) {
            // ProTracker has no envelopes: the sample itself must carry the sound's shape.
            ins.vol_env = Envelope{};
            ins.pitch_env = Envelope{};
            ins.sixteen_bit = false;
            ins.fadeout = 0;
        }
        song_.instruments.push_back(std::move(ins));
        return int(song_.instruments.size());
    }

    int chan_pan(int ch) const { return ch >= 0 && ch < int(song_.channel_pan.size()) ? song_.channel_pan[size_t(ch)] : 32; }

    Instrument make_sound(Sound s, const std::string& name) { return classic_sound(s, name, fmt_, rng_); }

    // Each groove has its kit: a long, deep, driven kick under four-on-the-floor, a tight
    // clicky one for breakbeats, a soft felt one for jazz, a booming bass drum for marches,
    // a short square-ish thump for chip tunes; the tune's seed then tunes and damps it.
    void kit_shapes(DrumShape& kick, DrumShape& snare) {
        switch (st_.groove) {
        case Groove::four_floor: kick = {0.78, 1.6, 1.5, 0.8, 1.0}; snare = {1.0, 1.1, 1.1, 1.0, 1.3}; break;
        case Groove::backbeat: kick = {1.0, 1.1, 1.2, 1.2, 1.0}; snare = {0.95, 1.2, 1.3, 1.0, 0.9}; break;
        case Groove::breakbeat: kick = {1.18, 0.75, 1.3, 1.8, 1.0}; snare = {1.15, 0.85, 1.6, 1.0, 1.4}; break;
        case Groove::halftime: kick = {0.9, 1.35, 0.9, 0.6, 1.0}; snare = {0.85, 1.5, 1.0, 1.0, 0.75}; break;
        case Groove::jazz: kick = {1.25, 0.7, 0.6, 0.4, 1.0}; snare = {1.25, 1.3, 0.7, 1.0, 1.6}; break;
        case Groove::march: kick = {0.68, 1.5, 0.8, 0.5, 1.0}; snare = {1.35, 0.8, 1.4, 1.0, 1.6}; break;
        case Groove::chip: kick = {1.35, 0.6, 2.2, 2.0, 1.0}; snare = {1.1, 0.65, 2.0, 1.0, 1.2}; break;
        case Groove::waltz: kick = {1.1, 0.9, 0.8, 0.7, 1.0}; snare = {1.05, 1.0, 0.9, 1.0, 1.1}; break;
        case Groove::shaker: kick = {0.85, 1.2, 0.7, 0.5, 1.0}; snare = {0.9, 1.1, 0.8, 1.0, 0.8}; break;
        case Groove::tick: kick = {1.05, 0.8, 1.0, 1.4, 1.0}; snare = {1.2, 0.9, 1.1, 1.0, 1.0}; break;
        case Groove::train: kick = {0.95, 1.0, 1.1, 0.9, 1.0}; snare = {1.0, 1.05, 1.2, 1.0, 1.2}; break;
        case Groove::none: break;
        }
        for (DrumShape* d : {&kick, &snare}) {
            d->pitch *= 0.9 + 0.2 * rng_.uniform();
            d->decay *= 0.85 + 0.3 * rng_.uniform();
        }
    }

    void make_instruments() {
        // Drums.
        const bool tail = !is_mod();
        const bool airy = !is_mod();
        double tone = rng_.uniform();
        if (ch_kick_ >= 0) {
            DrumShape kick_shape, snare_shape;
            kit_shapes(kick_shape, snare_shape);
            ins_kick_ = add(make_drum("kick", Drum::kick, tone, false, airy, rng_, kick_shape), 62, 32);
            if (st_.groove == Groove::four_floor || st_.groove == Groove::chip) {
                ins_clap_ = add(make_drum("clap", Drum::clap, tone, false, airy, rng_), 46, 28);
            }
            ins_snare_ = add(make_drum("snare", Drum::snare, tone, false, airy, rng_, snare_shape), 54, 28);
            ins_hat_ = add(make_drum("closed hat", Drum::hat_closed, tone, false, airy, rng_), 34, 40);
            if (!is_mod()) {
                ins_open_ = add(make_drum("open hat", Drum::hat_open, tone, false, airy, rng_), 30, 40);
                Instrument crash = make_drum("crash", Drum::crash, tone, tail, airy, rng_);
                crash.vol_env = decay_env(40, 20, 200);
                ins_crash_ = add(crash, 34, 18);
                ins_tom_ = add(make_drum("tom", Drum::tom, tone, false, airy, rng_), 50, 32);
            }
            if (st_.groove == Groove::jazz) {
                Instrument ride = make_drum("ride", Drum::ride, tone, tail, airy, rng_);
                ride.vol_env = decay_env(30, 24, 160);
                ins_ride_ = add(ride, 36, 40);
            }
            if (st_.groove == Groove::shaker || st_.groove == Groove::halftime || st_.groove == Groove::train) {
                ins_shaker_ = add(make_drum("shaker", Drum::shaker, tone, false, airy, rng_), 30, 40);
            }
            if (st_.groove == Groove::tick || st_.groove == Groove::shaker || st_.groove == Groove::waltz || st_.crackle) {
                ins_rim_ = add(make_drum("rim", Drum::rim, tone, false, airy, rng_), 40, 28);
            }
        }
        if (ch_bass_ >= 0) ins_bass_ = add(make_sound(st_.bass_sound, "bass"), 52, 32);
        if (ch_bass_ >= 0 && st_.bass == BassLine::acid && fmt_ == Format::it) {
            // The acid line's filter sweeps over the sections: the same squelch at five
            // cutoffs, darkest first, each bar playing one of them.
            for (int cutoff : {28, 46, 64, 84, 104}) {
                Instrument v = make_sound(st_.bass_sound, "bass");
                v.filter_cutoff = cutoff;
                ins_acid_.push_back(add(v, 52, 32));
            }
        }
        if (ch_chord_ >= 0) {
            Instrument chords = make_sound(st_.chord_sound, "chords");
            const Sound c = st_.chord_sound;
            if (st_.chords == ChordPart::stabs && !is_mod() &&
                (c == Sound::supersaw_pad || c == Sound::warm_pad || c == Sound::strings || c == Sound::choir || c == Sound::organ)) {
                // A stab lasts a row: a pad's slow swell would never be heard, so stabs
                // strike at once and ring a little after their key-off.
                chords.vol_env = sustain_env(1, 8, 52, 24);
            }
            ins_chord_ = add(chords, chord_voices_ == 1 ? 40 : 30, 28);
        }
        ins_lead_ = add(make_sound(st_.lead_sound, "lead"), 50, 30);
        if (ch_counter_ >= 0) ins_counter_ = add(make_sound(st_.counter_sound, "counter"), 34, 42);
        if (ch_arp_ >= 0) ins_arp_ = add(make_sound(st_.arp_sound, "arpeggio"), 30, 20);
        song_.global_volume = 128;
        song_.mix_volume = std::clamp(int(std::lround(40 * st_.level)), 0, 128);
    }

    // ----- score helpers ------------------------------------------------------------

    Cell& at(int ch, int row) { return tracks_[size_t(ch)][size_t(row)]; }

    // The mix: each part's note volumes are scaled so that, measured over a whole tune,
    // the lead stands out, the bass and kick carry the floor, chords sit behind (three
    // voices add up), and hats and arpeggios stay in the background.
    double channel_level(int ch) const {
        // ProTracker has no song volume: its mastering level scales the notes instead.
        return part_level(ch) * (is_mod() ? st_.level : 1.0);
    }

    double part_level(int ch) const {
        const Balance b = balance();
        if (ch == ch_kick_ && ch == ch_snare_) return 1.0 * b.drums;  // the Amiga's shared drum channel
        if (ch == ch_kick_) return 0.85 * b.drums;
        if (ch == ch_snare_) return 1.15 * b.drums;
        if (ch == ch_hat_ || ch == ch_crash_) return b.drums;
        if (ch == ch_bass_) return 0.85 * b.bass;
        if (ch == ch_lead_ || ch == ch_echo_) return 1.12 * b.lead;
        if (ch == ch_counter_) return 0.9 * b.others;
        if (ch == ch_arp_) return 0.8 * b.others;
        if (ch_chord_ >= 0 && ch >= ch_chord_ && ch < ch_chord_ + chord_voices_) return (chord_voices_ == 1 ? 0.9 : 0.7) * b.chords;
        return 1.0;
    }

    // The balance of the four roles by style, as factors on the house mix. Short, plucked
    // basses need more level to be heard as much as held ones; comping and stabbing chord
    // parts strike all voices at once and sit lower; dance grooves keep the drums just
    // under the lead, and a jazz combo lets the walking bass and the horn lead.
    struct Balance {
        double lead = 1.0, bass = 1.0, chords = 1.0, drums = 1.0, others = 1.0;  // others: counter-line, arpeggio
    };
    Balance balance() const {
        Balance b;
        if (st_.bass_sound == Sound::pizz) b.bass = 1.45;
        if (st_.bass_sound == Sound::fm_bass) b.bass = 1.15;
        if (st_.bass == BassLine::walking) b.bass = 1.5;
        if (st_.chords == ChordPart::comp) b.chords = 0.36;
        // Stabs of a held sound are cut after a row; those of a struck one ring on.
        const Sound cs = st_.chord_sound;
        const bool held = cs == Sound::supersaw_pad || cs == Sound::warm_pad || cs == Sound::strings || cs == Sound::choir ||
                          cs == Sound::organ;
        if (st_.chords == ChordPart::stabs) b.chords = held ? 1.1 : 0.7;
        if (st_.chords == ChordPart::arp_fx) b.chords = is_mod() ? 0.5 : 0.7;
        if (st_.chords == ChordPart::waltz || st_.chords == ChordPart::strum) b.chords = 0.85;
        // Plucked chord sounds die at once: they need more level to be heard at all.
        if (st_.chord_sound == Sound::pizz || st_.chord_sound == Sound::pluck_guitar) b.chords *= 1.4;
        // An electric piano's stabs ring on after their key-off.
        if (st_.chord_sound == Sound::epiano && st_.chords == ChordPart::stabs) b.chords *= 0.65;
        if (st_.groove == Groove::four_floor || st_.groove == Groove::backbeat || st_.groove == Groove::breakbeat ||
            st_.groove == Groove::chip) {
            b.drums = 0.72;
            b.lead = 1.12;
        }
        // A march's snare rolls on every beat: it stands behind the brass.
        if (st_.groove == Groove::march) {
            b.drums = 0.55;
            if (st_.bass_sound != Sound::pizz) b.bass *= 0.85;
        }
        // Mallets and plucked strings die within a beat: the band steps back for them.
        // Struck leads that ring (vibraphone, bells, music box, electric piano) need no room.
        const Sound l = st_.lead_sound;
        if (l == Sound::marimba || l == Sound::pluck_koto) {
            if (st_.chords != ChordPart::stabs) b.chords *= 0.75;
            b.chords *= 0.8;
            b.bass *= 0.65;
            if (st_.groove != Groove::four_floor) b.drums *= 0.8;
            b.others = 0.5;
        }
        if (st_.groove == Groove::jazz) b.others = 0.8;
        return b;
    }

    void put_note(int ch, int row, int note, int ins, int vol, Fx fx = Fx::none, int param = 0) {
        if (ch < 0 || row < 0 || row >= total_rows_) return;
        Cell& c = at(ch, row);
        c.note = note;
        c.instrument = ins;
        c.volume = std::clamp(int(std::lround(vol * channel_level(ch))), 0, 64);
        if (fx != Fx::none) {
            c.fx = fx;
            c.param = param;
        }
    }

    void put_off(int ch, int row) {
        if (ch < 0 || row < 0 || row >= total_rows_) return;
        Cell& c = at(ch, row);
        if (c.note == NOTE_NONE) {
            c.note = is_mod() ? NOTE_CUT : NOTE_OFF;
            if (is_mod()) c.volume = 0;
        }
    }

    void put_fx(int ch, int row, Fx fx, int param) {
        if (ch < 0 || row < 0 || row >= total_rows_) return;
        Cell& c = at(ch, row);
        if (c.fx == Fx::none) {
            c.fx = fx;
            c.param = param;
        }
    }

    // ----- drums --------------------------------------------------------------------

    struct DrumBar {
        const char* kick;
        const char* snare;
        const char* hat;
    };

    DrumBar groove_bar(Groove g, bool variant) const {
        switch (g) {
        case Groove::four_floor:
            return {"X...X...X...X...", "....C.......C...", variant ? "h.o.h.o.h.o.hho." : "h.o.h.o.h.o.h.o."};
        case Groove::backbeat:
            return {variant ? "X.....x.X.x...x." : "X.....x.X.x.....", "....S.......S...", "h.h.h.h.h.h.h.hh"};
        case Groove::breakbeat:
            return {variant ? "X.X.......X..x.." : "X.X.......XX....", "....S..s.s..S..s", "h.h.h.h.h.hoh.h."};
        case Groove::halftime:
            return {"X.........x.....", "........S.......", variant ? "h.k.h.k.h.k.h.kk" : "h.k.h.k.h.k.h.k."};
        case Groove::jazz:
            return {"x.........x.....", variant ? "......s....s...." : "..........s.....", "r...r.r.r...r.r."};
        case Groove::waltz:
            return {"X...........", "....t...t...", "h.h.h.h.h.h."};
        case Groove::march:
            return {"X.......X.......", variant ? "S.ssS.s.S.ssS.ss" : "S.s.S.s.S.ssS.s.", "................"};
        case Groove::chip:
            return {"X.......X.x.....", "....S.......S...", "h.h.h.h.h.h.h.h."};
        case Groove::shaker:
            return {variant ? "X.......x......." : "X...............", "............t...", "k.k.kkk.k.k.kkk."};
        case Groove::tick:
            return {"X.......X.......", "....t.......t..t", "h.h.h.h.h.h.h.h."};
        case Groove::train:  // the shaker chugs along in sixteenths, accented on the beats
            return {"X.........x.....", "........S.......", variant ? "kkkkkkkkkkkkk.kk" : "kkkkkkkkkkkkkkkk"};
        case Groove::none:
            break;
        }
        return {"", "", ""};
    }

    // A step of a groove string; bars longer than the string rest.
    static char step_of(const char* pattern, int step) {
        return step < int(std::char_traits<char>::length(pattern)) ? pattern[step] : '.';
    }

    void drum_hit(int ch, int row, char c) {
        int ins = 0, vol = 48, note = 60;
        switch (c) {
        case 'X': ins = ins_kick_; vol = 64; break;
        case 'x': ins = ins_kick_; vol = 44; break;
        case 'S': ins = ins_snare_; vol = 58; break;
        case 's': ins = ins_snare_; vol = 20; break;
        case 'C': ins = ins_clap_ ? ins_clap_ : ins_snare_; vol = 56; break;
        case 'h': ins = ins_hat_; vol = (row % 4 == 0) ? 44 : 30; break;
        case 'o': ins = ins_open_ ? ins_open_ : ins_hat_; vol = 32; break;
        case 'r': ins = ins_ride_ ? ins_ride_ : ins_hat_; vol = (row % 8 == 0) ? 46 : 36; break;
        case 'k': ins = ins_shaker_ ? ins_shaker_ : ins_hat_; vol = (row % 4 == 0) ? 40 : 26; break;
        case 't': ins = ins_rim_ ? ins_rim_ : ins_hat_; vol = 40; break;
        default: return;
        }
        if (!ins) return;
        put_note(ch, row, note, ins, vol);
    }

    // Grooves that keep time softly: their bridge keeps its hats and has no snare build.
    bool gentle_groove() const {
        return st_.groove == Groove::jazz || st_.groove == Groove::waltz || st_.groove == Groove::shaker ||
               st_.groove == Groove::halftime || st_.groove == Groove::train;
    }

    // Grooves for dancing: their intro starts with the beat and brings the harmony in later.
    bool dance_groove() const {
        return st_.groove == Groove::four_floor || st_.groove == Groove::breakbeat || st_.groove == Groove::chip;
    }

    // Is this B the tune's last chorus?
    bool last_chorus(size_t bi) const {
        if (bars_[bi].section != 'B') return false;
        for (size_t k = bi + 1; k < bars_.size(); ++k) {
            if (bars_[k].section == 'B' && bars_[k].occurrence != bars_[bi].occurrence) return false;
        }
        return true;
    }

    void write_drums() {
        if (ch_kick_ < 0 || st_.groove == Groove::none) return;
        const int steps = bar_rows();
        for (size_t bi = 0; bi < bars_.size(); ++bi) {
            const Bar& b = bars_[bi];
            const int r0 = b.first_row;
            const bool last = b.index == b.count - 1;
            // The main bar changes every two bars: an open hat at the end of the second,
            // a ghost snare in the third, the busier variant with a kick pickup in the fourth.
            const int phase = b.index % 4;
            const bool variant = phase == 3 || (b.section == 'B' && b.index % 2 == 1);
            DrumBar d = groove_bar(st_.groove, variant);
            bool play_kick = true, play_snare = true, play_hat = true;
            if (b.section == 'I' && dance_groove()) {
                // A dance intro: kick and hats alone, the snare from halfway.
                play_snare = b.index >= b.count / 2;
            } else if (b.section == 'I') {
                play_kick = b.index >= b.count / 2;
                play_snare = b.index >= b.count / 2;
                play_hat = b.index >= b.count / 4 || st_.groove == Groove::shaker;
            }
            const bool build = b.section == 'C' && b.index >= b.count - 2 && !gentle_groove();
            if (b.section == 'C') {
                // The bridge is a breakdown: no kick or snare until its closing build, the
                // hats only in its second half (a gentle groove keeps them throughout).
                play_kick = false;
                play_snare = false;
                play_hat = gentle_groove() || b.index >= b.count / 2;
            }
            // Fills of several lengths: a beat out of the intro, half a bar into the chorus,
            // three beats out of the chorus, a whole bar before the last chorus.
            int fill_len = 0;
            if (last && b.section != 'C') {
                fill_len = steps / 2;
                if (b.section == 'I') fill_len = 4;
                if (b.section == 'B' && steps == 16) fill_len = 12;
                if (bi + 1 < bars_.size() && last_chorus(bi + 1)) fill_len = steps;
            } else if (b.index == 3 && b.count >= 8 && b.section != 'C' && b.section != 'I') {
                fill_len = 4;  // a one-beat pickup halfway through
            }
            for (int s = 0; s < steps; ++s) {
                const int row = r0 + s;
                const bool fill_zone = fill_len > 0 && s >= steps - fill_len;
                if (play_kick && (!fill_zone || s == steps - fill_len)) drum_hit(ch_kick_, row, step_of(d.kick, s));
                if (play_snare && !fill_zone) drum_hit(ch_snare_, row, step_of(d.snare, s));
                // One channel carries the whole kit on the Amiga: the hats fill the gaps.
                if (play_hat && (ch_hat_ != ch_kick_ || at(ch_hat_, row).note == NOTE_NONE)) drum_hit(ch_hat_, row, step_of(d.hat, s));
            }
            if (play_hat && phase == 1 && ins_open_ && at(ch_hat_, r0 + steps - 2).note != NOTE_NONE) {
                put_note(ch_hat_, r0 + steps - 2, 60, ins_open_, 34);
            }
            if (play_snare && phase == 2 && at(ch_snare_, r0 + steps - 5).note == NOTE_NONE) {
                // A ghost note, started a little into the sample: softer attack, same body.
                put_note(ch_snare_, r0 + steps - 5, 60, ins_snare_, 16, is_mod() ? Fx::none : Fx::offset, 1);
            }
            if (play_kick && phase == 3 && !last && at(ch_kick_, r0 + steps - 1).note == NOTE_NONE) {
                put_note(ch_kick_, r0 + steps - 1, 60, ins_kick_, 40);
            }
            if (play_kick && phase == 1 && at(ch_kick_, r0 + steps - 4).note == NOTE_NONE) {
                put_note(ch_kick_, r0 + steps - 4, 60, ins_kick_, 34);  // a soft push into the next bar
            }
            if (play_snare && b.occurrence % 2 == 1 && phase == 0 && at(ch_snare_, r0 + 3).note == NOTE_NONE) {
                put_note(ch_snare_, r0 + 3, 60, ins_snare_, 14, is_mod() ? Fx::none : Fx::offset, 2);
            }
            const bool section_start = b.index == 0 && (b.section == 'A' || b.section == 'B');
            if (section_start && ins_crash_) {
                put_note(ch_crash_, r0, 60, ins_crash_, last_chorus(bi) ? 54 : 46);
            } else if (section_start && is_mod()) {
                // No cymbal on the Amiga: a strong kick marks the section.
                put_note(ch_kick_, r0, 60, ins_kick_, 64);
            }
            if (fill_len > 0) write_fill(r0 + steps - fill_len, fill_len, b);
            if (build) write_build(r0, b.index == b.count - 1);
            if (st_.crackle && ins_rim_) {
                // Crackle: faint clicks at random, each at its own pitch and loudness.
                for (int s = 0; s < steps; ++s) {
                    if (!rng_.chance(0.12) || at(ch_hat_, r0 + s).note != NOTE_NONE) continue;
                    const int note = rng_.range(74, 90);
                    const int vol = rng_.range(6, 16);
                    put_note(ch_hat_, r0 + s, note, ins_rim_, vol);
                }
            }
        }
    }

    // The build at the end of the bridge: a snare roll in eighths, then sixteenths, rising
    // from a whisper to full strength, the last beat rolled faster.
    void write_build(int r0, bool second) {
        const int steps = bar_rows();
        for (int s = 0; s < steps; ++s) {
            if (!second && s % 2) continue;
            const int progress = (second ? steps : 0) + s;
            put_note(ch_snare_, r0 + s, 60, ins_snare_, 12 + 48 * progress / (2 * steps));
        }
        if (second && !is_mod()) {
            for (int s = steps - 4; s < steps; ++s) put_fx(ch_snare_, r0 + s, Fx::retrig, 2);
        }
    }

    void write_fill(int row, int length, const Bar& b) {
        // Each section letter keeps its own fill, so returning sections repeat exactly.
        int kind = (b.section * 7 + int(st_.seed % 3) + (length == 4 ? 1 : 0)) % 3;
        if (!ins_tom_) kind = 0;
        if (gentle_groove()) kind = 2;
        const int ch = ch_snare_;
        if (kind == 0) {
            // Snare run: eighths, then sixteenths, getting louder; the last hit rolls.
            for (int s = 0; s < length; ++s) {
                bool hit = s >= length / 2 || s % 2 == 0;
                if (!hit) continue;
                put_note(ch, row + s, 60, ins_snare_, 28 + 32 * s / length);
            }
            if (!is_mod()) put_fx(ch, row + length - 1, Fx::retrig, 3);
        } else if (kind == 1) {
            // Toms falling in pitch, each one bending down as it rings.
            const int notes[] = {67, 67, 64, 64, 62, 60, 57, 55};
            for (int s = 0; s < length; s += (s < length / 2 ? 2 : 1)) {
                int k = std::min(7, s * 8 / length);
                put_note(ch, row + s, notes[k], ins_tom_, 48 + 2 * k, Fx::porta_down, 0x04);
            }
        } else {
            // Light fill: a few ghost snares and one accent before the next bar.
            for (int s = 1; s < length; s += 2) put_note(ch, row + s, 60, ins_snare_, 16 + 3 * s);
            put_note(ch, row + length - 1, 60, ins_snare_, 44);
        }
    }

    // ----- bass ---------------------------------------------------------------------

    // Bass roots sit in the octave from C-3 (65 Hz).
    static int bass_note(int pc) { return note_at_or_above(pc, 36); }

    void write_bass() {
        if (ch_bass_ < 0) return;
        // The acid line: one seeded bar of sixteenths, transposed with each chord.
        struct Step { bool on; int interval; bool slide; bool accent; };
        std::vector<Step> acid;
        for (int s = 0; s < bar_rows(); ++s) {
            Step st{};
            st.on = s == 0 || rng_.chance(0.62);
            double r = rng_.uniform();
            st.interval = r < 0.55 ? 0 : r < 0.75 ? 12 : r < 0.88 ? 7 : r < 0.95 ? 10 : 3;
            st.slide = s > 0 && rng_.chance(0.22);
            st.accent = rng_.chance(0.3) || s == 0;
            acid.push_back(st);
        }
        const int ins = ins_bass_;
        for (size_t bi = 0; bi < bars_.size(); ++bi) {
            const Bar& b = bars_[bi];
            const int r0 = b.first_row;
            const int br = bar_rows();
            const Chord& c0 = b.chord[0];
            const Chord& c1 = b.chord[1];
            int root0 = bass_note(c0.root);
            int root1 = bass_note(c1.root);
            int fifth0 = note_at_or_above((c0.root + 7) % 12, root0);
            if (b.section == 'I' && b.index < b.count / 2) continue;
            BassLine line = st_.bass;
            if (b.section == 'C' && b.index < b.count / 2 && line != BassLine::walking) line = BassLine::long_roots;
            auto note_len = [&](int row, int note, int len, int vol) {
                put_note(ch_bass_, row, note, ins, vol);
                put_off(ch_bass_, row + len);
            };
            // Slow lines walk up the scale into the next section's first root.
            const bool walk_up = b.index == b.count - 1 &&
                                 (line == BassLine::root_fifth || line == BassLine::long_roots || line == BassLine::march);
            if (walk_up) {
                int target = bass_note(bars_[(bi + 1) % bars_.size()].chord[0].root);
                int n = target;
                std::vector<int> run;
                for (int k = 0; k < 3; ++k) {
                    do { --n; } while (std::find(scale_.begin(), scale_.end(), ((n - st_.key) % 12 + 12) % 12) == scale_.end());
                    run.push_back(n);
                }
                put_note(ch_bass_, r0, root0, ins, 54);
                for (int k = 0; k < 3; ++k) note_len(r0 + br - 6 + 2 * k, run[size_t(2 - k)], 2, 44 + 4 * k);
                continue;
            }
            switch (line) {
            case BassLine::none: break;
            case BassLine::root_eighths:
                for (int s = 0; s < br; s += 2) {
                    int root = s < br / 2 ? root0 : root1;
                    int n = (s == 6 || s == 14) && (b.index % 2) ? root + 12 : root;
                    put_note(ch_bass_, r0 + s, n, ins, s % 4 == 0 ? 56 : 44);
                    put_off(ch_bass_, r0 + s + 1);
                }
                break;
            case BassLine::octaves:
                for (int s = 0; s < br; s += 2) {
                    int root = s < br / 2 ? root0 : root1;
                    put_note(ch_bass_, r0 + s, (s / 2) % 2 ? root + 12 : root, ins, (s / 2) % 2 ? 44 : 56);
                    put_off(ch_bass_, r0 + s + 1);
                }
                break;
            case BassLine::root_fifth:
                note_len(r0, root0, 6, 56);
                note_len(r0 + br / 2, st_.two_chords_per_bar ? root1 : fifth0, 4, 50);
                if (b.index % 2) note_len(r0 + br - 2, root1 + 12, 2, 40);
                break;
            case BassLine::walking: {
                const int beats = st_.beats_per_bar;
                const Bar& nb = bars_[(bi + 1) % bars_.size()];
                int next_root = bass_note(nb.chord[0].root);
                int prev = root0;
                for (int beat = 0; beat < beats; ++beat) {
                    const Chord& c = (beat * 4 >= br / 2) ? c1 : c0;
                    int n;
                    if (beat == 0) n = bass_note(c.root);
                    else if (beat == beats - 1) n = next_root + ((b.index % 2) ? 1 : -1);  // chromatic approach
                    else {
                        int pc = c.pcs[size_t(1 + (beat + b.index) % (int(c.pcs.size()) - 1))];
                        n = note_at_or_above(pc, prev - 5);
                    }
                    while (n > 50) n -= 12;
                    while (n < 33) n += 12;
                    put_note(ch_bass_, r0 + beat * 4, n, ins, beat == 0 ? 54 : 46);
                    put_off(ch_bass_, r0 + beat * 4 + 3);
                    prev = n;
                }
                break;
            }
            case BassLine::acid: {
                // How far the filter is open in this bar: rising through the intro, half
                // open in the verse, open in the chorus, shut for the breakdown and
                // opening again through the build.
                int open = 2;
                const int last = std::max(1, b.count - 1);
                if (b.section == 'I') open = 4 * b.index / last;
                if (b.section == 'A') open = 1 + (b.index % 4 >= 2);
                if (b.section == 'B') open = 3 + b.index % 2;
                if (b.section == 'C') open = b.index < b.count / 2 ? 0 : 4 * (b.index - b.count / 2 + 1) / (b.count / 2);
                const int sound = ins_acid_.empty() ? ins : ins_acid_[size_t(std::clamp(open, 0, 4))];
                // Every fourth bar answers the line with its accents moved.
                const bool answer = b.index % 4 == 3;
                for (int s = 0; s < br; ++s) {
                    Step a = acid[size_t(s)];
                    if (answer) a.accent = acid[size_t((s + 3) % br)].accent;
                    int root = s < br / 2 ? root0 : root1;
                    int row = r0 + s;
                    if (!a.on) {
                        if (!acid[size_t((s + br - 1) % br)].slide || !acid[size_t((s + 1) % br)].on) put_off(ch_bass_, row);
                        continue;
                    }
                    int n = root + a.interval;
                    if (a.slide && at(ch_bass_, row - 1).note >= 0) {
                        Cell& c = at(ch_bass_, row);
                        c.note = n;
                        c.volume = a.accent ? 60 : 42;
                        c.fx = Fx::tone_porta;
                        c.param = 0x60;
                    } else {
                        put_note(ch_bass_, row, n, sound, a.accent ? 60 : 42);
                    }
                }
                break;
            }
            case BassLine::long_roots:
                put_note(ch_bass_, r0, root0, ins, 54);
                if (c1.root != c0.root) put_note(ch_bass_, r0 + br / 2, root1, ins, 50);
                if (b.index == b.count - 1) put_off(ch_bass_, r0 + br - 1);
                break;
            case BassLine::waltz:
                note_len(r0, (b.index % 2) ? fifth0 - 12 : root0, 4, 56);
                break;
            case BassLine::syncopated: {
                const int pat[] = {0, 3, 6, 10, 12, 14};
                const int iv[] = {0, 0, 12, 0, 7, 10};
                for (int k = 0; k < 6; ++k) {
                    int s = pat[k];
                    if (s >= br) break;
                    if (k == 3 && (b.index % 2) == 0) continue;
                    int root = s < br / 2 ? root0 : root1;
                    int n = root + (st_.sevenths || iv[k] != 10 ? iv[k] : 12);
                    note_len(r0 + s, n, (k == 0) ? 2 : 1, k == 0 ? 58 : 46);
                }
                break;
            }
            case BassLine::march:
                note_len(r0, root0, 3, 56);
                note_len(r0 + br / 2, st_.two_chords_per_bar ? root1 : fifth0 - 12, 3, 50);
                if (br == 16) {
                    note_len(r0 + 4, root0 + 12, 2, 36);
                    note_len(r0 + 12, root1 + 12, 2, 36);
                }
                break;
            }
        }
    }

    // ----- chords -------------------------------------------------------------------

    // Close voicing of the chord within [low, low + 14], nearest to the previous voicing.
    std::vector<int> voice(const Chord& c, const std::vector<int>& prev, int low) const {
        std::vector<int> tones = c.pcs;
        if (tones.size() > 3) tones = {c.pcs[0], c.pcs[1], c.pcs[3]};  // seventh chords: drop the fifth
        std::vector<int> best;
        int best_cost = 1 << 30;
        for (size_t rot = 0; rot < tones.size(); ++rot) {
            for (int base = low - 3; base <= low + 6; ++base) {
                std::vector<int> v;
                int n = note_at_or_above(tones[rot], base);
                v.push_back(n);
                for (size_t k = 1; k < tones.size(); ++k) {
                    n = note_at_or_above(tones[(rot + k) % tones.size()], n + 1);
                    v.push_back(n);
                }
                int cost = 0;
                if (prev.empty()) cost = std::abs(v[0] - low - 4);
                else for (size_t k = 0; k < v.size(); ++k) cost += std::abs(v[k] - prev[k]);
                if (cost < best_cost) { best_cost = cost; best = v; }
            }
        }
        return best;
    }

    static int arp_param(const Chord& c) {
        int third = ((c.pcs[1] - c.root) % 12 + 12) % 12;
        int fifth = ((c.pcs[2] - c.root) % 12 + 12) % 12;
        return (third << 4) | fifth;
    }

    void write_chords() {
        if (ch_chord_ < 0) return;
        std::vector<int> prev;
        const int low = is_mod() ? 60 : 57;
        const int br = bar_rows();
        for (size_t bi = 0; bi < bars_.size(); ++bi) {
            const Bar& b = bars_[bi];
            const int r0 = b.first_row;
            const bool section_start = b.index == 0;
            for (int half = 0; half < 2; ++half) {
                const Chord& c = b.chord[half];
                const int hr = r0 + half * br / 2;
                if (half == 1 && c.root == b.chord[0].root && c.pcs == b.chord[0].pcs &&
                    st_.chords != ChordPart::stabs && st_.chords != ChordPart::comp && st_.chords != ChordPart::strum &&
                    st_.chords != ChordPart::waltz && st_.chords != ChordPart::arp_fx) continue;
                std::vector<int> v = voice(c, prev, low);
                switch (st_.chords) {
                case ChordPart::none: break;
                case ChordPart::pad: {
                    for (int k = 0; k < chord_voices_; ++k) {
                        bool changed = prev.empty() || v[size_t(k)] != prev[size_t(k)] || (section_start && half == 0);
                        if (changed) put_note(ch_chord_ + k, hr, v[size_t(k)], ins_chord_, 36);
                    }
                    if (b.section == 'I' && b.index == 0 && half == 0 && !dance_groove()) {
                        // Swell in from near silence to the pad's own level: a slide of one
                        // step a tick (five a row at speed 6) on rows spread over the bar.
                        for (int k = 0; k < chord_voices_; ++k) {
                            Cell& first = at(ch_chord_ + k, hr);
                            const int target = first.volume;
                            first.volume = 8;
                            const int slide_rows = std::max(0, (target - 8) / 5);
                            for (int j = 0; j < slide_rows && j < br; ++j) {
                                put_fx(ch_chord_ + k, hr + 1 + j * (br - 1) / std::max(1, slide_rows), Fx::vol_slide, 0x10);
                            }
                        }
                    }
                    break;
                }
                case ChordPart::stabs: {
                    const int pos[] = {2, 6};
                    for (int p : pos) {
                        if (p >= br / 2) continue;
                        for (int k = 0; k < chord_voices_; ++k) {
                            put_note(ch_chord_ + k, hr + p, v[size_t(k)], ins_chord_, p == 2 ? 44 : 36);
                            put_off(ch_chord_ + k, hr + p + 1);
                        }
                    }
                    break;
                }
                case ChordPart::arp_fx: {
                    // The tracker chord: one channel cycling root, third and fifth every tick,
                    // struck in a 3-3-2 rhythm (on each beat in three-four).
                    int root = note_at_or_above(c.root, low);
                    for (int r = 0; r < br / 2; ++r) {
                        const int pos = half * br / 2 + r;
                        const bool hit = st_.beats_per_bar == 3 ? pos % 4 == 0 : (pos == 0 || pos == 6 || pos == 10);
                        // ProTracker has one effect column, also for the volume: its
                        // strikes set the volume and the arpeggio starts a row later.
                        if (hit) put_note(ch_chord_, hr + r, root, ins_chord_, pos == 0 ? 40 : 32, is_mod() ? Fx::none : Fx::arpeggio, arp_param(c));
                        else put_fx(ch_chord_, hr + r, Fx::arpeggio, arp_param(c));
                    }
                    break;
                }
                case ChordPart::comp: {
                    // Jazz comping: short chords with a strum of a tick between voices.
                    const int options[][2] = {{0, 6}, {2, 6}, {4, -1}, {0, -1}, {2, -1}};
                    const int* o = options[(comp_seed_ + b.index * 2 + half) % 5];
                    for (int j = 0; j < 2; ++j) {
                        int p = o[j];
                        if (p < 0 || p >= br / 2) continue;
                        for (int k = 0; k < chord_voices_; ++k) {
                            put_note(ch_chord_ + k, hr + p, v[size_t(k)], ins_chord_, 40, k ? Fx::note_delay : Fx::none, k);
                            put_off(ch_chord_ + k, hr + p + 2 + (k + b.index) % 3);
                        }
                    }
                    break;
                }
                case ChordPart::waltz: {
                    if (half == 1) break;
                    for (int beat = 1; beat < st_.beats_per_bar; ++beat) {
                        for (int k = 0; k < chord_voices_; ++k) {
                            put_note(ch_chord_ + k, r0 + beat * 4, v[size_t(k)], ins_chord_, 38);
                            put_off(ch_chord_ + k, r0 + beat * 4 + 2);
                        }
                    }
                    break;
                }
                case ChordPart::strum: {
                    // Down strums on the beat, a lighter up strum on the off-beat before the half.
                    const int pos[] = {0, 4, 6};
                    for (int p : pos) {
                        if (p >= br / 2) continue;
                        bool up = p == 6;
                        for (int k = 0; k < chord_voices_; ++k) {
                            int voice_index = up ? chord_voices_ - 1 - k : k;
                            put_note(ch_chord_ + voice_index, hr + p, v[size_t(voice_index)], ins_chord_, up ? 30 : 42,
                                     k ? Fx::note_delay : Fx::none, k);
                        }
                    }
                    break;
                }
                }
                prev = v;
            }
            if (st_.chords == ChordPart::pad && b.section == 'C' && b.index == b.count - 1) {
                // The bridge's pads ebb away before the chorus returns.
                for (int k = 0; k < chord_voices_; ++k) {
                    for (int r = br / 2 + 1; r < br; ++r) put_fx(ch_chord_ + k, r0 + r, Fx::vol_slide, 0x01);
                }
            }
        }
    }

    // ----- arpeggio -----------------------------------------------------------------

    void write_arp() {
        if (ch_arp_ < 0) return;
        const int br = bar_rows();
        std::vector<int> shape;
        switch (st_.arp) {
        case ArpPart::up16: shape = {0, 1, 2, 3, 4, 5, 6, 7}; break;
        case ArpPart::updown16: shape = {0, 1, 2, 3, 4, 3, 2, 1}; break;
        case ArpPart::eighths: shape = {0, 2, 1, 3}; break;
        case ArpPart::broken: shape = {0, 2, 4, 3, 1, 3, 4, 2}; break;
        case ArpPart::cascade: shape = {5, 4, 3, 2, 4, 3, 2, 1}; break;
        case ArpPart::raindrops:
        case ArpPart::bubbles: write_drops(st_.arp == ArpPart::bubbles); return;
        case ArpPart::none: return;
        }
        const int step = st_.arp == ArpPart::eighths ? 2 : 1;
        for (size_t bi = 0; bi < bars_.size(); ++bi) {
            const Bar& b = bars_[bi];
            if (b.section == 'I' && b.index == 0) continue;
            if (b.section == 'C' && b.index >= b.count - 2) continue;  // the bridge's last bars thin out
            const int r0 = b.first_row;
            int k = 0;
            for (int s = 0; s < br; s += step, ++k) {
                const Chord& c = b.chord[s >= br / 2 ? 1 : 0];
                // Chord tones climbing from the root near C-5, then repeating an octave up.
                // The chorus turns the figure around.
                const size_t at_k = size_t(k) % shape.size();
                int idx = shape[b.section == 'B' ? shape.size() - 1 - at_k : at_k];
                std::vector<int> ladder = {note_at_or_above(c.root, 57 + (is_mod() ? 3 : 0))};
                for (size_t t = 1; t < 3; ++t) ladder.push_back(note_at_or_above(c.pcs[t], ladder.back() + 1));
                int n = ladder[size_t(idx % 3)] + 12 * (idx / 3);
                if (n > 84) n -= 12;
                int vol = (s % 4 == 0) ? 36 : 26;
                if (b.section == 'I') vol = vol * (b.index + 1) / b.count;
                put_note(ch_arp_, r0 + s, n, ins_arp_, vol);
            }
            // Ping-pong the arpeggio across the stereo field, one side per bar.
            put_fx(ch_arp_, r0, Fx::set_pan, (bi % 2) ? 0xB0 : 0x50);
        }
    }

    // Raindrops: chord tones high up, falling at uneven sixteenths, each at its own loudness
    // and place in the stereo field. Bubbles: the same, on eighths, each sliding up as it
    // rises and pops.
    void write_drops(bool bubbles) {
        const int br = bar_rows();
        const int step = bubbles ? 2 : 1;
        for (const Bar& b : bars_) {
            if (b.section == 'I' && b.index == 0) continue;
            for (int s = 0; s < br; s += step) {
                if (!rng_.chance(b.section == 'C' ? 0.2 : 0.35)) continue;
                const Chord& c = b.chord[s >= br / 2 ? 1 : 0];
                // One draw per statement: the order of evaluation of operands and arguments
                // is the compiler's choice, and the tune must not depend on it.
                const int tone = c.pcs[size_t(rng_.range(0, int(c.pcs.size()) - 1))];
                const int octave = rng_.range(0, 1);
                const int vol = 24 + rng_.range(0, 20);
                const int pan = rng_.range(0x30, 0xD0);
                const int n = note_at_or_above(tone, 72) + 12 * octave;
                const int row = b.first_row + s;
                put_note(ch_arp_, row, std::min(n, 91), ins_arp_, vol, Fx::set_pan, pan);
                if (bubbles) {
                    put_fx(ch_arp_, row + 1, Fx::porta_up, 0x10);  // about a semitone a tick
                    put_off(ch_arp_, row + 2);
                }
            }
        }
    }

    // ----- melody -------------------------------------------------------------------

    Motif make_motif(double density, int unit_rows) {
        Motif m;
        const int beats = unit_rows / 4;
        for (int beat = 0; beat < beats; ++beat) {
            // The unit's last beat breathes.
            if (beat == beats - 1 && rng_.chance(0.7)) continue;
            std::vector<std::vector<int>> cells;
            if (density < 0.35) cells = {{0}, {0}, {}, {0, 2}, {2}};
            else if (density < 0.65) cells = {{0}, {0, 2}, {0, 2}, {0, 3}, {2}, {0, 2, 3}, {}};
            else cells = {{0, 2}, {0, 1, 2, 3}, {0, 2, 3}, {0, 3}, {0, 1, 2}, {2, 3}, {0}};
            const std::vector<int>& cell = rng_.pick(cells);
            for (int pos : cell) m.push_back({beat * 4 + pos, 0, 0});
        }
        if (m.empty()) m.push_back({0, 0, 0});
        for (size_t i = 0; i < m.size(); ++i) {
            int end = i + 1 < m.size() ? m[i + 1].onset : unit_rows;
            m[i].length = std::min(end - m[i].onset, 8);
            static const int steps[] = {-1, 1, -1, 1, -2, 2, 0, 3, -3, 1, -1, 4, -2};
            m[i].step = i == 0 ? rng_.range(0, 2) * 2 : steps[rng_.range(0, 12)];
        }
        // Shape the contour: a leap is followed by a step back (the gap is filled), and no
        // more than three steps run the same way.
        int run = 0;
        for (size_t i = 2; i < m.size(); ++i) {
            const int prev = m[i - 1].step;
            if (std::abs(prev) >= 3) m[i].step = prev > 0 ? -1 : 1;
            run = (prev != 0 && (prev > 0) == (m[i].step > 0) && m[i].step != 0) ? run + 1 : 0;
            if (run >= 3) {
                m[i].step = -m[i].step;
                run = 0;
            }
        }
        return m;
    }

    Motif vary(const Motif& m, int kind) {
        Motif v = m;
        if (kind == 1) {
            for (size_t i = v.size() / 2; i < v.size(); ++i) v[i].step = -v[i].step;  // mirrored tail
        } else if (kind == 2 && v.size() > 2) {
            v[v.size() - 1].step += rng_.chance(0.5) ? 1 : -1;
            v[v.size() - 2].step += rng_.chance(0.5) ? 2 : -2;
        }
        return v;
    }

    // Cadence: the motif's first bar, then a long note on the target degree.
    Motif cadence(const Motif& m, int unit_rows) {
        Motif c;
        for (const MotifNote& n : m) {
            if (n.onset < unit_rows / 2) c.push_back(n);
        }
        if (c.empty()) c.push_back({0, 4, 0});
        c.back().length = std::min(c.back().length, unit_rows / 2 - c.back().onset);
        c.push_back({unit_rows / 2, unit_rows / 2 - 2, 0});
        return c;
    }

    // Plays `m` from `row`; returns the last degree. `target` >= -50 forces the final note.
    int play_unit(const Motif& m, int row, int start_degree, int lo, int hi, int target, int vol_base, int ins = 0) {
        if (ins <= 0) ins = ins_lead_;
        int deg = start_degree;
        int prev_note = -1;
        for (size_t i = 0; i < m.size(); ++i) {
            const MotifNote& n = m[i];
            const int r = row + n.onset;
            if (r >= total_rows_) break;
            deg = (i == 0) ? start_degree + n.step : deg + n.step;
            while (deg > hi) deg -= 2;
            while (deg < lo) deg += 2;
            const Chord& c = chord_at(r);
            bool strong = (n.onset % 8) == 0 || n.length >= 6;
            if (strong) deg = snap_to_chord(deg, c);
            if (i + 1 == m.size() && target > -50) {
                // The phrase lands on the target degree in the octave nearest the line,
                // or on the chord tone nearest it when the target clashes with the chord.
                const int n_deg = int(melody_.size());
                int t = target + n_deg * floor_div(deg - target + n_deg / 2, n_deg);
                while (t > hi) t -= n_deg;
                while (t < lo) t += n_deg;
                deg = snap_to_chord(t, c);
            }
            int note = degree_pitch(deg);
            // Accents on the strong beats, lighter off-beats, and a little human unevenness.
            // The unevenness and the glides follow the phrase, not the clock: a phrase
            // that returns plays exactly as before, so its patterns are stored once.
            const int human = (n.onset * 7 + int(i) * 13 + start_degree * 5 + 70) % 7 - 3;
            int vol = vol_base + ((n.onset % 8) == 0 ? 8 : (n.onset % 2) ? -6 : 0) + human;
            bool glide = st_.glide && prev_note >= 0 && std::abs(note - prev_note) <= 5 && note != prev_note &&
                         (n.onset * 3 + int(i) * 5) % 7 == 0;
            if (glide) {
                Cell& cell = at(ch_lead_, r);
                cell.note = note;
                cell.volume = vol;
                cell.fx = Fx::tone_porta;
                cell.param = 0x40;
            } else {
                put_note(ch_lead_, r, note, ins, vol);
            }
            // Long notes sing with vibrato after they settle.
            const bool chip = st_.lead_sound == Sound::chip_square || st_.lead_sound == Sound::chip_pulse;
            if (n.length >= 6 && chip && (i % 2) == 1) {
                // The chip singer's trill: the held note flickers up through chord tones.
                const int up1 = in_chord(note + 3, c) ? 3 : 4;
                const int up2 = in_chord(note + 7, c) ? 7 : in_chord(note + 8, c) ? 8 : in_chord(note + 9, c) ? 9 : 12;
                for (int k = 2; k < n.length; ++k) put_fx(ch_lead_, r + k, Fx::arpeggio, (up1 << 4) | up2);
            } else if (n.length >= 6) {
                int param = is_mod() ? 0x43 : 0x54;
                if (chip) param = 0x62;
                // A phrase's last long note sings, then dies away.
                const int fade_from = (i + 1 == m.size() && n.length >= 8) ? n.length - 3 : n.length;
                for (int k = 3; k < fade_from; ++k) put_fx(ch_lead_, r + k, Fx::vibrato, param);
                // Brass falls off the end of a phrase instead (a slide down in pitch).
                const bool fall = st_.lead_sound == Sound::brass;
                for (int k = fade_from; k < n.length; ++k) {
                    put_fx(ch_lead_, r + k, fall ? Fx::porta_down : Fx::vol_slide, fall ? 0x06 : 0x02);
                }
            }
            int next_onset = (i + 1 < m.size()) ? m[i + 1].onset : 1 << 20;
            int end = n.onset + n.length;
            if (end < next_onset) put_off(ch_lead_, row + end);
            prev_note = (end < next_onset) ? -1 : note;
        }
        return deg;
    }

    void write_lead() {
        const int unit_rows = 2 * bar_rows();
        const int lo = -3, hi = int(melody_.size()) + 1;
        std::map<char, Motif> motifs;
        motifs['A'] = make_motif(st_.density, unit_rows);
        motifs['B'] = make_motif(std::min(1.0, st_.density + 0.15), unit_rows);
        motifs['C'] = make_motif(st_.density * 0.5, unit_rows);
        std::map<char, int> starts = {{'A', 2}, {'B', 4}, {'C', 3}, {'E', 2}};
        std::map<std::pair<char, int>, Motif> variations;
        int vol = lead_vol_;
        // A pickup of two rising steps leads into the theme, after the intro and again at
        // the end of the tune, where the loop returns to it.
        const int theme_first = snap_to_chord(starts['A'] + motifs['A'].front().step, bars_[size_t(loop_bar_)].chord[0]);
        for (const Bar& b : bars_) {
            if (b.next_section != 'A' || b.index != b.count - 1 || (b.section != 'I' && b.section != 'E')) continue;
            const int last_row = b.first_row + bar_rows();
            put_note(ch_lead_, last_row - 4, degree_pitch(theme_first - 2), ins_lead_, vol - 12);
            put_note(ch_lead_, last_row - 2, degree_pitch(theme_first - 1), ins_lead_, vol - 6);
        }
        for (size_t bi = 0; bi < bars_.size(); bi += 2) {
            const Bar& b = bars_[bi];
            if (b.section == 'I') continue;
            const int unit = b.index / 2;
            const int row = b.first_row;
            if (b.section == 'E') {
                // The ending: a half cadence on the dominant, then the tonic held over the
                // home chord while the drums turn the tune back to its first theme.
                if (unit == 0) {
                    play_unit(cadence(motifs['A'], unit_rows), row, starts['A'], lo, hi, 4, vol);
                } else if (unit == 1) {
                    Motif hold = {{0, bar_rows() - 2, 0}};
                    play_unit(hold, row, 0, lo, hi, 0, vol - 4);
                }
                continue;
            }
            const Motif& m = motifs[b.section];
            int start = starts[b.section];
            if (b.section == 'C') {
                // The bridge sequences its motif downwards, sung by the counter-line's voice
                // where the tune has one.
                play_unit(m, row, start + 2 - unit % 4, lo, hi, -99, vol - 6, ins_counter_);
                continue;
            }
            // Each section's variations are made once, so its returns repeat them.
            auto varied = [&](int kind) -> const Motif& {
                auto key = std::make_pair(b.section, kind);
                auto it = variations.find(key);
                if (it == variations.end()) it = variations.emplace(key, vary(m, kind)).first;
                return it->second;
            };
            switch (unit) {
            case 0: play_unit(m, row, start, lo, hi, -99, vol); break;
            case 1: play_unit(varied(b.occurrence % 2 ? 2 : 1), row, start + 1, lo, hi, 1 + 3 * (b.occurrence % 2), vol); break;
            case 2: play_unit(b.occurrence ? varied(2) : m, row, start, lo, hi, -99, vol); break;
            default: {
                int target = b.section == 'B' ? 0 : (b.next_section == 'B' ? 4 : 0);
                play_unit(cadence(m, unit_rows), row, start, lo, hi, target, vol);
                break;
            }
            }
        }
    }

    void write_counter() {
        if (ch_counter_ < 0) return;
        int prev = 64;
        const int br = bar_rows();
        for (const Bar& b : bars_) {
            // The counter-line rests in the bridge, where its voice takes the melody.
            bool active = b.section == 'B' || (b.section == 'A' && b.occurrence > 0);
            if (!active) {
                if (b.index == 0) put_off(ch_counter_, b.first_row);
                continue;
            }
            for (int half = 0; half < 2; ++half) {
                const Chord& c = b.chord[half];
                // The chord tone nearest the previous note, other than the root when possible.
                int best = prev, best_d = 99;
                for (size_t k = 1; k < c.pcs.size(); ++k) {
                    for (int n = note_at_or_above(c.pcs[k], prev - 6); n <= prev + 6; n += 12) {
                        if (std::abs(n - prev) < best_d && n >= 55 && n <= 74) { best = n; best_d = std::abs(n - prev); }
                    }
                }
                if (half == 1 && best == prev) continue;
                put_note(ch_counter_, b.first_row + half * br / 2, best, ins_counter_, 40);
                prev = best;
            }
            // Call and response: where the lead breathes on the last beat of its two-bar
            // phrase, the counter-line answers with two quick chord tones, rising.
            if (b.index % 2 == 1 && b.index != b.count - 1) {
                bool lead_rests = true;
                for (int r = br - 4; r < br; ++r) lead_rests = lead_rests && at(ch_lead_, b.first_row + r).note < 0;
                if (lead_rests) {
                    const Chord& c = b.chord[1];
                    int n1 = 99;
                    for (int pc : c.pcs) n1 = std::min(n1, note_at_or_above(pc, prev + 1));
                    int n2 = 99;
                    for (int pc : c.pcs) n2 = std::min(n2, note_at_or_above(pc, n1 + 1));
                    while (n2 > 79) { n1 -= 12; n2 -= 12; }
                    put_note(ch_counter_, b.first_row + br - 4, n1, ins_counter_, 46);
                    put_note(ch_counter_, b.first_row + br - 2, n2, ins_counter_, 42);
                }
            }
            if (b.index == b.count - 1 && b.next_section != 'B' && b.next_section != 'C') put_off(ch_counter_, b.first_row + br - 1);
        }
    }

    // The scale note a third (or failing that a fourth) below.
    int harmony_below(int note) const {
        for (int d : {3, 4, 5}) {
            int pc = (((note - d) - st_.key) % 12 + 12) % 12;
            if (std::find(scale_.begin(), scale_.end(), pc) != scale_.end()) return note - d;
        }
        return note - 12;
    }

    // The echo channel repeats the lead a dotted eighth later, softer and on the other
    // side; in the chorus it sings a third below the lead instead, in time with it.
    void write_echo() {
        if (ch_echo_ < 0) return;
        const int delay = st_.beats_per_bar == 3 ? 2 : 3;
        for (int r = 0; r < total_rows_; ++r) {
            const bool chorus = bars_[size_t(r / bar_rows())].section == 'B';
            // The last chorus lifts: where it does not change key, the echo doubles the
            // lead an octave up instead of a third below.
            const bool octave = chorus && st_.lift == 0 && last_chorus(size_t(r / bar_rows()));
            const Cell& src = at(ch_lead_, r);
            if (src.note == NOTE_NONE) continue;
            int to = chorus ? r : r + delay;
            if (to >= total_rows_) break;
            if (!chorus && bars_[size_t(to / bar_rows())].section == 'B') continue;
            Cell& dst = at(ch_echo_, to);
            dst.note = (chorus && src.note >= 0) ? (octave ? std::min(src.note + 12, 96) : harmony_below(src.note)) : src.note;
            dst.instrument = src.note >= 0 ? (src.instrument > 0 ? src.instrument : ins_lead_) : 0;
            const int src_vol = src.volume >= 0 ? src.volume : lead_vol_;
            dst.volume = src.note >= 0 ? std::max(8, chorus ? src_vol * 2 / 3 : src_vol / 2) : -1;
            if (src.fx == Fx::tone_porta) {
                dst.fx = Fx::tone_porta;
                dst.param = src.param;
                dst.instrument = 0;
            }
            // The echo sits on the other side; in XM the instrument's own panning would
            // otherwise follow it there.
            if (dst.note >= 0 && dst.fx == Fx::none) {
                dst.fx = Fx::set_pan;
                dst.param = std::min(255, chan_pan(ch_echo_) * 4);
            }
        }
    }

    // The pitch classes sounding in the chord parts at `row`: the last note struck on each
    // chord voice within the last two bars, with the tones an arpeggio effect adds.
    std::vector<int> struck_chord(int row) {
        std::vector<int> pcs;
        if (ch_chord_ < 0) return pcs;
        for (int k = 0; k < chord_voices_; ++k) {
            for (int r = row; r >= 0 && r > row - 2 * bar_rows(); --r) {
                const Cell& c = at(ch_chord_ + k, r);
                if (c.note < 0) continue;
                pcs.push_back(c.note % 12);
                if (c.fx == Fx::arpeggio) {
                    pcs.push_back((c.note + (c.param >> 4)) % 12);
                    pcs.push_back((c.note + (c.param & 15)) % 12);
                }
                break;
            }
        }
        return pcs;
    }

    static bool rubs(int pitch, const std::vector<int>& pcs) {
        const int pc = pitch % 12;
        auto has = [&](int x) { return std::find(pcs.begin(), pcs.end(), (x + 12) % 12) != pcs.end(); };
        return !has(pc) && (has(pc + 1) || has(pc - 1));
    }

    // Lead notes on the beat sit on chord tones: a note a semitone from a tone of the
    // chord that sounds (a C# against the D of a G chord) moves to the nearest tone of the
    // harmony that rubs against nothing sounding. The echo and harmony lines follow.
    void resolve_clashes() {
        // Over the dominant chord of a minor key the melody takes the raised leading note
        // that the chord has (G# over E in A minor), on and off the beat.
        if (st_.mode == Mode::minor || st_.mode == Mode::harmonic_minor) {
            const int flat_seven = (st_.key + 10) % 12;
            for (int ch : {ch_lead_, ch_echo_, ch_counter_}) {
                if (ch < 0) continue;
                for (int r = 0; r < total_rows_; ++r) {
                    Cell& c = at(ch, r);
                    if (c.note >= 0 && c.note % 12 == flat_seven && chord_at(r).degree == 4) c.note += 1;
                }
            }
        }
        for (int ch : {ch_lead_, ch_echo_}) {
            if (ch < 0) continue;
            for (int r = 0; r < total_rows_; r += 4) {
                Cell& c = at(ch, r);
                if (c.note < 0) continue;
                const std::vector<int> sounding = struck_chord(r);
                if (!rubs(c.note, sounding) && !rubs(c.note, chord_at(r).pcs)) continue;
                for (int d : {-1, 1, -2, 2, -3, 3, -4, 4, -5, 5}) {
                    const int n = c.note + d;
                    if (in_chord(n, chord_at(r)) && !rubs(n, sounding)) {
                        c.note = n;
                        break;
                    }
                }
            }
        }
    }

    // A key change for the last chorus when it leads into the ending: every pitched part
    // moves up by the style's lift; the ending returns to the home key.
    void lift_last_chorus() {
        if (st_.lift == 0) return;
        for (size_t bi = 0; bi < bars_.size(); ++bi) {
            if (!last_chorus(bi) || bars_[bi].next_section != 'E' || bars_[bi].index != bars_[bi].count - 1) continue;
            const int from = bars_[bi].first_row - (bars_[bi].count - 1) * bar_rows();
            const int to = bars_[bi].first_row + bar_rows();
            for (int ch = 0; ch < song_.channels; ++ch) {
                if (ch == ch_kick_ || ch == ch_snare_ || ch == ch_hat_ || ch == ch_crash_) continue;
                for (int r = from; r < to; ++r) {
                    Cell& c = at(ch, r);
                    if (c.note >= 0) c.note = std::min(c.note + st_.lift, 119);
                }
            }
        }
    }

    bool fades_into_loop() const {
        return st_.groove == Groove::none || st_.groove == Groove::halftime || st_.groove == Groove::shaker ||
               st_.groove == Groove::train;
    }

    // The arrangement: how loud each section plays and which parts sit out. The intro
    // starts sparse and quiet and grows; the first verse leaves the arpeggio out of its
    // first half; the chorus is the fullest, its last time the loudest; the bridge drops
    // the bass, arpeggio and echo for its first half and rises from half level into its
    // build; the ending
    // falls back before the fill that turns the tune to its start.
    void arrange() {
        const int br = bar_rows();
        // A held note silenced by a muted bar is struck again where its part comes back.
        std::vector<Cell> carry(size_t(song_.channels));
        std::vector<bool> carried(size_t(song_.channels), false);
        for (size_t bi = 0; bi < bars_.size(); ++bi) {
            const Bar& b = bars_[bi];
            for (int ch = 0; ch < song_.channels; ++ch) {
                if (!carried[size_t(ch)]) continue;
                Cell& c = at(ch, b.first_row);
                if (c.note == NOTE_NONE) {
                    c.note = carry[size_t(ch)].note;
                    c.instrument = carry[size_t(ch)].instrument;
                    c.volume = carry[size_t(ch)].volume;
                }
                carried[size_t(ch)] = false;
            }
            double gain = 1.0;
            bool bass = true, arp = true;
            switch (b.section) {
            case 'I': gain = 0.5 + 0.3 * b.index / std::max(1, b.count - 1); break;
            case 'A':
                gain = b.occurrence == 0 ? 0.78 : 0.86;
                arp = !(b.occurrence == 0 && b.index < 4);
                break;
            case 'B': gain = last_chorus(bi) ? 1.0 : 0.92; break;
            case 'C':
                gain = 0.5 + 0.35 * b.index / std::max(1, b.count - 1);
                // A walking bass keeps walking; an acid line stays alone with its filter shut.
                bass = b.index >= b.count / 2 || st_.bass == BassLine::walking || st_.bass == BassLine::acid;
                arp = b.index >= b.count / 2;
                break;
            case 'E': {
                const double fall[] = {0.78, 0.66, 0.6, 0.72};
                gain = fall[std::min(b.index, 3)];
                break;
            }
            default: break;
            }
            auto mute = [&](int ch) {
                if (ch < 0) return;
                for (int r = b.first_row + br - 1; r >= 0; --r) {
                    const Cell& c = at(ch, r);
                    if (c.note == NOTE_NONE) continue;
                    carried[size_t(ch)] = c.note >= 0 && c.instrument > 0;
                    carry[size_t(ch)] = c;
                    break;
                }
                for (int r = b.first_row; r < b.first_row + br; ++r) {
                    Cell& c = at(ch, r);
                    const Fx keep = c.fx == Fx::global_volume || c.fx == Fx::jump ? c.fx : Fx::none;
                    const int param = c.param;
                    c = Cell{};
                    if (keep != Fx::none) {
                        c.fx = keep;
                        c.param = param;
                    }
                }
                put_off(ch, b.first_row);
            };
            if (b.section == 'I' && dance_groove() && b.index < b.count / 2) {
                for (int k = 0; k < chord_voices_; ++k) mute(ch_chord_ + k);  // the beat comes first
            }
            if (!bass && ch_bass_ != ch_kick_) mute(ch_bass_);
            if (!arp) mute(ch_arp_);
            if (b.section == 'C' && b.index < b.count / 2) mute(ch_echo_);
            if (b.section == 'E' && b.index == b.count - 1 && fades_into_loop()) {
                // Slow styles fade the held parts over the last two beats into the loop;
                // the theme strikes its notes afresh at full level.
                for (int ch : {ch_lead_, ch_echo_, ch_counter_, ch_arp_}) {
                    if (ch < 0) continue;
                    for (int r = br / 2; r < br - 1; ++r) put_fx(ch, b.first_row + r, Fx::vol_slide, 0x02);
                }
                for (int k = 0; k < chord_voices_; ++k) {
                    for (int r = br / 2; r < br - 1; ++r) put_fx(ch_chord_ + k, b.first_row + r, Fx::vol_slide, 0x02);
                }
            }
            for (int ch = 0; ch < song_.channels; ++ch) {
                for (int r = b.first_row; r < b.first_row + br; ++r) {
                    Cell& c = at(ch, r);
                    if (c.note >= 0 && c.volume > 0) c.volume = std::max(1, int(std::lround(c.volume * gain)));
                }
            }
        }
    }

    // Swing: every off-beat eighth comes three ticks late (15 of the beat's 24 ticks
    // instead of 12), a medium swing.
    void apply_swing() {
        for (int ch = 0; ch < song_.channels; ++ch) {
            for (int r = 2; r < total_rows_; r += 4) {
                Cell& c = at(ch, r);
                if (c.note >= 0 && c.fx == Fx::none) {
                    c.fx = Fx::note_delay;
                    c.param = 3;
                } else if (c.note >= 0 && c.fx == Fx::note_delay) {
                    c.param = std::min(c.param + 3, song_.speed - 1);  // a strum keeps its spread
                }
            }
        }
    }

    // ----- patterns -----------------------------------------------------------------

    static bool same_cells(const Pattern& a, const Pattern& b) {
        if (a.rows != b.rows || a.channels != b.channels) return false;
        for (size_t i = 0; i < a.cells.size(); ++i) {
            const Cell& x = a.cells[i];
            const Cell& y = b.cells[i];
            if (x.note != y.note || x.instrument != y.instrument || x.volume != y.volume || x.fx != y.fx || x.param != y.param)
                return false;
        }
        return true;
    }

    // FastTracker has no channel panning of its own: each struck instrument brings its
    // panning. Where a channel's place differs from its instrument's, the note sets it.
    void place_xm_channels() {
        for (int ch = 0; ch < song_.channels; ++ch) {
            const int pan = chan_pan(ch);
            for (int r = 0; r < total_rows_; ++r) {
                Cell& c = at(ch, r);
                if (c.note < 0 || c.instrument <= 0 || c.fx != Fx::none) continue;
                if (song_.instruments[size_t(c.instrument - 1)].pan == pan) continue;
                c.fx = Fx::set_pan;
                c.param = std::min(255, pan * 4);
            }
        }
    }

    void cut_patterns() {
        const int rows = 4 * bar_rows();
        const int loop_order = loop_bar_ / 4;
        // The last row jumps back to the first A.
        const int last = total_rows_ - 1;
        bool placed = false;
        for (int ch = song_.channels - 1; ch >= 0 && !placed; --ch) {
            Cell& c = at(ch, last);
            if (c.fx == Fx::none) {
                c.fx = Fx::jump;
                c.param = loop_order;
                placed = true;
            }
        }
        if (!placed) {
            Cell& c = at(0, last);
            c.fx = Fx::jump;
            c.param = loop_order;
        }
        for (int start = 0; start < total_rows_; start += rows) {
            Pattern p(rows, song_.channels);
            for (int r = 0; r < rows; ++r) {
                for (int ch = 0; ch < song_.channels; ++ch) p.at(r, ch) = at(ch, start + r);
            }
            int found = -1;
            for (size_t i = 0; i < song_.patterns.size(); ++i) {
                if (same_cells(song_.patterns[i], p)) { found = int(i); break; }
            }
            if (found < 0) {
                song_.patterns.push_back(p);
                found = int(song_.patterns.size()) - 1;
            }
            song_.orders.push_back(found);
        }
        song_.restart_order = loop_order;
    }
};

}  // namespace

Song compose(const Style& style, const std::string& title, Format format) {
    Composer c(style, title, format);
    return c.run();
}

double song_seconds(const Song& song) {
    double rows = 0;
    for (int o : song.orders) rows += song.patterns[size_t(o)].rows;
    return rows * song.speed * 2.5 / song.tempo;
}

}  // namespace tunegen
