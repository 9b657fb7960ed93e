// The score model: a tune as its writer wrote it (tools/tunegen/scores/<name>.score), read
// by score_reader.cpp and compiled into a Song by score_compile.cpp. README.md describes the
// text format.
//
// Time inside a score is counted in ticks of a quarter note divided into 24: every note value
// of the format (down to 32nd triplets) is a whole number of them, and the tracker rows of
// every grid (4, 6 or 8 rows a quarter, at 6, 4 or 3 ticks a row) fall on them too.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tunegen {

inline constexpr int SCORE_TICKS_PER_QUARTER = 24;

// A fault in a score, its message led by "file:line: ".
class ScoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ScoreInst {
  std::string name, sound;
  int line = 0;
  int vol = 48;  // 0..64
  int pan = -1;  // 0..64; -1: not given (centre)
  double bright = 0.5;
  double detune = -1;  // < 0: the sound's own
  double room = 0;
  // Volume envelope in milliseconds; -1 where not given. `has_env`: any of them given.
  int attack_ms = -1, decay_ms = -1, sustain = -1, release_ms = -1;
  bool has_env = false;
  int vib_speed = 0, vib_depth = 0;  // 0: no vibrato
  int glide = 0;                     // tone-portamento speed; 0: the default
  int cutoff = -1, res = -1;
  int octave = 0;
};

struct ScoreDrum {
  std::string name, kind, lane;
  int line = 0;
  double pitch = 1, decay = 1, drive = 1, click = 1, noise = 1, tone = 0.5;
  int vol = 48;
  int pan = -1;
};

enum class PartKind { melodic, kit, echo };

struct ScorePart {
  std::string name;
  int line = 0;
  PartKind kind = PartKind::melodic;
  std::string inst;  // melodic
  int voices = 1;
  int vol = 64;
  int pan = -1;  // -1: the instrument's (or the drum's) own
  int human = 3;
  int lay = 0;         // ticks late
  std::string source;  // echo
  int delay_rows = 0;
  int echo_percent = 50;
  bool follow_chords = true;
};

// One written token of a melodic bar.
enum class TokenKind { note, rest, tie, chord };

struct ScoreToken {
  TokenKind kind = TokenKind::note;
  std::vector<int> pitches;  // note numbers (60 = c5), one for a note, several for a chord
  int start = 0;             // ticks from the block's start
  int length = 0;            // ticks
  int line = 0;
  int volume = -1;  // @NN, -1: the instrument's
  int accent = 0;   // +10 per '>', -10 per '<'
  bool staccato = false, glide = false, vibrato = false, grace = false, cut = false;
};

enum class BlockKind { written, drums, chords, arpeggio };

struct ScoreBlock {
  std::string name, part;
  int line = 0;
  BlockKind kind = BlockKind::written;
  int bars = 1;
  std::vector<ScoreToken> tokens;  // written
  std::vector<int> bar_lines;      // written / drums: the line of each bar
  // drums: per drum name, one character per row over all bars (in the order written).
  std::vector<std::pair<std::string, std::string>> drum_rows;
  std::vector<int> drum_lines;
  // generated
  int low = 0, high = 0;    // note range
  bool on_change = true;    // chords: rhythm=change
  std::string rhythm;       // chords: step string per bar
  std::vector<int> figure;  // arpeggio; 0 = a rest step
  int rate_ticks = 6;       // arpeggio step
};

// A chord symbol, as pitch classes: `tones` in order of importance for voicing (third,
// seventh or sixth, root, ninth, fifth), `root` and `bass` (the slash note, else the root).
struct ScoreChord {
  std::string symbol;
  int root = 0, bass = 0;
  std::vector<int> tones;
  int start = 0, length = 0;  // ticks inside its bar
};

struct SequenceItem {
  std::string block;  // empty: silent bars
  int transpose = 0;
  int repeat = 1;
  int bars = 1;  // silent bars per repeat
};

struct ScoreSection {
  std::string name;
  int line = 0;
  int bars = 0;
  std::vector<std::vector<ScoreChord>> chord_bars;  // as written; repeats to fill
  int chords_line = 0;
  std::vector<std::pair<std::string, std::vector<SequenceItem>>> lines;  // part -> blocks
  std::vector<int> line_numbers;
  std::map<std::string, int> mix;  // part -> 0..64
};

struct Score {
  std::string file;
  std::string tune;  // path as in res/tunes.tsv
  int tempo = 120;
  int beats = 4, unit = 4;
  int grid = 4;
  int key_tonic = 0;
  std::string mode = "major";
  uint64_t seed = 1;
  int level = 96;
  int swing = 0;
  std::vector<ScoreInst> insts;
  std::vector<ScoreDrum> drums;
  std::vector<ScorePart> parts;
  std::vector<ScoreBlock> blocks;
  std::vector<ScoreSection> sections;
  std::vector<std::string> form;
  int form_line = 0;
  int loop = 0;
  // Warnings found while reading (bars that do not add up), "file:line: message".
  std::vector<std::string> warnings;

  int bar_ticks() const { return SCORE_TICKS_PER_QUARTER * 4 * beats / unit; }
  int speed() const { return SCORE_TICKS_PER_QUARTER / grid; }
  int bar_rows() const { return bar_ticks() / speed(); }
  const ScoreInst* inst(const std::string& n) const;
  const ScoreDrum* drum(const std::string& n) const;
  const ScorePart* part(const std::string& n) const;
  const ScoreBlock* block(const std::string& n) const;
  const ScoreSection* section(const std::string& n) const;
};

}  // namespace tunegen
