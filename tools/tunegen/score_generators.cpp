// The compiler's three generators, all over the chords the score writes:
// - chords: each chord voiced in the part's voices inside the block's range, led from the
//   previous voicing by the smallest total move, struck at chord changes or by a rhythm;
// - arpeggio: a figure of chord-tone indexes walked at a fixed note value, starting again
//   at every bar;
// - echo: the source's notes again some rows later, moved to the nearest chord tone where
//   they would rub a semitone against the chord sounding then, and cut at a chord change
//   that they would rub against.
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "score_build.h"

namespace tunegen {

namespace {

// Pitch classes a voicing of `voices` notes takes: the most important tones first, and
// doubled in that order (the root first) when there are more voices than tones.
std::vector<int> voicing_classes(const ScoreChord& c, int voices) {
  std::vector<int> pcs;
  for (int i = 0; i < voices && i < int(c.tones.size()); ++i) pcs.push_back(c.tones[size_t(i)]);
  std::vector<int> doubling = {c.root};
  for (int t : c.tones) {
    if (t != c.root) doubling.push_back(t);
  }
  for (size_t i = 0; int(pcs.size()) < voices; ++i) pcs.push_back(doubling[i % doubling.size()]);
  return pcs;
}

// Every assignment of the classes to distinct pitches in low..high, sorted ascending.
void voicings(const std::vector<int>& pcs, size_t i, int low, int high, std::vector<int>& cur,
              std::vector<std::vector<int>>* out) {
  if (i == pcs.size()) {
    std::vector<int> v = cur;
    std::sort(v.begin(), v.end());
    if (std::adjacent_find(v.begin(), v.end()) == v.end()) out->push_back(v);
    return;
  }
  for (int p = low + ((pcs[i] - low) % 12 + 12) % 12; p <= high; p += 12) {
    cur.push_back(p);
    voicings(pcs, i + 1, low, high, cur, out);
    cur.pop_back();
  }
}

}  // namespace

std::vector<int> voice_chord(const ScoreChord& chord, int voices, int low, int high,
                             const std::vector<int>& previous) {
  // The tones to voice: all of them, and each variant with one tone (not the third) given
  // up for another of the chord's tones, for ranges where every full voicing grinds.
  const std::vector<int> full = voicing_classes(chord, voices);
  std::vector<std::vector<int>> lists = {full};
  for (size_t k = 1; k < full.size(); ++k) {
    for (int t : chord.tones) {
      std::vector<int> l = full;
      l[k] = t;
      if (l != full && std::find(lists.begin(), lists.end(), l) == lists.end()) lists.push_back(l);
    }
  }
  const int middle = (low + high) / 2;
  long best_cost = LONG_MAX;
  std::vector<int> best;
  for (size_t li = 0; li < lists.size(); ++li) {
    std::vector<std::vector<int>> all;
    std::vector<int> cur;
    voicings(lists[li], 0, low, high, cur, &all);
    for (const std::vector<int>& v : all) {
      long cost = li == 0 ? 0 : 6;  // a tone given up
      if (previous.size() == v.size()) {
        for (size_t i = 0; i < v.size(); ++i) cost += std::abs(v[i] - previous[i]);
      } else {
        // The first voicing: close around the middle of the range.
        for (int p : v) cost += std::abs(p - middle);
        cost += v.back() - v.front();
      }
      // Voices a minor second or ninth apart grind (a major seventh chord's seventh
      // right under its root): only where nothing else fits.
      for (size_t i = 0; i < v.size(); ++i) {
        for (size_t j = i + 1; j < v.size(); ++j) {
          if (v[j] - v[i] == 1 || v[j] - v[i] == 13) cost += 100;
        }
      }
      // Ties go to the lower voicing, so the choice never depends on the search's order.
      if (cost < best_cost || (cost == best_cost && v < best)) {
        best_cost = cost;
        best = v;
      }
    }
  }
  if (!best.empty()) return best;
  // A range too narrow for so many voices: fewer tones, the least important dropped first.
  std::vector<int> classes = full;
  while (classes.size() > 1) {
    classes.pop_back();
    std::vector<std::vector<int>> all;
    std::vector<int> cur;
    voicings(classes, 0, low, high, cur, &all);
    if (!all.empty()) return all.front();
  }
  return {};
}

void generate_bar(const Score& score, const Timeline& tl, int bar, const BarPlay& play, int volume,
                  PartTrack* out, std::vector<int>* voicing) {
  const ScoreBlock& b = *play.block;
  const int bar_start = bar * tl.bar_ticks, bar_end = bar_start + tl.bar_ticks;
  const int voices = int(out->voices.size());
  auto strike = [&](int tick, int end, const ScoreChord& c) {
    std::vector<int> v = voice_chord(c, voices, b.low, b.high, *voicing);
    *voicing = v;
    for (size_t i = 0; i < v.size(); ++i) {
      Note n;
      n.start = tick;
      n.end = end;
      n.pitch = std::clamp(v[i] + play.transpose, 0, 119);
      n.volume = volume;
      n.line = b.line;
      n.bar = bar;
      out->voices[i].push_back(n);
    }
  };
  // Notes of this part struck on `c` that still sound at `tick`: they can be held on.
  auto holding = [&](int tick, const ScoreChord* c) {
    for (const std::vector<Note>& v : out->voices) {
      if (v.empty() || v.back().end != tick) return false;
      if (!c || tl.chord_at(v.back().start) != c) return false;
    }
    return true;
  };
  auto hold = [&](int until) {
    for (std::vector<Note>& v : out->voices) v.back().end = until;
  };
  if (b.kind == BlockKind::chords) {
    if (b.on_change) {
      for (const ChordSpan& s : tl.chords) {
        if (s.end <= bar_start || s.start >= bar_end) continue;
        const int from = std::max(s.start, bar_start), to = std::min(s.end, bar_end);
        if (holding(from, s.chord))
          hold(to);
        else
          strike(from, to, *s.chord);
      }
      return;
    }
    const int speed = score.speed();
    for (int r = 0; r < score.bar_rows(); ++r) {
      const int tick = bar_start + r * speed;
      const ScoreChord* c = tl.chord_at(tick);
      const char step = b.rhythm[size_t(r)];
      if (!c || step == '.') continue;
      // A hold across a chord change strikes the new chord: a held chord never rubs.
      if (step == '-' && holding(tick, c))
        hold(tick + speed);
      else if (step != '.')
        strike(tick, tick + speed, *c);
    }
    return;
  }
  // arpeggio
  int step = 0;
  for (int tick = bar_start; tick < bar_end; tick += b.rate_ticks, ++step) {
    const int k = b.figure[size_t(step) % b.figure.size()];
    const ScoreChord* c = tl.chord_at(tick);
    if (k == 0 || !c) continue;
    std::vector<int> tones;
    for (int p = b.low; p <= b.high; ++p) {
      if (std::find(c->tones.begin(), c->tones.end(), p % 12) != c->tones.end())
        tones.push_back(p);  // not a slash bass
    }
    if (tones.empty()) continue;
    int chord_end = tick + b.rate_ticks * voices;
    for (const ChordSpan& s : tl.chords) {
      if (s.start <= tick && tick < s.end) chord_end = std::min(chord_end, s.end);
    }
    Note n;
    n.start = tick;
    n.end = std::max(chord_end, tick + 1);
    n.pitch = std::clamp(tones[size_t(k - 1) % tones.size()] + play.transpose, 0, 119);
    n.volume = volume;
    n.line = b.line;
    n.bar = bar;
    // A step cuts its own voice's ringing note, and any other that it would grind against
    // (a semitone or a minor ninth away).
    for (size_t i = 0; i < out->voices.size(); ++i) {
      std::vector<Note>& other = out->voices[i];
      if (other.empty() || other.back().end <= n.start) continue;
      const int d = std::abs(other.back().pitch - n.pitch);
      if (int(i) == step % voices || d == 1 || d == 13) other.back().end = n.start;
    }
    out->voices[size_t(step % voices)].push_back(n);
  }
}

void echo_part(const Score& score, const Timeline& tl, int part, const PartTrack& source,
               PartTrack* out) {
  const ScorePart& p = score.parts[size_t(part)];
  const int delay = p.delay_rows * score.speed();
  out->voices.assign(source.voices.size(), {});
  for (size_t v = 0; v < source.voices.size(); ++v) {
    const std::vector<Note>& src = source.voices[v];
    for (size_t i = 0; i < src.size(); ++i) {
      Note n = src[i];
      n.start += delay;
      n.end += delay;
      n.glide = false;
      n.grace = false;
      // Never past the copy of the source's next note: echoes do not pile up.
      if (i + 1 < src.size()) n.end = std::min(n.end, src[i + 1].start + delay);
      if (n.start >= tl.ticks()) break;
      n.end = std::min(n.end, tl.ticks());
      if (p.follow_chords) {
        const ScoreChord* c = tl.chord_at(n.start);
        // A copy grinds where it rubs the chord, or sits a minor second or ninth from
        // a note the source plays at that moment (two tones of a major seventh chord).
        auto grinds = [&](int pitch) {
          if (rubs_chord(pitch, *c)) return true;
          for (const std::vector<Note>& voice : source.voices) {
            for (const Note& o : voice) {
              if (o.start > n.start) break;
              const int d = std::abs(o.pitch - pitch);
              if (o.end > n.start && (d == 1 || d == 13)) return true;
            }
          }
          return false;
        };
        if (c && grinds(n.pitch)) {
          // The nearest chord tone that does not; a tie between below and above
          // goes down.
          for (int d = 1; d <= 7; ++d) {
            if (chord_tone(n.pitch - d, *c) && !grinds(n.pitch - d)) {
              n.pitch -= d;
              break;
            }
            if (chord_tone(n.pitch + d, *c) && !grinds(n.pitch + d)) {
              n.pitch += d;
              break;
            }
          }
        }
        for (const ChordSpan& s : tl.chords) {
          if (s.start > n.start && s.start < n.end && rubs_chord(n.pitch, *s.chord)) {
            n.end = s.start;
            break;
          }
        }
      }
      out->voices[v].push_back(n);
    }
  }
}

}  // namespace tunegen
