// Playing as a player would: swing (the off-beat eighths late by a share of a row),
// lay-back (a part a few ticks behind), and volumes that lean on the bar's first beat and
// its other beats and spread by a seeded random amount, so that no two bars are struck
// alike. Then the mix: the part's level and the section's level for it, and for ProTracker,
// which has no song volume, the song level too.
#include <algorithm>
#include <cmath>

#include "rng.h"
#include "score_build.h"

namespace tunegen {

namespace {

int swung(const Score& score, int tick) {
  const int half = SCORE_TICKS_PER_QUARTER / 2;
  if (score.swing == 0 || tick % SCORE_TICKS_PER_QUARTER != half) return tick;
  return tick + int(std::lround(score.swing * score.speed() / 100.0));
}

// The lean of the metre: +2 on the bar's first beat, +1 on its other beats.
int lean(const Score& score, int tick) {
  const int unit_ticks = SCORE_TICKS_PER_QUARTER * 4 / score.unit;
  // Compound metres (6/8, 9/8, 12/8) lean on the dotted quarter, not on every eighth.
  const int beat = (score.unit == 8 && score.beats % 3 == 0) ? 3 * unit_ticks : unit_ticks;
  const int in_bar = tick % score.bar_ticks();
  if (in_bar == 0) return 2;
  return in_bar % beat == 0 ? 1 : 0;
}

int section_level(const Score& score, const Timeline& tl, const std::string& part, int tick) {
  const int bar = std::clamp(tick / tl.bar_ticks, 0, tl.bars() - 1);
  const ScoreSection& s = score.sections[size_t(tl.bar_section[size_t(bar)])];
  const auto it = s.mix.find(part);
  return it == s.mix.end() ? 64 : it->second;
}

}  // namespace

void shift_times(const Score& score, int part, PartTrack* track) {
  const int lay = score.parts[size_t(part)].lay;
  for (std::vector<Note>& voice : track->voices) {
    for (Note& n : voice) {
      n.start = swung(score, n.start) + lay;
      n.end = swung(score, n.end) + lay;
    }
  }
  for (std::vector<DrumHit>& lane : track->lanes) {
    for (DrumHit& h : lane) h.tick = swung(score, h.tick) + lay;
  }
}

void mix_volumes(const Score& score, const Timeline& tl, int part, bool mod_level, uint64_t seed,
                 PartTrack* track) {
  const ScorePart& p = score.parts[size_t(part)];
  Rng rng(seed * 0x9E3779B97F4A7C15ull + uint64_t(part) * 7919u + 1u);
  const double song = mod_level ? score.level / 128.0 : 1.0;
  auto mixed = [&](int volume, int tick, bool exact) {
    double v = volume;
    if (!exact) {
      v += lean(score, tick);
      if (p.human > 0) v += rng.range(-p.human, p.human);
      v = std::clamp(v, 1.0, 64.0);
    }
    v *= p.vol / 64.0 * section_level(score, tl, p.name, tick) / 64.0 * song;
    return std::clamp(int(std::lround(v)), 0, 64);
  };
  for (std::vector<Note>& voice : track->voices) {
    for (Note& n : voice) n.volume = mixed(n.volume, n.start, n.exact);
  }
  for (std::vector<DrumHit>& lane : track->lanes) {
    for (DrumHit& h : lane) h.volume = mixed(h.volume, h.tick, false);
  }
}

}  // namespace tunegen
