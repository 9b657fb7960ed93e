// The checks a compiled score gets (warnings; errors under tunegen --check):
// - semitone rubs of 0.4 s or longer between any two sounding notes of melodic and echo
//   parts, unless both are tones of the chord sounding then and a major seventh or more
//   apart (a major seventh chord's own; a minor second or ninth always counts), and
//   between a note and the chord when the note is no chord tone;
// - stretches of more than 35 s in which the same parts play the same blocks.
#include <algorithm>
#include <cstdio>
#include <map>

#include "score_build.h"

namespace tunegen {

namespace {

constexpr double RUB_SECONDS = 0.4;
constexpr double PLATEAU_SECONDS = 35.0;

std::string note_name(int pitch) {
  static const char* NAMES[12] = {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"};
  return std::string(NAMES[pitch % 12]) + std::to_string(pitch / 12);
}

std::string fmt_seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f s", s);
  return buf;
}

struct Sounding {
  int start, end, pitch, line;
  size_t part;
};

}  // namespace

void check_rubs(const Score& score, const Timeline& tl, const std::vector<PartTrack>& tracks,
                std::vector<std::string>* out) {
  const double tick_s = tick_seconds(score);
  const int min_ticks = int(RUB_SECONDS / tick_s + 0.999);
  std::vector<Sounding> notes;
  for (size_t p = 0; p < tracks.size(); ++p) {
    for (const std::vector<Note>& voice : tracks[p].voices) {
      for (const Note& n : voice) {
        if (n.volume > 0 && n.end - n.start >= min_ticks)
          notes.push_back({n.start, n.end, n.pitch, n.line, p});
      }
    }
  }
  std::sort(notes.begin(), notes.end(), [](const Sounding& a, const Sounding& b) {
    return a.start != b.start ? a.start < b.start
                              : (a.part != b.part ? a.part < b.part : a.pitch < b.pitch);
  });
  auto report = [&](const std::string& what, int tick, int ticks, int line) {
    out->push_back(score.file + ":" + std::to_string(line) + ": semitone rub: " + what + " for " +
                   fmt_seconds(ticks * tick_s) + " at " + tl.where(score, tick) + " (" +
                   fmt_seconds(tick * tick_s) + ")");
  };
  for (size_t i = 0; i < notes.size(); ++i) {
    const Sounding& a = notes[i];
    for (size_t j = i + 1; j < notes.size() && notes[j].start < a.end; ++j) {
      const Sounding& b = notes[j];
      const int d = std::abs(a.pitch - b.pitch) % 12;
      if (d != 1 && d != 11) continue;
      // Tones of one chord may sound a major seventh apart (or more octaves), never a
      // minor second or ninth: those grind even inside the chord.
      const int distance = std::abs(a.pitch - b.pitch);
      const bool close = distance == 1 || distance == 13;
      const int from = b.start, to = std::min(a.end, b.end);
      // The stretch where not both are tones of the sounding chord.
      int run = 0, run_start = from, worst = 0, worst_start = from;
      for (int t = from; t < to; ++t) {
        const ScoreChord* c = tl.chord_at(t);
        const bool both = !close && c && chord_tone(a.pitch, *c) && chord_tone(b.pitch, *c);
        if (both) {
          run = 0;
          continue;
        }
        if (run == 0) run_start = t;
        if (++run > worst) {
          worst = run;
          worst_start = run_start;
        }
      }
      if (worst >= min_ticks) {
        report(score.parts[a.part].name + " " + note_name(a.pitch) + " against " +
                   score.parts[b.part].name + " " + note_name(b.pitch),
               worst_start, worst, std::max(a.line, b.line));
      }
    }
    for (const ChordSpan& s : tl.chords) {
      if (s.end <= a.start || s.start >= a.end) continue;
      const ScoreChord& c = *s.chord;
      if (!rubs_chord(a.pitch, c)) continue;
      const int from = std::max(a.start, s.start), to = std::min(a.end, s.end);
      if (to - from >= min_ticks)
        report(
            score.parts[a.part].name + " " + note_name(a.pitch) + " against the chord " + c.symbol,
            from, to - from, a.line);
    }
  }
}

void check_plateaus(const Score& score, const Timeline& tl, std::vector<std::string>* out) {
  // A bar's texture: which parts play which block (transposed how), with a level above 0.
  auto texture = [&](int bar) {
    const ScoreSection& s = score.sections[size_t(tl.bar_section[size_t(bar)])];
    std::vector<std::pair<size_t, std::pair<const ScoreBlock*, int>>> t;
    for (size_t p = 0; p < score.parts.size(); ++p) {
      const ScorePart& part = score.parts[p];
      size_t source = p;
      if (part.kind == PartKind::echo && !named_anywhere(score, part.name)) {
        for (size_t q = 0; q < score.parts.size(); ++q) {
          if (score.parts[q].name == part.source) source = q;
        }
      }
      const BarPlay& play = tl.plays[source][size_t(bar)];
      const auto level = s.mix.find(part.name);
      if (!play.block || part.vol == 0 || (level != s.mix.end() && level->second == 0)) continue;
      t.push_back({p, {play.block, play.transpose}});
    }
    return t;
  };
  const double bar_s = tl.bar_ticks * tick_seconds(score);
  int start = 0;
  for (int bar = 1; bar <= tl.bars(); ++bar) {
    if (bar < tl.bars() && texture(bar) == texture(start)) continue;
    const double seconds = (bar - start) * bar_s;
    if (seconds > PLATEAU_SECONDS) {
      const ScoreSection& s = score.sections[size_t(tl.bar_section[size_t(start)])];
      out->push_back(score.file + ":" + std::to_string(s.line) + ": the same texture for " +
                     fmt_seconds(seconds) + " (over 35 s) from " +
                     tl.where(score, start * tl.bar_ticks));
    }
    start = bar;
  }
}

}  // namespace tunegen
