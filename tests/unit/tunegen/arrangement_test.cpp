// The arrangement of the disk's tunes: for those the old composer still makes, the lead's
// on-beat notes against the chords that sound, the drums' bar-to-bar variety and sparse
// sections against full ones (read from the composed songs); for all, each tune's own kick
// and snare and the loudness range of each committed tune as libopenmpt plays it.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "song.h"
#include "tunegen.h"

namespace {

using tunegen::Cell;
using tunegen::Song;

std::vector<tunegen::TuneRow> table() { return tunegen::read_tune_table(TUNES_TSV); }

// Tunes written as scores are judged by the score compiler's own checks (rubs against any
// voice and the chord, plateaus, length: score_test.cpp); these tests look at how the old
// composer arranges the tunes it still makes.
bool from_score(const tunegen::TuneRow& row) {
    return std::filesystem::exists(tunegen::score_path(tunegen::default_scores_dir(), row));
}

std::string role(const Song& song, int instrument) {
    if (instrument <= 0 || instrument > int(song.instruments.size())) return "";
    const std::string& name = song.instruments[size_t(instrument - 1)].name;
    for (const char* drum : {"kick", "snare", "clap", "hat", "crash", "tom", "ride", "shaker", "rim"}) {
        if (name.find(drum) != std::string::npos) return "drums";
    }
    return name;
}

// The song's rows in playing order (one pass through the order list), per channel.
std::vector<std::vector<Cell>> played(const Song& song) {
    std::vector<std::vector<Cell>> tracks(size_t(song.channels));
    for (int order : song.orders) {
        const tunegen::Pattern& p = song.patterns[size_t(order)];
        for (int r = 0; r < p.rows; ++r) {
            for (int c = 0; c < song.channels; ++c) tracks[size_t(c)].push_back(p.at(r, c));
        }
    }
    return tracks;
}

bool same(const Cell& a, const Cell& b) {
    return a.note == b.note && a.instrument == b.instrument && a.volume == b.volume && a.fx == b.fx && a.param == b.param;
}

// Lead notes struck on a beat whose pitch class is a semitone from a tone of the chord
// sounding then (the last note struck on each chord channel within two bars, with the
// tones an arpeggio effect adds) without being one of its tones. Returns {clashes, notes}.
std::pair<int, int> lead_clashes(const Song& song) {
    const auto tracks = played(song);
    const int rows = int(tracks[0].size());
    std::vector<int> chord_channels;
    for (int c = 0; c < song.channels; ++c) {
        for (const Cell& cell : tracks[size_t(c)]) {
            if (role(song, cell.instrument) == "chords") {
                chord_channels.push_back(c);
                break;
            }
        }
    }
    int clashes = 0, notes = 0;
    for (int r = 0; r < rows; r += song.rows_per_beat) {
        std::set<int> chord;
        for (int c : chord_channels) {
            for (int k = r; k >= 0 && k > r - 2 * song.rows_per_bar; --k) {
                const Cell& cell = tracks[size_t(c)][size_t(k)];
                if (cell.note < 0) continue;
                chord.insert(cell.note % 12);
                if (cell.fx == tunegen::Fx::arpeggio) {
                    chord.insert((cell.note + (cell.param >> 4)) % 12);
                    chord.insert((cell.note + (cell.param & 15)) % 12);
                }
                break;
            }
        }
        if (chord.empty()) continue;
        for (int c = 0; c < song.channels; ++c) {
            const Cell& cell = tracks[size_t(c)][size_t(r)];
            if (cell.note < 0 || role(song, cell.instrument) != "lead") continue;
            const int pc = cell.note % 12;
            ++notes;
            if (!chord.count(pc) && (chord.count((pc + 1) % 12) || chord.count((pc + 11) % 12))) ++clashes;
        }
    }
    return {clashes, notes};
}

// The longest run of a drum channel's bar repeated unchanged, bar after bar.
int longest_drum_repeat(const Song& song) {
    const auto tracks = played(song);
    const size_t bar = size_t(song.rows_per_bar);
    int longest = 0;
    for (const auto& track : tracks) {
        const bool drums = std::any_of(track.begin(), track.end(), [&](const Cell& c) { return role(song, c.instrument) == "drums"; });
        if (!drums) continue;
        int run = 0;
        for (size_t b = 0; b + bar <= track.size(); b += bar) {
            const bool empty = std::all_of(track.begin() + std::ptrdiff_t(b), track.begin() + std::ptrdiff_t(b + bar),
                                           [](const Cell& c) { return c.note == tunegen::NOTE_NONE; });
            const bool repeat = b >= bar && std::equal(track.begin() + std::ptrdiff_t(b), track.begin() + std::ptrdiff_t(b + bar),
                                                       track.begin() + std::ptrdiff_t(b - bar), same);
            run = empty ? 0 : repeat ? run + 1 : 1;
            longest = std::max(longest, run);
        }
    }
    return longest;
}

// Channels that strike a note in the busiest and in the sparsest order.
std::pair<int, int> busiest_and_sparsest(const Song& song) {
    int busiest = 0, sparsest = song.channels;
    for (int order : song.orders) {
        const tunegen::Pattern& p = song.patterns[size_t(order)];
        int busy = 0;
        for (int c = 0; c < p.channels; ++c) {
            bool any = false;
            for (int r = 0; r < p.rows && !any; ++r) any = p.at(r, c).note >= 0;
            busy += any;
        }
        busiest = std::max(busiest, busy);
        sparsest = std::min(sparsest, busy);
    }
    return {busiest, sparsest};
}

class Arrangement : public testing::TestWithParam<int> {};

TEST_P(Arrangement, LeadOnBeatNotesSitWithTheChord) {
    const tunegen::TuneRow row = table().at(size_t(GetParam()));
    if (from_score(row)) GTEST_SKIP() << "written as a score";
    const Song song = tunegen::make_song(row);
    const auto [clashes, notes] = lead_clashes(song);
    ASSERT_GE(notes, 40) << "too few lead notes on the beat to judge";
    EXPECT_LE(clashes * 100, 5 * notes) << clashes << " of " << notes << " on-beat lead notes rub a semitone against the chord";
}

TEST_P(Arrangement, DrumBarsChangeAtLeastEveryEightBars) {
    const tunegen::TuneRow row = table().at(size_t(GetParam()));
    if (from_score(row)) GTEST_SKIP() << "written as a score";
    const Song song = tunegen::make_song(row);
    EXPECT_LE(longest_drum_repeat(song), 8);
}

TEST_P(Arrangement, SparseSectionsAgainstFullOnes) {
    const tunegen::TuneRow row = table().at(size_t(GetParam()));
    if (from_score(row)) GTEST_SKIP() << "written as a score";
    const Song song = tunegen::make_song(row);
    const auto [busiest, sparsest] = busiest_and_sparsest(song);
    EXPECT_GE(busiest * 5, sparsest * 8) << "busiest order " << busiest << " channels, sparsest " << sparsest;
}

// The loudness range: the 95th minus the 10th percentile of the levels of 400 ms blocks
// of a render (default settings, no dither), blocks under -70 dBFS left out.
TEST_P(Arrangement, CommittedTuneHasALoudnessRange) {
    const tunegen::TuneRow row = table().at(size_t(GetParam()));
    std::ifstream in(std::filesystem::path(TUNES_DIR) / row.path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ostringstream log;
    openmpt::module mod(bytes, log, {{"dither", "0"}});
    constexpr int rate = 44100, block = rate * 2 / 5;
    std::vector<int16_t> buf(2 * block);
    std::vector<double> levels;
    for (;;) {
        const size_t frames = mod.read_interleaved_stereo(rate, block, buf.data());
        if (frames < size_t(block)) break;
        double sum = 0;
        for (int16_t v : buf) sum += double(v) * v;
        const double db = 10.0 * std::log10(std::max(sum / (2.0 * block * 32768.0 * 32768.0), 1e-12));
        if (db > -70) levels.push_back(db);
    }
    ASSERT_GE(levels.size(), 100u);
    std::sort(levels.begin(), levels.end());
    const double range = levels[levels.size() * 95 / 100] - levels[levels.size() / 10];
    EXPECT_GE(range, 5.0) << "loudness range " << range << " dB";
}

INSTANTIATE_TEST_SUITE_P(AllTunes, Arrangement, testing::Range(0, 29), [](const testing::TestParamInfo<int>& p_info) {
    std::string p = table().at(size_t(p_info.param)).path;
    std::string name = p.substr(p.find('/') + 1);
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
});

TEST(Kits, EveryTuneHasItsOwnKickAndSnare) {
    std::map<std::vector<int16_t>, std::string> seen;
    std::set<size_t> kick_lengths;
    int kits = 0;
    for (const tunegen::TuneRow& row : table()) {
        const Song song = tunegen::make_song(row);
        for (const tunegen::Instrument& ins : song.instruments) {
            // A drum's kind ends its instrument's name: "kick", or "stomp kick" in a score's kit.
            const std::string kind = ins.name.substr(ins.name.rfind(' ') + 1);
            if (kind != "kick" && kind != "snare") continue;
            auto [it, inserted] = seen.emplace(ins.data, row.path + " " + ins.name);
            EXPECT_TRUE(inserted) << row.path << "'s " << ins.name << " is " << it->second;
            if (kind == "kick") {
                kick_lengths.insert(ins.data.size());
                ++kits;
            }
        }
    }
    ASSERT_GE(kits, 20);
    // Kits differ in their decay, not only in their noise: kicks of many lengths.
    EXPECT_GE(kick_lengths.size(), size_t(kits) / 2);
}

}  // namespace
