// The score reader and compiler: faults reported at their line, a small score compiled
// and read back cell by cell where timing and harmony are decided (a note's row, a tie, a
// triplet's note delays, a chord voicing led by the smallest moves, an echo moved to a
// chord tone), the checks, and every committed score compiling without a warning.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "score_compile.h"
#include "score_reader.h"
#include "tunegen.h"
#include "writers.h"

namespace {

using tunegen::Cell;
using tunegen::Fx;
using tunegen::Song;

// Six lines every fault case starts from; a case's own lines are 7 and on.
const char HEAD[] =
    "tune it/a.it\n"
    "tempo 120\n"
    "inst lead flute\n"
    "part lead inst=lead\n"
    "drum kick kick\n"
    "part drums kit\n";

TEST(ScoreReader, FaultsNameTheirLine) {
  struct Case {
    const char* text;  // after HEAD
    int line;
    const char* message;
  };
  const Case cases[] = {
      {"tempo2 9\n", 7, "unknown statement 'tempo2'"},
      {"metre 4-4\n", 7, "metre is BEATS/UNIT"},
      {"grid 5\n", 7, "grid must be 4, 6 or 8"},
      {"key H major\n", 7, "bad key tonic"},
      {"key C ionian\n", 7, "unknown mode"},
      {"inst pad pad_sound attack=fast\n", 7, "attack: 'fast' is not a number"},
      {"inst pad warm_pad vol=65\n", 7, "vol 65 out of range"},
      {"part pad inst=nothing\nform x\n", 7, "unknown instrument 'nothing'"},
      {"part e echo=lead\n", 7, "an echo part takes echo=SOURCE delay=ROWS"},
      {"block m lead\n  | c5:4 c9:4 c5:2 |\n", 8, "bad note 'c9'"},
      {"block m lead\n  | c5:4 c5:4\n  | c5:3 c5:4 |\n", 9, "bad duration '3'"},
      {"block m lead\n  | [c5 e5]:1 |\n", 8, "chord of 2 notes in part 'lead' of 1 voices"},
      {"block m lead\n  | c5:4? |\n", 8, "unknown note mark '?'"},
      {"block m lead\n  | r:4< |\n", 8, "marks belong on notes"},
      {"block g drums\n  kick x...|x...\n  snare x...\n", 9, "unknown drum 'snare'"},
      {"block g drums\n  kick x..Q............\n", 8, "unknown drum step 'Q'"},
      {"block a lead chords range=c5-c6\n", 7, "a chords block needs a part of 2 or more voices"},
      {"section s 4\n  chords | Hm |\n", 8, "bad chord 'Hm'"},
      {"section s 4\n  chords | C:2 G:2. |\n", 8, "the chords of a bar add up to 5 beats, not 4"},
      {"section s 4\n  lead nothing\n", 8, "unknown block 'nothing'"},
      {"block m lead\n  | c5:1 |\nsection s 2\n  lead m*3\n", 10,
       "part 'lead' has 3 bars in section 's' of 2"},
      {"section s 2\n  mix bass=40\n", 8, "unknown part 'bass' in mix"},
      {"block m lead\n  | c5:1 |\nsection s 1\n  lead m\nform s t\n", 11,
       "unknown section 't' in form"},
      {"block m lead\n  | c5:1 |\nsection s 1\n  lead m\nform s\nloop 1\n", 11,
       "loop 1 is past the form's end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      tunegen::read_score_text(std::string(HEAD) + c.text, "t.score");
      ADD_FAILURE() << "no error";
    } catch (const tunegen::ScoreError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind("t.score:" + std::to_string(c.line) + ": ", 0), 0u) << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
    }
  }
}

TEST(ScoreReader, BarsThatDoNotAddUpAreWarnings) {
  const tunegen::Score s =
      tunegen::read_score_text(std::string(HEAD) +
                                   "block m lead\n"
                                   "  | c5:2 c5:4 | c5:1 |\n"
                                   "block g drums\n"
                                   "  kick x.......x.......|x...\n"
                                   "section s 2\n  lead m\n  drums g\nform s\n",
                               "t.score");
  ASSERT_EQ(s.warnings.size(), 2u);
  EXPECT_NE(s.warnings[0].find("t.score:8: bar 1 of block 'm' lasts 3 beats, not 4"),
            std::string::npos)
      << s.warnings[0];
  EXPECT_NE(s.warnings[1].find("t.score:10: bar 2 of drum 'kick' in block 'g' has 4 steps, not 16"),
            std::string::npos)
      << s.warnings[1];
}

// The played rows of each channel, one pass through the order list.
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

// Bar 1 over C, bar 2 over F, at 6 ticks a row (grid 4). Channels: lead 0, pad 1-3, echo 4.
const char SMALL[] =
    "tune it/small.it\n"
    "tempo 120\n"
    "metre 4/4\n"
    "grid 4\n"
    "key C major\n"
    "seed 7\n"
    "inst lead soft_lead\n"
    "inst pad warm_pad\n"
    "part lead inst=lead human=0\n"
    "part pad inst=pad voices=3 human=0\n"
    "part echo echo=lead delay=4 vol=50\n"
    "block mel lead\n"
    "  | c5:4 e5:8t g5:8t c6:8t g5:4 e5:4 | f5:2 _:4 r:4 |\n"
    "block pads pad chords rhythm=change range=c5-c6\n"
    "section a 2\n"
    "  chords | C | F |\n"
    "  lead mel\n"
    "  pad pads\n"
    "form a\n";

TEST(ScoreCompiler, PlacesNotesTiesTripletsVoicingsAndEchoes) {
  const tunegen::CompiledScore out =
      tunegen::compile_score(tunegen::read_score_text(SMALL, "small.score"), "Small");
  const Song& song = out.song;
  ASSERT_EQ(song.channels, 5);
  EXPECT_EQ(song.speed, 6);
  const auto t = played(song);
  ASSERT_EQ(t[0].size(), 32u);

  // The lead: c5 on row 0; the triplet eighths from tick 24 at 8 ticks each fall on rows
  // 4, 5 and 6 with note delays of 0, 2 and 4 ticks.
  EXPECT_EQ(t[0][0].note, 60);
  const int triplet_rows[3] = {4, 5, 6}, triplet_delays[3] = {0, 2, 4},
            triplet_notes[3] = {64, 67, 72};
  for (int i = 0; i < 3; ++i) {
    const Cell& c = t[0][size_t(triplet_rows[i])];
    EXPECT_EQ(c.note, triplet_notes[i]) << "triplet " << i;
    EXPECT_EQ(c.fx, triplet_delays[i] ? Fx::note_delay : Fx::none) << "triplet " << i;
    if (triplet_delays[i]) {
      EXPECT_EQ(c.param, triplet_delays[i]) << "triplet " << i;
    }
  }
  // f5 from row 16, tied a quarter on: held to row 28, then keyed off.
  EXPECT_EQ(t[0][16].note, 65);
  for (int r = 17; r < 28; ++r) EXPECT_EQ(t[0][size_t(r)].note, tunegen::NOTE_NONE) << "row " << r;
  EXPECT_EQ(t[0][28].note, tunegen::NOTE_OFF);

  // The pad: C voiced around the range's middle (c5 e5 g5), F reached by the smallest
  // moves (c5 f5 a5: the c stays, e and g step up), not in root position (f5 a5 c6).
  std::multiset<int> first, second;
  for (int ch = 1; ch <= 3; ++ch) {
    first.insert(t[size_t(ch)][0].note);
    second.insert(t[size_t(ch)][16].note);
  }
  EXPECT_EQ(first, (std::multiset<int>{60, 64, 67}));
  EXPECT_EQ(second, (std::multiset<int>{60, 65, 69}));

  // The echo, 4 rows late: c5 stays c5 over C; the e5 of beat 4 lands on F's first beat,
  // where it would rub against f, and moves to the nearest chord tone, f5.
  EXPECT_EQ(t[4][4].note, 60);
  EXPECT_EQ(t[4][16].note, 65);
  EXPECT_GT(t[4][16].volume, 0);
  EXPECT_LT(t[4][16].volume, t[0][12].volume);

  // The pad holds F to the end of the form: each voice is keyed off on the pass's last
  // tick, so nothing hangs over the jump back, which closes the pass on its row.
  bool jump = false;
  for (const auto& track : t) jump = jump || track.back().fx == Fx::jump;
  EXPECT_TRUE(jump);
  for (int ch = 1; ch <= 3; ++ch) {
    const Cell& last = t[size_t(ch)].back();
    EXPECT_EQ(last.note, tunegen::NOTE_OFF) << "pad voice " << ch;
    if (last.fx != Fx::jump) {
      EXPECT_EQ(last.fx, Fx::note_delay) << "pad voice " << ch;
      EXPECT_EQ(last.param, song.speed - 1) << "pad voice " << ch;
    }
  }
}

TEST(ScoreCompiler, ChecksFindRubsPlateausAndLength) {
  const std::string score =
      "tune it/c.it\ntempo 120\n"
      "inst lead flute\ninst pad warm_pad\n"
      "part lead inst=lead\npart pad inst=pad voices=3\n"
      "block m lead\n"
      "  | c#5:2 e5:2 |\n"  // line 8: c# against C for a second
      "block p pad chords rhythm=change range=c5-c6\n"
      "section s 20\n"  // 20 bars of 2 s: one texture for 40 s
      "  chords | C |\n  lead m\n  pad p\n"
      "form s\n";
  const tunegen::CompiledScore out =
      tunegen::compile_score(tunegen::read_score_text(score, "c.score"), "C");
  auto has = [&](const std::string& text) {
    return std::any_of(out.warnings.begin(), out.warnings.end(),
                       [&](const std::string& w) { return w.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has(
      "c.score:8: semitone rub: lead c#5 against the chord C for 1.0 s at section s bar 1 beat 1"));
  EXPECT_TRUE(has("semitone rub: pad c5 against lead c#5"));
  EXPECT_TRUE(has("c.score:10: the same texture for 40.0 s"));
  EXPECT_TRUE(has("one pass of the form lasts 40.0 s, not 100..160 s"));
  EXPECT_FALSE(has("e5")) << "e5 is a tone of C";
}

TEST(ScoreCompiler, ChordTonesAMinorSecondOrNinthApartRub) {
  // c5-b5 is a major seventh (Cmaj7's own), b5-c7 a minor ninth: only that one grinds.
  const std::string score =
      "tune it/n.it\ntempo 120\ninst pad warm_pad\npart a inst=pad voices=3\n"
      "block m a\n  | [c5 b5 c7]:1 |\nsection s 1\n  chords | Cmaj7 |\n  a m\nform s\n";
  const tunegen::CompiledScore out =
      tunegen::compile_score(tunegen::read_score_text(score, "n.score"), "N");
  std::vector<std::string> rubs;
  for (const std::string& w : out.warnings) {
    if (w.find("semitone rub") != std::string::npos) rubs.push_back(w);
  }
  ASSERT_EQ(rubs.size(), 1u);
  EXPECT_NE(rubs[0].find("a b5 against a c7 for 2.0 s"), std::string::npos) << rubs[0];
}

TEST(ScoreCompiler, EchoNamedInASectionPlaysOnlyThere) {
  // The echo is named in section b only, with its source's block: silent through a.
  const std::string score =
      "tune it/e.it\ntempo 120\ninst lead flute\npart lead inst=lead\npart ex echo=lead delay=2\n"
      "block m lead\n  | e5:4 g5:4 e5:4 g5:4 |\n"
      "section a 1\n  chords | C |\n  lead m\nsection b 1\n  chords | C |\n  lead m\n  ex m\nform "
      "a b\n";
  const tunegen::CompiledScore out =
      tunegen::compile_score(tunegen::read_score_text(score, "e.score"), "E");
  const auto t = played(out.song);
  ASSERT_EQ(t.size(), 2u);
  for (int r = 0; r < 16; ++r)
    EXPECT_LT(t[1][size_t(r)].note, 0) << "row " << r;  // nothing struck in a
  EXPECT_EQ(t[1][18].note, 64);
  EXPECT_EQ(t[1][22].note, 67);
}

TEST(ScoreCompiler, RingingNotesAreCutBeforeARub) {
  // A bell rings on under its channel's next note (Impulse Tracker). Over C: e5 then f5
  // would sound a semitone together, cut a tick before; g5 then e5 rub nothing, no cut.
  // Over G: the c6 keyed off at row 24 still rings when d5 comes, against the G's b: cut.
  const std::string score =
      "tune it/b.it\ntempo 120\ninst b bell\npart b inst=b\n"
      "block m b\n  | e5:4 f5:4 g5:4 e5:4 | c6:2 r:4 d5:4 |\n"
      "section s 2\n  chords | C | G |\n  b m\nform s\n";
  const tunegen::CompiledScore out =
      tunegen::compile_score(tunegen::read_score_text(score, "b.score"), "B");
  ASSERT_TRUE(out.song.instruments[0].nna_fade)
      << "the bell no longer rings on: the test needs a ringing sound";
  const auto t = played(out.song);
  const int speed = out.song.speed;
  auto cut_before = [&](int row) {
    const Cell& c = t[0][size_t(row - 1)];
    return c.note == tunegen::NOTE_NONE && c.fx == Fx::note_cut && c.param == speed - 1;
  };
  EXPECT_TRUE(cut_before(4)) << "e5 before f5";
  EXPECT_FALSE(cut_before(12)) << "g5 before e5";
  EXPECT_EQ(t[0][24].note, tunegen::NOTE_OFF);
  EXPECT_TRUE(cut_before(28)) << "c6 before d5 over G";
}

// Level, dB full scale, of the render of a module from `from` to `to` seconds (libopenmpt,
// one pass, no dither); -120 for silence.
double rendered_level(const std::vector<uint8_t>& module, double from, double to) {
  std::ostringstream log;
  openmpt::module mod(module, log, {{"dither", "0"}});
  constexpr int rate = 44100;
  std::vector<float> buf(2 * size_t(rate));
  double sum = 0;
  size_t counted = 0, at = 0;
  for (;;) {
    const size_t frames = mod.read_interleaved_stereo(rate, size_t(rate), buf.data());
    for (size_t i = 0; i < frames; ++i, ++at) {
      const double t = double(at) / rate;
      if (t < from || t >= to) continue;
      sum += double(buf[2 * i]) * buf[2 * i] + double(buf[2 * i + 1]) * buf[2 * i + 1];
      counted += 2;
    }
    if (frames == 0 || double(at) / rate >= to) break;
  }
  return counted && sum > 0 ? 10.0 * std::log10(sum / double(counted)) : -120.0;
}

// A note whose end falls between rows (lay-back, swing) is keyed off with a delay, and a
// part at mix 0 is silent, in each format as libopenmpt plays it: a FastTracker key-off
// note under a note delay is ignored there, and the note droned on to the next one.
TEST(ScoreCompiler, NotesEndAndMixZeroIsSilentBetweenRows) {
  struct Case {
    const char* path;
    const char* part;  // the part line's options
    const char* swing;
    const char* bar;  // one bar; the next three are rests
    int mix;
  };
  const Case cases[] = {
      {"xm/k.xm", "lay=1", "0", "c5:4 r:2.", 64},  {"xm/k.xm", "", "50", "r:8 c5:4 r:8 r:2", 64},
      {"xm/k.xm", "lay=2", "0", "c5:1", 0},        {"it/k.it", "lay=1", "0", "c5:4 r:2.", 64},
      {"xm/k.mod", "lay=1", "0", "c5:4 r:2.", 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.part + " swing " + c.swing + " | " + c.bar +
                 " | mix " + std::to_string(c.mix));
    const std::string score = std::string("tune ") + c.path + "\ntempo 120\nswing " + c.swing +
                              "\ninst lead saw_lead release=40\npart lead inst=lead " + c.part +
                              "\n"
                              "block m lead\n  | " +
                              c.bar +
                              " | r:1 | r:1 | r:1 |\n"
                              "section s 4\n  chords | C |\n  lead m\n  mix lead=" +
                              std::to_string(c.mix) + "\nform s\n";
    const tunegen::CompiledScore out =
        tunegen::compile_score(tunegen::read_score_text(score, "k.score"), "K");
    const std::vector<uint8_t> module = tunegen::write_module(out.song);
    // Bars last 2 s: the note sounds in the first second only (at mix 0, nowhere).
    const double note = rendered_level(module, 0.0, 1.0);
    const double after = rendered_level(module, 2.5, 7.5);
    if (c.mix > 0) {
      EXPECT_GT(note, -40.0);
    } else {
      EXPECT_LT(note, -90.0);
    }
    EXPECT_LT(after, -90.0);
  }
}

TEST(ScoreCompiler, RefusesMoreChannelsThanTheFormatHas) {
  const std::string score =
      "tune xm/m.mod\ntempo 120\ninst pad warm_pad\npart pad inst=pad voices=5\n"
      "block p pad chords range=c5-c6\nsection s 1\n  chords | C9 |\n  pad p\nform s\n";
  try {
    tunegen::compile_score(tunegen::read_score_text(score, "m.score"), "M");
    ADD_FAILURE() << "no error";
  } catch (const tunegen::ScoreError& e) {
    EXPECT_NE(std::string(e.what()).find("the parts need 5 channels; this format has 4"),
              std::string::npos)
        << e.what();
  }
}

// Every tune of the table has a score, and every score compiles without a warning: no bar
// that does not add up, no rub, no plateau, 100 to 160 s.
TEST(Scores, EveryScoreCompilesWithoutWarnings) {
  const std::vector<tunegen::TuneRow> rows = tunegen::read_tune_table(TUNES_TSV);
  int scores = 0;
  for (const tunegen::TuneRow& row : rows) {
    const std::string file = tunegen::score_path(tunegen::default_scores_dir(), row);
    SCOPED_TRACE(file);
    ASSERT_TRUE(std::filesystem::exists(file)) << "no score";
    ++scores;
    std::vector<std::string> warnings;
    tunegen::make_song(row, tunegen::default_scores_dir(), &warnings);
    for (const std::string& w : warnings) ADD_FAILURE() << w;
  }
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(tunegen::default_scores_dir())) {
    if (entry.path().extension() == ".score") ++files;
  }
  EXPECT_EQ(files, size_t(scores)) << "a score whose name is no tune of the table";
  EXPECT_EQ(scores, 29);
}

}  // namespace
