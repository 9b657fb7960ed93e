// The score reader. A score is a list of statements: a keyword at the start of a line opens
// one, indented lines continue it. The statements are read in two rounds: the header,
// instruments, drums and parts first, then blocks, sections and the form, so that a
// statement may name things written further down.
#include "score_reader.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

namespace tunegen {

// Linear search by name that returns a pointer into `insts`, or null when no entry matches.
// `unique` rejects repeated names, so at most one entry can match. A later push_back into `insts`
// can move the vector's storage, so callers use the pointer before the list grows.
const ScoreInst* Score::inst(const std::string& n) const {
  for (const ScoreInst& i : insts)
    if (i.name == n) return &i;
  return nullptr;
}
// Same linear search over `drums`, returning null when nothing matches.
const ScoreDrum* Score::drum(const std::string& n) const {
  for (const ScoreDrum& d : drums)
    if (d.name == n) return &d;
  return nullptr;
}
// Same linear search over `parts`. Round two and `finish` depend on it to resolve part names given
// anywhere in the file.
const ScorePart* Score::part(const std::string& n) const {
  for (const ScorePart& p : parts)
    if (p.name == n) return &p;
  return nullptr;
}
// Same linear search over `blocks`. Blocks are appended in file order during round two, so while a
// section is being read, only blocks written above that section are found here.
const ScoreBlock* Score::block(const std::string& n) const {
  for (const ScoreBlock& b : blocks)
    if (b.name == n) return &b;
  return nullptr;
}
// Same linear search over `sections`. `form` is resolved in `finish`, after every section is read,
// so the form may come before its sections.
const ScoreSection* Score::section(const std::string& n) const {
  for (const ScoreSection& s : sections)
    if (s.name == n) return &s;
  return nullptr;
}

namespace {

// One source line that has at least one word. Blank and comment-only lines never become a Line.
struct Line {
  // One-based line number in the score text, used in every error and warning message.
  int number;
  // Keeps its leading blanks, because `split` decides indentation from the first character and
  // `collect_bars` cuts bars out of it.
  std::string text;                // comment removed
  std::vector<std::string> words;  // split at blanks
};

// An unindented head line plus the indented lines that follow it, up to the next unindented line.
struct Statement {
  Line head;
  std::vector<Line> body;
};

// Mode names accepted as the second word of `key`. They are matched exactly with std::find, so
// their order plays no part.
const std::vector<std::string> MODES = {
    "major",          "minor",         "dorian",     "mixolydian", "lydian", "phrygian",
    "harmonic_minor", "melodic_minor", "pent_major", "pent_minor", "blues",  "locrian"};

// Parses a whole score in one pass of `run`: the constructor splits the text into statements, and
// `run` reads them into `score_` and returns it. Every error throws through `fail`, so the first
// problem stops the read.
class Reader {
 public:
  // Splitting happens here, so an indented line at the top of the score already throws from the
  // constructor.
  Reader(const std::string& text, const std::string& file) : file_(file) {
    score_.file = file;
    split(text);
  }

  // Every keyword is checked before any statement is read, so an unknown keyword is reported ahead
  // of all other errors. The rounds then run in file order: header, instruments, drums and parts;
  // then the header check; then blocks, sections, form and loop; then the cross checks in
  // `finish`.
  Score run() {
    static const std::set<std::string> first_round = {
        "tune", "tempo", "metre", "grid", "key", "seed", "level", "swing", "inst", "drum", "part"};
    static const std::set<std::string> second_round = {"block", "section", "form", "loop"};
    for (const Statement& st : statements_) {
      // words[0] always exists, because `split` drops lines with no words.
      const std::string& kw = st.head.words[0];
      if (!first_round.count(kw) && !second_round.count(kw))
        fail(st.head.number, "unknown statement '" + kw + "'");
    }
    for (const Statement& st : statements_) {
      if (first_round.count(st.head.words[0])) first(st);
    }
    // Runs between the rounds because blocks and chord bars measure bars with `bar_ticks`,
    // `bar_rows` and `speed`, which depend on the metre and grid read in round one.
    check_header();
    for (const Statement& st : statements_) {
      if (second_round.count(st.head.words[0])) second(st);
    }
    finish();
    return score_;
  }

 private:
  std::string file_;
  Score score_;
  std::vector<Statement> statements_;
  // Keywords of the once-only header statements already read. It catches repeats and lets
  // `check_header` see whether `tune` and `tempo` were given.
  std::set<std::string> seen_header_;

  // Never returns; the message has the form file:line: message.
  [[noreturn]] void fail(int line, const std::string& message) const {
    throw ScoreError(file_ + ":" + std::to_string(line) + ": " + message);
  }
  // Warnings do not stop the read; they are collected in the score in the order they arise.
  void warn(int line, const std::string& message) {
    score_.warnings.push_back(file_ + ":" + std::to_string(line) + ": " + message);
  }

  // Builds `statements_` from raw text. A line whose text starts with a blank joins the statement
  // above; any other line with words opens a new statement.
  void split(const std::string& text) {
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
      ++number;
      // Drops the carriage return of CRLF line endings. `read_score_file` opens in binary mode, so
      // the '\r' reaches this point.
      if (!raw.empty() && raw.back() == '\r') raw.pop_back();
      // '#' starts a comment, except as a sharp inside a word (f#4, C#m).
      size_t cut = std::string::npos;
      // Finds the first '#' that starts the line or follows a blank. In "c4:4 f#4:4 # end" the '#'
      // of f#4 is kept and the text is cut at the '#' before "end".
      for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '#' && (i == 0 || std::isspace(static_cast<unsigned char>(raw[i - 1])))) {
          cut = i;
          break;
        }
      }
      // With no comment, `cut` stays npos and substr keeps the whole line.
      Line line{number, raw.substr(0, cut), {}};
      std::istringstream words(line.text);
      std::string w;
      while (words >> w) line.words.push_back(w);
      // Blank or comment-only lines are skipped without ending the current statement, so a
      // statement's indented lines may have blank lines between them.
      if (line.words.empty()) continue;
      // `text` cannot be empty here, since it has at least one word.
      const bool indented = std::isspace(static_cast<unsigned char>(line.text[0]));
      if (indented) {
        if (statements_.empty()) fail(number, "indented line with no statement above it");
        statements_.back().body.push_back(line);
      } else {
        statements_.push_back(Statement{line, {}});
      }
    }
  }

  // ----- values -------------------------------------------------------------------

  int integer(int line, const std::string& s, int lo, int hi, const std::string& what) const {
    size_t used = 0;
    long v = 0;
    try {
      v = std::stol(s, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used == 0 || used != s.size()) fail(line, what + ": '" + s + "' is not a number");
    if (v < lo || v > hi)
      fail(line,
           what + " " + s + " out of range " + std::to_string(lo) + ".." + std::to_string(hi));
    return int(v);
  }

  // Same rules as `integer` for a floating value: the whole word must parse and the value must lie
  // within lo..hi inclusive.
  double real(int line, const std::string& s, double lo, double hi, const std::string& what) const {
    size_t used = 0;
    double v = 0;
    try {
      v = std::stod(s, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used == 0 || used != s.size()) fail(line, what + ": '" + s + "' is not a number");
    if (v < lo || v > hi) fail(line, what + " " + s + " out of range");
    return v;
  }

  // Names may use only lowercase ASCII letters, digits and '_', and may not be empty. The same
  // check covers sounds, drum kinds and lanes.
  void name_check(int line, const std::string& s, const std::string& what) const {
    if (s.empty()) fail(line, what + " missing");
    for (char c : s) {
      if (!(std::islower(static_cast<unsigned char>(c)) ||
            std::isdigit(static_cast<unsigned char>(c)) || c == '_'))
        fail(line, "bad " + what + " '" + s + "' (names are a-z 0-9 _)");
    }
  }

  // Accepts c1..b8 with an optional '#' or 'b', through `parse_note_name`, which returns -1 for
  // anything else.
  int note(int line, const std::string& s) const {
    const int n = parse_note_name(s);
    if (n < 0) fail(line, "bad note '" + s + "' (c1..b8)");
    return n;
  }

  // key=value words after the first `skip` words of a line.
  std::vector<std::pair<std::string, std::string>> params(const Line& l, size_t skip) const {
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t i = skip; i < l.words.size(); ++i) {
      const size_t eq = l.words[i].find('=');
      if (eq == std::string::npos || eq == 0)
        fail(l.number, "expected key=value, got '" + l.words[i] + "'");
      out.emplace_back(l.words[i].substr(0, eq), l.words[i].substr(eq + 1));
    }
    return out;
  }

  // The word count must match exactly, so trailing extra words are an error, not something
  // ignored.
  void need_words(const Line& l, size_t n, const std::string& usage) const {
    if (l.words.size() != n) fail(l.number, "usage: " + usage);
  }

  // ----- header, instruments, drums, parts ----------------------------------------

  void first(const Statement& st) {
    const Line& l = st.head;
    const std::string& kw = l.words[0];
    if (kw != "inst" && kw != "drum" && kw != "part") {
      if (!st.body.empty()) fail(st.body[0].number, "'" + kw + "' takes no indented lines");
      // insert reports false when the keyword was already present, which is how a repeat is
      // caught.
      if (!seen_header_.insert(kw).second) fail(l.number, "'" + kw + "' given twice");
    }
    if (kw == "tune") {
      need_words(l, 2, "tune PATH");
      // The path is stored as written, with no check.
      score_.tune = l.words[1];
    } else if (kw == "tempo") {
      need_words(l, 2, "tempo 32..255");
      score_.tempo = integer(l.number, l.words[1], 32, 255, "tempo");
    } else if (kw == "metre") {
      need_words(l, 2, "metre BEATS/UNIT");
      // "6/8" gives beats 6 and unit 8. "6/" leaves an empty unit, which `integer` rejects as not
      // a number.
      const size_t slash = l.words[1].find('/');
      if (slash == std::string::npos) fail(l.number, "metre is BEATS/UNIT, e.g. 6/8");
      score_.beats = integer(l.number, l.words[1].substr(0, slash), 1, 32, "metre beats");
      score_.unit = integer(l.number, l.words[1].substr(slash + 1), 1, 16, "metre unit");
      // `integer` has already limited the unit to 1..16; this narrows it to the four note values.
      if (score_.unit != 2 && score_.unit != 4 && score_.unit != 8 && score_.unit != 16)
        fail(l.number, "metre unit must be 2, 4, 8 or 16");
    } else if (kw == "grid") {
      need_words(l, 2, "grid 4|6|8");
      score_.grid = integer(l.number, l.words[1], 4, 8, "grid");
      // `integer` limits the grid to 4..8 first; this rejects 5 and 7.
      if (score_.grid != 4 && score_.grid != 6 && score_.grid != 8)
        fail(l.number, "grid must be 4, 6 or 8");
    } else if (kw == "key") {
      need_words(l, 3, "key TONIC MODE");
      ScoreChord c;
      // The tonic is read as a chord symbol, which needs an uppercase root, so "f#" becomes "F#"
      // (root 6) and "bb" becomes "Bb" (root 10).
      std::string t = l.words[1];
      if (!t.empty()) t[0] = char(std::toupper(static_cast<unsigned char>(t[0])));
      // The tonic must parse as a chord of three tones whose first tone is a major third above the
      // root. This rejects minor, suspended and diminished suffixes such as "Fm" (first tone
      // root+3). Only the root is kept.
      if (!parse_chord_symbol(t, &c) || c.symbol != t || c.tones.size() != 3 ||
          c.tones[0] != (c.root + 4) % 12)
        fail(l.number, "bad key tonic '" + l.words[1] + "'");
      score_.key_tonic = c.root;
      if (std::find(MODES.begin(), MODES.end(), l.words[2]) == MODES.end())
        fail(l.number, "unknown mode '" + l.words[2] + "'");
      score_.mode = l.words[2];
    } else if (kw == "seed") {
      need_words(l, 2, "seed NUMBER");
      // The upper bound is the largest int, so the value fits the int that `integer` returns
      // before it is widened.
      score_.seed = uint64_t(integer(l.number, l.words[1], 0, 2147483647, "seed"));
    } else if (kw == "level") {
      need_words(l, 2, "level 1..128");
      score_.level = integer(l.number, l.words[1], 1, 128, "level");
    } else if (kw == "swing") {
      need_words(l, 2, "swing 0..60");
      score_.swing = integer(l.number, l.words[1], 0, 60, "swing");
    } else if (kw == "inst") {
      read_inst(st);
    } else if (kw == "drum") {
      read_drum(st);
    } else if (kw == "part") {
      read_part(st);
    }
  }

  void check_header() {
    if (!seen_header_.count("tune")) fail(1, "the score has no 'tune' line");
    if (!seen_header_.count("tempo")) fail(1, "the score has no 'tempo' line");
    // Bar ticks are ticks-per-quarter × 4 × beats / unit. For 6/8 that is 3 × ticks-per-quarter,
    // which is whole only when the remainder here is zero.
    if ((SCORE_TICKS_PER_QUARTER * 4 * score_.beats) % score_.unit != 0)
      fail(1, "metre gives no whole bar");
    if (score_.bar_ticks() % score_.speed() != 0)
      fail(1, "the bar is not a whole number of rows at this grid");
  }

  // Each kind of name (instruments, drums, parts, blocks, sections) has its own space:
  // `inst bass` and `part bass` go together.
  void unique(int line, const std::string& name, const std::string& what) const {
    // The `what` text picks the list to search. Any text other than the first four falls through
    // to sections.
    const bool taken = what == "instrument" ? score_.inst(name) != nullptr
                       : what == "drum"     ? score_.drum(name) != nullptr
                       : what == "part"     ? score_.part(name) != nullptr
                       : what == "block"    ? score_.block(name) != nullptr
                                            : score_.section(name) != nullptr;
    if (taken) fail(line, what + " '" + name + "' given twice");
  }

  // Reads `inst NAME SOUND key=value ...`. Several inst statements may appear, but each name only
  // once.
  void read_inst(const Statement& st) {
    const Line& l = st.head;
    if (l.words.size() < 3) fail(l.number, "usage: inst NAME SOUND [param=value ...]");
    if (!st.body.empty()) fail(st.body[0].number, "'inst' takes no indented lines");
    ScoreInst in;
    in.name = l.words[1];
    in.sound = l.words[2];
    in.line = l.number;
    name_check(l.number, in.name, "instrument name");
    name_check(l.number, in.sound, "sound");
    unique(l.number, in.name, "instrument");
    // Parameters start at the fourth word. Any envelope key sets `has_env`, so setting a single
    // stage, such as attack=5, still marks the instrument as having its own envelope.
    for (const auto& [k, v] : params(l, 3)) {
      if (k == "vol")
        in.vol = integer(l.number, v, 0, 64, k);
      else if (k == "pan")
        in.pan = integer(l.number, v, 0, 64, k);
      else if (k == "bright")
        in.bright = real(l.number, v, 0, 1, k);
      else if (k == "detune")
        in.detune = real(l.number, v, 0, 30, k);
      else if (k == "room")
        in.room = real(l.number, v, 0, 1, k);
      else if (k == "attack") {
        in.attack_ms = integer(l.number, v, 0, 10000, k);
        in.has_env = true;
      } else if (k == "decay") {
        in.decay_ms = integer(l.number, v, 0, 10000, k);
        in.has_env = true;
      } else if (k == "sustain") {
        in.sustain = integer(l.number, v, 0, 64, k);
        in.has_env = true;
      } else if (k == "release") {
        in.release_ms = integer(l.number, v, 0, 10000, k);
        in.has_env = true;
      } else if (k == "vib") {
        // vib=4:6 gives speed 4 and depth 6. Each half must be 1..15.
        const size_t colon = v.find(':');
        if (colon == std::string::npos) fail(l.number, "vib is SPEED:DEPTH");
        in.vib_speed = integer(l.number, v.substr(0, colon), 1, 15, "vib speed");
        in.vib_depth = integer(l.number, v.substr(colon + 1), 1, 15, "vib depth");
      } else if (k == "glide")
        in.glide = integer(l.number, v, 1, 255, k);
      else if (k == "cutoff")
        in.cutoff = integer(l.number, v, 0, 127, k);
      else if (k == "res")
        in.res = integer(l.number, v, 0, 127, k);
      else if (k == "octave")
        in.octave = integer(l.number, v, -2, 2, k);
      else
        fail(l.number, "unknown inst parameter '" + k + "'");
    }
    score_.insts.push_back(in);
  }

  // Reads `drum NAME KIND key=value ...` in the same way as `read_inst`.
  void read_drum(const Statement& st) {
    const Line& l = st.head;
    if (l.words.size() < 3) fail(l.number, "usage: drum NAME KIND [param=value ...]");
    if (!st.body.empty()) fail(st.body[0].number, "'drum' takes no indented lines");
    ScoreDrum d;
    d.name = l.words[1];
    d.kind = l.words[2];
    d.line = l.number;
    name_check(l.number, d.name, "drum name");
    name_check(l.number, d.kind, "drum kind");
    unique(l.number, d.name, "drum");
    for (const auto& [k, v] : params(l, 3)) {
      if (k == "pitch")
        d.pitch = real(l.number, v, 0.1, 10, k);
      else if (k == "decay")
        d.decay = real(l.number, v, 0.1, 10, k);
      else if (k == "drive")
        d.drive = real(l.number, v, 0, 10, k);
      else if (k == "click")
        d.click = real(l.number, v, 0, 10, k);
      else if (k == "noise")
        d.noise = real(l.number, v, 0, 10, k);
      else if (k == "tone")
        d.tone = real(l.number, v, 0, 1, k);
      else if (k == "vol")
        d.vol = integer(l.number, v, 0, 64, k);
      else if (k == "pan")
        d.pan = integer(l.number, v, 0, 64, k);
      else if (k == "lane") {
        name_check(l.number, v, "lane");
        d.lane = v;
      } else
        fail(l.number, "unknown drum parameter '" + k + "'");
    }
    // `lane` is empty here only when no lane= was given, because name_check rejects an empty lane
    // value. The drum then takes its own name as its lane.
    if (d.lane.empty()) d.lane = d.name;
    score_.drums.push_back(d);
  }

  // Reads a part. A third word of "kit" makes it a kit part; echo= makes it an echo part;
  // otherwise it must name an instrument with inst=. The instrument and echo source are only
  // checked in `finish`, so they may be declared later in the file.
  void read_part(const Statement& st) {
    const Line& l = st.head;
    if (l.words.size() < 3)
      fail(l.number, "usage: part NAME inst=INST | kit | echo=SOURCE delay=ROWS");
    if (!st.body.empty()) fail(st.body[0].number, "'part' takes no indented lines");
    ScorePart p;
    p.name = l.words[1];
    p.line = l.number;
    name_check(l.number, p.name, "part name");
    unique(l.number, p.name, "part");
    size_t skip = 2;
    // "kit" is only recognised as the third word. Anywhere else `params` rejects it, since it has
    // no '='.
    if (l.words[2] == "kit") {
      p.kind = PartKind::kit;
      skip = 3;
    }
    bool has_inst = false, has_delay = false;
    const auto kv = params(l, skip);
    // First pass: decide if this is an echo before reading the other keys. This makes `part e
    // echo=lead vol=40 delay=3` and `part e vol=40 echo=lead delay=3` both read vol as the echo
    // percentage, not the part volume.
    for (const auto& [k, v] : kv) {
      if (k == "echo" && p.kind != PartKind::kit) p.kind = PartKind::echo;
    }
    for (const auto& [k, v] : kv) {
      if (k == "inst") {
        p.inst = v;
        has_inst = true;
      } else if (k == "echo") {
        p.source = v;
        p.kind = PartKind::echo;
      } else if (k == "voices")
        p.voices = integer(l.number, v, 1, 16, k);
      else if (k == "vol" && p.kind == PartKind::echo)
        p.echo_percent = integer(l.number, v, 0, 100, "echo vol");
      else if (k == "vol")
        p.vol = integer(l.number, v, 0, 64, k);
      else if (k == "pan")
        p.pan = integer(l.number, v, 0, 64, k);
      else if (k == "human")
        p.human = integer(l.number, v, 0, 16, k);
      else if (k == "lay")
        p.lay = integer(l.number, v, 0, 3, k);
      else if (k == "delay") {
        p.delay_rows = integer(l.number, v, 1, 256, k);
        has_delay = true;
      } else if (k == "follow") {
        if (v != "chords" && v != "strict") fail(l.number, "follow is chords or strict");
        p.follow_chords = v == "chords";
      } else
        fail(l.number, "unknown part parameter '" + k + "'");
    }
    // After the loop, each kind's required and forbidden keys are enforced. A kit may not have
    // inst= or echo=, an echo needs delay= and no inst=, and a melodic part needs inst=.
    if (p.kind == PartKind::kit && (has_inst || !p.source.empty()))
      fail(l.number, "a kit part takes no inst= or echo=");
    if (p.kind == PartKind::echo && (has_inst || !has_delay))
      fail(l.number, "an echo part takes echo=SOURCE delay=ROWS, no inst=");
    if (p.kind == PartKind::melodic && !has_inst)
      fail(l.number, "part '" + p.name + "' needs inst=, kit or echo=");
    score_.parts.push_back(p);
  }

  // ----- blocks --------------------------------------------------------------------

  // A bar's text as tokens: '|' alone, a bracketed chord with what follows it as one.
  static std::vector<std::string> bar_tokens(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
      const char c = text[i];
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++i;
        continue;
      }
      if (c == '|') {
        out.push_back("|");
        ++i;
        continue;
      }
      std::string tok;
      bool bracket = false;
      while (i < text.size()) {
        const char d = text[i];
        if (d == '[') bracket = true;
        if (d == ']') bracket = false;
        if (!bracket && (d == '|' || std::isspace(static_cast<unsigned char>(d)))) break;
        tok += d;
        ++i;
      }
      out.push_back(tok);
    }
    return out;
  }

  // "4.>'", after the colon: the duration (durations joined by '+' add up), then mods.
  void read_duration_mods(int line, const std::string& s, ScoreToken* t) const {
    size_t i = 0;
    int total = 0;
    while (true) {
      size_t j = i;
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      if (j < s.size() && (s[j] == '.' || s[j] == 't')) ++j;
      // An empty piece, as in "c4:" or "4+", gives -1 here and is reported as a bad duration.
      const int ticks = parse_duration_ticks(s.substr(i, j - i));
      if (ticks < 0)
        fail(line,
             "bad duration '" + s.substr(i, j - i) + "' (1 2 4 8 16 32, dotted '.', triplet 't')");
      total += ticks;
      i = j;
      if (i < s.size() && s[i] == '+') {
        ++i;
        continue;
      }
      break;
    }
    t->length = total;
    while (i < s.size()) {
      const char m = s[i++];
      switch (m) {
        case '>': t->accent += 10; break;
        case '<': t->accent -= 10; break;
        case '\'': t->staccato = true; break;
        case '/': t->glide = true; break;
        case '~': t->vibrato = true; break;
        case '^': t->grace = true; break;
        case '%': t->cut = true; break;
        // '@' must be followed directly by digits 0..64; a bare '@' fails as an empty number.
        case '@': {
          size_t j = i;
          while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
          t->volume = integer(line, s.substr(i, j - i), 0, 64, "volume @");
          i = j;
          break;
        }
        default: fail(line, std::string("unknown note mark '") + m + "' in '" + s + "'");
      }
    }
  }

  // Reads NOTE:DUR, r:DUR (rest), _:DUR (tie) or [n n ...]:DUR (chord). The colon is searched from
  // the ']' when there is one, so the duration is what follows the bracket.
  ScoreToken melodic_token(int line, const std::string& tok) const {
    const size_t colon = tok.find(':', tok.find(']') == std::string::npos ? 0 : tok.find(']'));
    if (colon == std::string::npos) fail(line, "'" + tok + "' has no duration (NOTE:DUR)");
    const std::string head = tok.substr(0, colon);
    ScoreToken t;
    t.line = line;
    if (head == "r")
      t.kind = TokenKind::rest;
    else if (head == "_")
      t.kind = TokenKind::tie;
    else if (!head.empty() && head[0] == '[') {
      if (head.back() != ']') fail(line, "chord '" + head + "' has no closing ]");
      t.kind = TokenKind::chord;
      // The brackets are stripped and the inside is read as note names split at blanks.
      std::istringstream in(head.substr(1, head.size() - 2));
      std::string n;
      while (in >> n) t.pitches.push_back(note(line, n));
      if (t.pitches.empty()) fail(line, "empty chord");
    } else {
      t.pitches.push_back(note(line, head));
    }
    read_duration_mods(line, tok.substr(colon + 1), &t);
    // The check treats a volume of 0 or more as set, so rests and ties may carry only a duration.
    if (t.kind == TokenKind::rest || t.kind == TokenKind::tie) {
      if (t.volume >= 0 || t.accent || t.glide || t.grace || t.vibrato || t.staccato || t.cut)
        fail(line, "marks belong on notes, not on rests or ties");
    }
    return t;
  }

  // Bars from a statement's lines: each line's text split at '|'; empty pieces dropped.
  void collect_bars(const Statement& st, size_t skip_words,
                    std::vector<std::pair<int, std::vector<std::string>>>* bars) {
    std::vector<const Line*> lines;
    // The head line counts only when it has words beyond the skipped keywords. This lets "chords C
    // | G" carry bars on its head while "block NAME PART" does not.
    if (st.head.words.size() > skip_words) lines.push_back(&st.head);
    for (const Line& l : st.body) lines.push_back(&l);
    for (const Line* l : lines) {
      std::string text = l->text;
      if (l == &st.head) {
        // drop the head's leading words
        size_t pos = 0;
        for (size_t w = 0; w < skip_words; ++w) {
          // Steps past each skipped word in turn to find where the bar text starts. For "chords C
          // | G" with skip 1 the text becomes " C | G".
          pos = text.find(l->words[w], pos) + l->words[w].size();
        }
        text = text.substr(pos);
      }
      std::vector<std::string> current;
      for (const std::string& tok : bar_tokens(text)) {
        if (tok == "|") {
          if (!current.empty()) bars->emplace_back(l->number, current);
          current.clear();
        } else {
          current.push_back(tok);
        }
      }
      if (!current.empty()) bars->emplace_back(l->number, current);
    }
  }

  // Lays the tokens of each written bar out in ticks from bar index × bar length. A bar that is
  // too long is cut, and a short one is padded with a rest. Both cases raise a warning, not an
  // error.
  void read_written_block(const Statement& st, ScoreBlock& b, const ScorePart& part) {
    // The head must be exactly "block NAME PART"; a fourth word that names no generator lands here
    // and fails.
    if (st.head.words.size() > 3)
      fail(st.head.number, "a written block's bars go on the lines below it");
    std::vector<std::pair<int, std::vector<std::string>>> bars;
    collect_bars(st, 3, &bars);
    if (bars.empty()) fail(st.head.number, "block '" + b.name + "' has no bars");
    const int bar = score_.bar_ticks();
    int index = 0;
    for (const auto& [line, toks] : bars) {
      int pos = 0;
      const int start = index * bar;
      for (const std::string& s : toks) {
        ScoreToken t = melodic_token(line, s);
        // A chord may not have more notes than the part has voices.
        if (t.kind == TokenKind::chord && int(t.pitches.size()) > part.voices)
          fail(line, "chord of " + std::to_string(t.pitches.size()) + " notes in part '" +
                         part.name + "' of " + std::to_string(part.voices) + " voices");
        // Once the bar is full, later tokens are dropped, but their lengths still count toward
        // `pos` for the warning. In a 4-beat bar with 2-, 1- and 2-beat notes, the third starts at
        // beat 3, is cut to 1 beat, and the warning reports 5 beats.
        if (pos >= bar) {
          pos += t.length;
          continue;
        }
        t.start = start + pos;
        pos += t.length;
        if (pos > bar) t.length -= pos - bar;
        b.tokens.push_back(t);
      }
      if (pos != bar) {
        warn(line, "bar " + std::to_string(index + 1) + " of block '" + b.name + "' lasts " +
                       beats_text(pos) + " beats, not " + beats_text(bar) +
                       (pos < bar ? " (rest added)" : " (cut)"));
        if (pos < bar) {
          ScoreToken r;
          r.kind = TokenKind::rest;
          r.line = line;
          r.start = start + pos;
          r.length = bar - pos;
          b.tokens.push_back(r);
        }
      }
      // Records one source line per bar in bar order, so later messages can point to a bar.
      b.bar_lines.push_back(line);
      ++index;
    }
    b.bars = index;
  }

  // Converts ticks to beats of the metre's unit. Each unit lasts ticks-per-quarter × 4 / unit, so
  // in 6/8 a bar of 3 × ticks-per-quarter prints as 6.
  std::string beats_text(int ticks) const {
    const int unit_ticks = SCORE_TICKS_PER_QUARTER * 4 / score_.unit;
    std::ostringstream o;
    o << double(ticks) / unit_ticks;
    return o.str();
  }

  // Each body line is a drum name followed by step characters, with '|' between bars. Blanks
  // between the steps are ignored, since the words are joined. Every bar is forced to the grid's
  // row count, and all drums of the block must end up with the same number of bars.
  void read_drum_block(const Statement& st, ScoreBlock& b) {
    if (st.head.words.size() > 3) fail(st.head.number, "a drum block's lines go below it");
    if (st.body.empty()) fail(st.head.number, "drum block '" + b.name + "' has no lines");
    const int rows = score_.bar_rows();
    int bar_count = -1;
    for (const Line& l : st.body) {
      const std::string& name = l.words[0];
      if (!score_.drum(name)) fail(l.number, "unknown drum '" + name + "'");
      std::string rest;
      for (size_t w = 1; w < l.words.size(); ++w) rest += l.words[w];
      std::vector<std::string> bars;
      std::string cur;
      for (char c : rest) {
        if (c == '|') {
          if (!cur.empty()) bars.push_back(cur);
          cur.clear();
          continue;
        }
        if (std::string(".goxXr-").find(c) == std::string::npos)
          fail(l.number, std::string("unknown drum step '") + c + "' (. g o x X r -)");
        cur += c;
      }
      if (!cur.empty()) bars.push_back(cur);
      if (bars.empty()) fail(l.number, "drum line '" + name + "' has no steps");
      std::string steps;
      for (size_t i = 0; i < bars.size(); ++i) {
        std::string bar = bars[i];
        if (int(bar.size()) != rows) {
          warn(l.number, "bar " + std::to_string(i + 1) + " of drum '" + name + "' in block '" +
                             b.name + "' has " + std::to_string(bar.size()) + " steps, not " +
                             std::to_string(rows));
          // A short bar is padded with '.' and a long one truncated, so every bar is exactly
          // `rows` steps and the division below is exact.
          bar.resize(size_t(rows), '.');
        }
        steps += bar;
      }
      // A drum named on two lines of a block continues with the second.
      bool merged = false;
      // A second line for the same drum appends its bars to the first. Only the first line's
      // number is kept in `drum_lines`.
      for (auto& [n, s] : b.drum_rows) {
        if (n == name) {
          s += steps;
          merged = true;
        }
      }
      if (!merged) {
        b.drum_rows.emplace_back(name, steps);
        b.drum_lines.push_back(l.number);
      }
    }
    // `bar_count` takes the first drum's bar count, and every other drum must match it. The body
    // is not empty, so at least one drum row exists and `bar_count` is set.
    for (const auto& [n, s] : b.drum_rows) {
      const int count = int(s.size()) / rows;
      if (bar_count < 0) bar_count = count;
      if (count != bar_count)
        fail(st.head.number, "the lines of drum block '" + b.name + "' differ in bar count (" +
                                 std::to_string(bar_count) + " and " + std::to_string(count) + ")");
    }
    b.bars = bar_count;
  }

  // "g3-e5" is split at the first '-', which note names never contain. The top note must be
  // strictly above the bottom one.
  void range_param(int line, const std::string& v, ScoreBlock& b) const {
    const size_t dash = v.find('-');
    if (dash == std::string::npos) fail(line, "range is LOW-HIGH, e.g. g3-e5");
    b.low = note(line, v.substr(0, dash));
    b.high = note(line, v.substr(dash + 1));
    if (b.high <= b.low) fail(line, "range " + v + " goes down");
  }

  // Reads the key=value words after `block NAME PART KIND`. rhythm is only known to chords blocks,
  // and figure and rate only to arpeggio blocks; on the other kind they fail as unknown
  // parameters.
  void read_generated_block(const Statement& st, ScoreBlock& b, const ScorePart& part) {
    const Line& l = st.head;
    if (!st.body.empty()) fail(st.body[0].number, "a generated block takes no indented lines");
    bool has_range = false;
    for (const auto& [k, v] : params(l, 4)) {
      if (k == "range") {
        range_param(l.number, v, b);
        has_range = true;
      } else if (k == "bars")
        b.bars = integer(l.number, v, 1, 64, k);
      else if (k == "rhythm" && b.kind == BlockKind::chords) {
        // rhythm=change sets `on_change`. Any other value is a step string with one of x, - or .
        // per grid row. It must not open with '-', since a hold needs something before it.
        if (v == "change")
          b.on_change = true;
        else {
          b.on_change = false;
          for (char c : v) {
            if (c != 'x' && c != '-' && c != '.')
              fail(l.number, std::string("rhythm step '") + c + "' (x - .)");
          }
          if (int(v.size()) != score_.bar_rows())
            fail(l.number, "rhythm has " + std::to_string(v.size()) + " steps, the bar " +
                               std::to_string(score_.bar_rows()));
          if (v[0] == '-') fail(l.number, "rhythm starts with a hold");
          b.rhythm = v;
        }
      } else if (k == "figure" && b.kind == BlockKind::arpeggio) {
        std::string item;
        std::istringstream in(v);
        // figure=1,3,.,2 becomes {1, 3, 0, 2}, where '.' is stored as 0. An empty item, as in
        // "1,,2", fails as not a number.
        while (std::getline(in, item, ',')) {
          if (item == ".")
            b.figure.push_back(0);
          else
            b.figure.push_back(integer(l.number, item, 1, 16, "figure step"));
        }
        if (b.figure.empty()) fail(l.number, "empty figure");
      } else if (k == "rate" && b.kind == BlockKind::arpeggio) {
        // rate is a single duration such as "16" or "8t"; '+' sums are not accepted here.
        b.rate_ticks = parse_duration_ticks(v);
        if (b.rate_ticks <= 0) fail(l.number, "bad rate '" + v + "'");
      } else
        fail(l.number, "unknown parameter '" + k + "' of a " + l.words[3] + " block");
    }
    if (!has_range) fail(l.number, "a generated block needs range=LOW-HIGH");
    if (b.kind == BlockKind::arpeggio && b.figure.empty())
      fail(l.number, "an arpeggio needs figure=");
    if (b.kind == BlockKind::chords && part.voices < 2)
      fail(l.number, "a chords block needs a part of 2 or more voices");
  }

  // Picks the block kind. A fourth word of chords or arpeggio makes a generated block, which needs
  // a melodic part. Otherwise a kit part gets a drum block and any other part a written block.
  // Parts come from round one, so the part may be declared anywhere in the file.
  void read_block(const Statement& st) {
    const Line& l = st.head;
    if (l.words.size() < 3) fail(l.number, "usage: block NAME PART [chords|arpeggio params]");
    ScoreBlock b;
    b.name = l.words[1];
    b.part = l.words[2];
    b.line = l.number;
    name_check(l.number, b.name, "block name");
    unique(l.number, b.name, "block");
    const ScorePart* part = score_.part(b.part);
    if (!part) fail(l.number, "unknown part '" + b.part + "'");
    if (part->kind == PartKind::echo)
      fail(l.number, "echo part '" + b.part + "' plays its source; it has no blocks");
    if (l.words.size() > 3 && (l.words[3] == "chords" || l.words[3] == "arpeggio")) {
      if (part->kind != PartKind::melodic) fail(l.number, "generated blocks are for melodic parts");
      b.kind = l.words[3] == "chords" ? BlockKind::chords : BlockKind::arpeggio;
      read_generated_block(st, b, *part);
    } else if (part->kind == PartKind::kit) {
      b.kind = BlockKind::drums;
      read_drum_block(st, b);
    } else {
      b.kind = BlockKind::written;
      read_written_block(st, b, *part);
    }
    score_.blocks.push_back(b);
  }

  // ----- sections and form ----------------------------------------------------------

  std::vector<ScoreChord> chord_bar(int line, const std::vector<std::string>& toks) const {
    const int bar = score_.bar_ticks();
    std::vector<ScoreChord> out;
    int given = 0, open = 0;
    for (const std::string& t : toks) {
      ScoreChord c;
      const size_t colon = t.find(':');
      const std::string sym = t.substr(0, colon);
      if (!parse_chord_symbol(sym, &c) || c.symbol != sym) fail(line, "bad chord '" + sym + "'");
      c.length = 0;
      if (colon != std::string::npos) {
        c.length = parse_duration_ticks(t.substr(colon + 1));
        if (c.length <= 0) fail(line, "bad chord duration '" + t.substr(colon + 1) + "'");
        given += c.length;
      } else {
        ++open;
      }
      out.push_back(c);
    }
    // Given durations may not overflow the bar. When every chord has one, they must fill the bar
    // exactly.
    if (given > bar || (open == 0 && given != bar))
      fail(line,
           "the chords of a bar add up to " + beats_text(given) + " beats, not " + beats_text(bar));
    if (open > 0) {
      const int share = (bar - given) / open;
      const int row = score_.speed();
      // The equal share must be whole grid rows and must split the rest of the bar with no
      // remainder. Three open chords in a 4/4 bar fail, for example.
      if (share % row != 0 || share * open != bar - given)
        fail(line, "chords that split the bar need durations here");
      for (ScoreChord& c : out)
        if (c.length == 0) c.length = share;
    }
    int pos = 0;
    for (ScoreChord& c : out) {
      c.start = pos;
      pos += c.length;
    }
    return out;
  }

  // Reads one word of a part's line in a section: NAME, NAME+N or NAME-N for transposition, each
  // optionally followed by *N for repeats. "verse+2*3" is block verse, up 2, played 3 times. A
  // plain "-" (with optional *N) returns an item with no block.
  SequenceItem sequence_item(int line, const std::string& w, const std::string& part_name) const {
    SequenceItem it;
    std::string s = w;
    const size_t star = s.find('*');
    if (star != std::string::npos) {
      it.repeat = integer(line, s.substr(star + 1), 1, 256, "repeat *N");
      s = s.substr(0, star);
    }
    if (s == "-") return it;
    // Block names cannot contain '+' or '-', so the first sign starts the transposition. A '+' is
    // skipped before the number is parsed, and a '-' is kept as the number's sign.
    const size_t sign = s.find_first_of("+-");
    if (sign != std::string::npos) {
      it.transpose =
          integer(line, s.substr(sign + (s[sign] == '+' ? 1 : 0)), -48, 48, "transposition");
      s = s.substr(0, sign);
    }
    name_check(line, s, "block name");
    const ScoreBlock* b = score_.block(s);
    if (!b) fail(line, "unknown block '" + s + "'");
    // An echo part's line names blocks of its source: what it echoes there.
    const ScorePart* owner = score_.part(part_name);
    const std::string& plays = owner->kind == PartKind::echo ? owner->source : part_name;
    if (b->part != plays)
      fail(line, "block '" + s + "' belongs to part '" + b->part + "', not '" + plays + "'");
    if (it.transpose != 0 && b->kind == BlockKind::drums)
      fail(line, "drum blocks cannot be transposed");
    it.block = s;
    it.bars = b->bars;
    return it;
  }

  // Reads `section NAME BARS`. Its indented lines are a single chords line, mix lines, or one line
  // per part listing that part's blocks in play order. A part's blocks, counting repeats, may fill
  // fewer bars than the section but never more.
  void read_section(const Statement& st) {
    const Line& l = st.head;
    need_words(l, 3, "section NAME BARS");
    ScoreSection s;
    s.name = l.words[1];
    s.line = l.number;
    name_check(l.number, s.name, "section name");
    unique(l.number, s.name, "section");
    s.bars = integer(l.number, l.words[2], 1, 512, "section bars");
    for (const Line& b : st.body) {
      const std::string& kw = b.words[0];
      if (kw == "chords") {
        if (!s.chord_bars.empty()) fail(b.number, "chords given twice in section '" + s.name + "'");
        // Wraps the single line as a statement so `collect_bars` can skip the "chords" word. Each
        // '|'-separated piece becomes one chord bar.
        Statement one{b, {}};
        std::vector<std::pair<int, std::vector<std::string>>> bars;
        collect_bars(one, 1, &bars);
        for (const auto& [n, toks] : bars) s.chord_bars.push_back(chord_bar(n, toks));
        if (s.chord_bars.empty()) fail(b.number, "no chords");
        s.chords_line = b.number;
      } else if (kw == "mix") {
        for (const auto& [k, v] : params(b, 1)) {
          if (!score_.part(k)) fail(b.number, "unknown part '" + k + "' in mix");
          // A part named again in a later mix line, or later on the same line, takes the later
          // level.
          s.mix[k] = integer(b.number, v, 0, 64, "mix level");
        }
      } else {
        const ScorePart* p = score_.part(kw);
        if (!p) fail(b.number, "unknown part or section line '" + kw + "'");
        for (const auto& [n, v] : s.lines) {
          if (n == kw) fail(b.number, "part '" + kw + "' named twice in section '" + s.name + "'");
        }
        std::vector<SequenceItem> seq;
        int bars = 0;
        for (size_t w = 1; w < b.words.size(); ++w) {
          seq.push_back(sequence_item(b.number, b.words[w], kw));
          // Each item counts its block's bars times its repeats toward the section length.
          bars += seq.back().bars * seq.back().repeat;
        }
        if (seq.empty())
          fail(b.number, "part '" + kw + "' has no blocks in section '" + s.name + "'");
        if (bars > s.bars)
          fail(b.number, "part '" + kw + "' has " + std::to_string(bars) + " bars in section '" +
                             s.name + "' of " + std::to_string(s.bars));
        s.lines.emplace_back(kw, seq);
        s.line_numbers.push_back(b.number);
      }
    }
    score_.sections.push_back(s);
  }

  // Reads one round-two statement. form may spread over indented lines, and its words are section
  // names in play order. loop is a form index, checked against the form's length in `finish`.
  void second(const Statement& st) {
    const Line& l = st.head;
    const std::string& kw = l.words[0];
    if (kw == "block")
      read_block(st);
    else if (kw == "section")
      read_section(st);
    else if (kw == "form") {
      if (!score_.form.empty()) fail(l.number, "'form' given twice");
      for (const Line* x : all_lines(st)) {
        // The word "form" is skipped on the head line only.
        for (size_t w = (x == &st.head ? 1 : 0); w < x->words.size(); ++w)
          score_.form.push_back(x->words[w]);
      }
      if (score_.form.empty()) fail(l.number, "empty form");
      score_.form_line = l.number;
    } else if (kw == "loop") {
      need_words(l, 2, "loop INDEX");
      if (!st.body.empty()) fail(st.body[0].number, "'loop' takes no indented lines");
      score_.loop = integer(l.number, l.words[1], 0, 1000, "loop");
    }
  }

  // Head first, then the body lines in order.
  static std::vector<const Line*> all_lines(const Statement& st) {
    std::vector<const Line*> out{&st.head};
    for (const Line& l : st.body) out.push_back(&l);
    return out;
  }

  // Cross checks that must wait until round one is complete, since parts may name instruments and
  // sources declared after them. Echo parts take their source's voice count.
  void finish() {
    for (const ScorePart& p : score_.parts) {
      if (p.kind == PartKind::melodic && !score_.inst(p.inst))
        fail(p.line, "unknown instrument '" + p.inst + "'");
      if (p.kind == PartKind::echo) {
        const ScorePart* src = score_.part(p.source);
        if (!src) fail(p.line, "unknown echo source '" + p.source + "'");
        if (src->kind != PartKind::melodic) fail(p.line, "an echo's source is a melodic part");
      }
    }
    for (ScorePart& p : score_.parts) {
      // Runs after the loop above has confirmed that every echo source exists, so the lookup is
      // not null here.
      if (p.kind == PartKind::echo) p.voices = score_.part(p.source)->voices;
    }
    if (score_.form.empty())
      fail(statements_.empty() ? 1 : statements_.back().head.number, "the score has no 'form'");
    for (const std::string& s : score_.form) {
      if (!score_.section(s)) fail(score_.form_line, "unknown section '" + s + "' in form");
    }
    // Form indices start at 0, so with a form of four sections loop may be 0..3.
    if (score_.loop >= int(score_.form.size()))
      fail(score_.form_line, "loop " + std::to_string(score_.loop) + " is past the form's end");
  }
};

}  // namespace

// Reads a lowercase letter, an optional '#' or 'b', and an octave digit, and returns octave × 12 +
// pitch class, or -1 on failure. "c4" gives 48 and "a4" gives 57. 'b' counts as a flat only in
// three-character names, so "b4" is the note b.
int parse_note_name(const std::string& s) {
  if (s.size() < 2 || s.size() > 3) return -1;
  static const int PCS[7] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
  const char letter = s[0];
  if (letter < 'a' || letter > 'g') return -1;
  int pc = PCS[letter - 'a'];
  size_t i = 1;
  if (s[i] == '#') {
    ++pc;
    ++i;
  } else if (s[i] == 'b' && s.size() == 3) {
    --pc;
    ++i;
  }
  if (i + 1 != s.size() || s[i] < '1' || s[i] > '8') return -1;
  // The limit of 12..107 keeps exactly c1..b8. "cb1" drops below to 11 and "b#8" rises to 108, so
  // both fail.
  const int n = (s[i] - '0') * 12 + pc;
  if (n < 12 || n > 107) return -1;
  return n;
}

// One or two digits giving 1, 2, 4, 8, 16 or 32, then an optional '.' (× 3/2) or 't' (× 2/3). The
// base is ticks-per-quarter × 4 / value, so "8." is 3/4 of a quarter and "4t" is 2/3 of one.
// Returns -1 on anything else.
int parse_duration_ticks(const std::string& s) {
  size_t j = 0;
  while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
  if (j == 0 || j > 2) return -1;
  const int value = std::stoi(s.substr(0, j));
  if (value != 1 && value != 2 && value != 4 && value != 8 && value != 16 && value != 32) return -1;
  int ticks = SCORE_TICKS_PER_QUARTER * 4 / value;
  if (j == s.size()) return ticks;
  if (j + 1 != s.size()) return -1;
  if (s[j] == '.') return ticks % 2 ? -1 : ticks * 3 / 2;
  if (s[j] == 't') return ticks * 2 / 3;
  return -1;
}

// Reads an uppercase root with an optional '#' or 'b' (wrapped so "Cb" is 11), then a suffix
// matched exactly against the table, then an optional /BASS. "Am7/G" has root 9, tones {0, 7, 9,
// 4} and bass 7. `out` is written only on success.
bool parse_chord_symbol(const std::string& s, ScoreChord* out) {
  if (s.empty() || s[0] < 'A' || s[0] > 'G') return false;
  static const int PCS[7] = {9, 11, 0, 2, 4, 5, 7};
  size_t i = 1;
  int root = PCS[s[0] - 'A'];
  if (i < s.size() && s[i] == '#') {
    ++root;
    ++i;
  } else if (i < s.size() && s[i] == 'b') {
    --root;
    ++i;
  }
  root = (root + 12) % 12;
  // Qualities as intervals in order of importance for voicing: third (or suspension),
  // seventh or sixth, root, ninth, fifth; a chord voiced in fewer notes drops from the end.
  struct Quality {
    const char* name;
    std::vector<int> tones;
  };
  // Tones are offsets from the root in the voicing order described above; the empty name is the
  // plain major triad. Matching is exact, so the table's order does not matter.
  static const std::vector<Quality> QUALITIES = {
      {"maj7", {4, 11, 0, 7}},  {"m7b5", {3, 10, 0, 6}}, {"7sus4", {5, 10, 0, 7}},
      {"add9", {4, 0, 2, 7}},   {"dim7", {3, 9, 0, 6}},  {"sus2", {2, 0, 7}},
      {"sus4", {5, 0, 7}},      {"dim", {3, 0, 6}},      {"aug", {4, 0, 8}},
      {"m9", {3, 10, 0, 2, 7}}, {"m6", {3, 9, 0, 7}},    {"m7", {3, 10, 0, 7}},
      {"9", {4, 10, 0, 2, 7}},  {"7", {4, 10, 0, 7}},    {"6", {4, 9, 0, 7}},
      {"m", {3, 0, 7}},         {"", {4, 0, 7}},
  };
  const size_t slash = s.find('/', i);
  const std::string quality =
      s.substr(i, slash == std::string::npos ? std::string::npos : slash - i);
  const Quality* q = nullptr;
  for (const Quality& cand : QUALITIES) {
    if (quality == cand.name) {
      q = &cand;
      break;
    }
  }
  if (!q) return false;
  ScoreChord c;
  c.symbol = s;
  c.root = root;
  for (int t : q->tones) c.tones.push_back((root + t) % 12);
  c.bass = root;
  if (slash != std::string::npos) {
    ScoreChord b;
    const std::string bass = s.substr(slash + 1);
    // The bass is read by this same function and may be at most two characters, like "E" or "Bb".
    // Only its root is kept.
    if (!parse_chord_symbol(bass, &b) || b.symbol != bass || bass.size() > 2) return false;
    c.bass = b.root;
  }
  *out = c;
  return true;
}

// Each call uses a new Reader, so no state carries over between scores.
Score read_score_text(const std::string& text, const std::string& file) {
  Reader r(text, file);
  return r.run();
}

Score read_score_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ScoreError(path + ":0: cannot open the score");
  std::ostringstream text;
  text << in.rdbuf();
  return read_score_text(text.str(), path);
}

}  // namespace tunegen
