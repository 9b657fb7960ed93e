// The form laid out bar by bar: which section each bar belongs to, the chord sounding at
// each tick, and for every part the block bar it plays (a section's block sequence repeats
// from its start until the section is full).
#include <algorithm>
#include <sstream>

#include "score_build.h"

namespace tunegen {

// Binary search for the first span ending after `tick`; it relies on `chords` being in time order
// without overlaps, as lay_out appends them. It returns null in a gap or past the end. Example:
// spans [0,96) and [96,192) with tick 96 give lo = 1, and start 96 <= 96 picks the second chord.
const ScoreChord* Timeline::chord_at(int tick) const {
  size_t lo = 0, hi = chords.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (chords[mid].end <= tick)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < chords.size() && chords[lo].start <= tick) return chords[lo].chord;
  return nullptr;
}

std::string Timeline::where(const Score& score, int tick) const {
  // Ticks before the start or past the end are clamped into the first or last bar; past the end,
  // `in_bar` then runs beyond one bar.
  const int bar = std::min(std::max(tick, 0) / bar_ticks, bars() - 1);
  const int in_bar = tick - bar * bar_ticks;
  // Beats are counted in the score's `unit` notes, so an `in_bar` of one unit prints beat 2.
  const int unit_ticks = SCORE_TICKS_PER_QUARTER * 4 / score.unit;
  std::ostringstream o;
  o << "section " << score.sections[size_t(bar_section[size_t(bar)])].name << " bar "
    << bar_in_section[size_t(bar)] + 1 << " beat " << 1.0 + double(in_bar) / unit_ticks;
  return o.str();
}

bool chord_tone(int pitch, const ScoreChord& chord) {
  const int pc = pitch % 12;
  return std::find(chord.tones.begin(), chord.tones.end(), pc) != chord.tones.end() ||
         pc == chord.bass;
}

// A note rubs when it is no chord tone but lies a semitone below one (pitch + 1) or above one
// (pitch + 11 has the pitch class of pitch - 1).
bool rubs_chord(int pitch, const ScoreChord& chord) {
  return !chord_tone(pitch, chord) &&
         (chord_tone(pitch + 1, chord) || chord_tone(pitch + 11, chord));
}

bool named_anywhere(const Score& score, const std::string& part) {
  for (const ScoreSection& s : score.sections) {
    for (const auto& [name, items] : s.lines) {
      if (name == part) return true;
    }
  }
  return false;
}

Timeline lay_out(const Score& score) {
  Timeline tl;
  tl.bar_ticks = score.bar_ticks();
  for (const std::string& name : score.form) {
    int index = 0;
    while (score.sections[size_t(index)].name != name) ++index;
    const ScoreSection& s = score.sections[size_t(index)];
    tl.section_first_bar.push_back(tl.bars());
    for (int b = 0; b < s.bars; ++b) {
      const int bar_start = tl.bars() * tl.bar_ticks;
      tl.bar_section.push_back(index);
      tl.bar_in_section.push_back(b);
      if (s.chord_bars.empty()) continue;
      // Chord bars cycle when a section has fewer of them than bars: two chord bars over four bars
      // give A B A B.
      for (const ScoreChord& c : s.chord_bars[size_t(b) % s.chord_bars.size()]) {
        const int start = bar_start + c.start;
        // One chord held over a bar line is one span: chords strike at changes.
        if (!tl.chords.empty() && tl.chords.back().end == start &&
            tl.chords.back().chord->symbol == c.symbol) {
          tl.chords.back().end = start + c.length;
        } else {
          // The span points into `score`, so the timeline must not outlive it.
          tl.chords.push_back(ChordSpan{start, start + c.length, &c});
        }
      }
    }
  }
  // Every bar starts as an empty BarPlay, which stays for a part that has no line in the section.
  tl.plays.assign(score.parts.size(), std::vector<BarPlay>(size_t(tl.bars())));
  for (size_t p = 0; p < score.parts.size(); ++p) {
    for (size_t f = 0; f < score.form.size(); ++f) {
      const int first = tl.section_first_bar[f];
      const ScoreSection& s = score.sections[size_t(tl.bar_section[size_t(first)])];
      const std::vector<SequenceItem>* seq = nullptr;
      for (const auto& [part, items] : s.lines) {
        // Where a section names the part twice, the last line wins.
        if (part == score.parts[p].name) seq = &items;
      }
      if (!seq) continue;
      std::vector<BarPlay> bars;
      for (const SequenceItem& it : *seq) {
        for (int r = 0; r < it.repeat; ++r) {
          if (it.block.empty()) {
            for (int b = 0; b < it.bars; ++b) bars.push_back(BarPlay{});
            continue;
          }
          const ScoreBlock* block = score.block(it.block);
          for (int b = 0; b < block->bars; ++b) bars.push_back(BarPlay{block, b, it.transpose});
        }
      }
      // The section's block bars repeat from the start: three block bars over an eight-bar section
      // play 0 1 2 0 1 2 0 1.
      for (int b = 0; b < s.bars; ++b)
        tl.plays[p][size_t(first + b)] = bars[size_t(b) % bars.size()];
    }
  }
  return tl;
}

}  // namespace tunegen
