// Written bars into notes, drum bars into hits. A written note sounds until its written
// length is over (half of it when staccato or cut); a following note on the same voice at
// that moment takes over without a key off, which keeps glides and legato lines joined.
// A tie lengthens whatever notes of the part end where the tie starts, also across bar
// lines and from one block into the next.
#include <algorithm>
#include <cmath>

#include "score_build.h"

namespace tunegen {

std::vector<std::string> kit_lanes(const Score& score) {
  std::vector<std::string> lanes;
  for (const ScoreDrum& d : score.drums) {
    if (std::find(lanes.begin(), lanes.end(), d.lane) == lanes.end()) lanes.push_back(d.lane);
  }
  return lanes;
}

namespace {

// Drum step characters as volumes at the drum's own vol 48.
int step_volume(char c) {
  switch (c) {
    case 'g': return 18;
    case 'o': return 34;
    case 'x': return 48;
    case 'X': return 62;
    case 'r': return 44;
    default: return -1;
  }
}

void drum_bar(const Score& score, int bar, const BarPlay& play, PartTrack* out) {
  const int rows = score.bar_rows();
  const int bar_start = bar * score.bar_ticks();
  for (const auto& [name, steps] : play.block->drum_rows) {
    int drum = 0;
    while (score.drums[size_t(drum)].name != name) ++drum;
    const ScoreDrum& d = score.drums[size_t(drum)];
    const size_t lane = size_t(std::find(out->lane_names.begin(), out->lane_names.end(), d.lane) -
                               out->lane_names.begin());
    for (int r = 0; r < rows; ++r) {
      const char c = steps[size_t(play.block_bar * rows + r)];
      const int v = step_volume(c);
      if (v < 0) continue;
      DrumHit h;
      h.tick = bar_start + r * score.speed();
      h.drum = drum;
      h.volume = std::clamp(int(std::lround(v * d.vol / 48.0)), 1, 64);
      h.roll = c == 'r';
      h.bar = bar;
      out->lanes[lane].push_back(h);
    }
  }
}

// A pitch after transposition and octave shift, kept in c1..b8 by whole octaves; a note
// that had to move is a warning (once per line).
int in_range(const Score& score, int pitch, int line, PartTrack* out) {
  if (pitch >= 12 && pitch <= 107) return pitch;
  const std::string w =
      score.file + ":" + std::to_string(line) + ": a note leaves c1..b8 (transposition or octave=)";
  if (std::find(out->warnings.begin(), out->warnings.end(), w) == out->warnings.end())
    out->warnings.push_back(w);
  while (pitch < 12) pitch += 12;
  while (pitch > 107) pitch -= 12;
  return pitch;
}

// Notes of any voice that end at `tick`, for a tie to lengthen.
void tie(PartTrack* out, int tick, int length) {
  for (std::vector<Note>& voice : out->voices) {
    if (!voice.empty() && voice.back().end == tick && !voice.back().cut) voice.back().end += length;
  }
}

void written_bar(const Score& score, int bar, const BarPlay& play, const ScoreInst& inst,
                 PartTrack* out) {
  const int bar_ticks = score.bar_ticks();
  const int from = play.block_bar * bar_ticks, to = from + bar_ticks;
  const int shift = bar * bar_ticks - from;
  for (const ScoreToken& t : play.block->tokens) {
    if (t.start < from || t.start >= to) continue;
    const int start = t.start + shift;
    if (t.kind == TokenKind::rest) continue;
    if (t.kind == TokenKind::tie) {
      tie(out, start, t.length);
      continue;
    }
    for (size_t v = 0; v < t.pitches.size(); ++v) {
      Note n;
      n.start = start;
      n.end = start + ((t.staccato || t.cut) ? std::max(t.length / 2, 1) : t.length);
      n.pitch = in_range(score, t.pitches[v] + play.transpose + 12 * inst.octave, t.line, out);
      n.volume = t.volume >= 0 ? t.volume : std::clamp(inst.vol + t.accent, 0, 64);
      n.exact = t.volume >= 0;
      n.glide = t.glide;
      n.vibrato = t.vibrato;
      n.grace = t.grace;
      n.cut = t.cut;
      n.line = t.line;
      n.bar = bar;
      out->voices[v].push_back(n);
    }
  }
}

}  // namespace

void play_part(const Score& score, const Timeline& tl, int part, PartTrack* out, int plays) {
  const ScorePart& p = score.parts[size_t(part)];
  if (plays < 0) plays = part;
  if (p.kind == PartKind::kit) {
    out->lane_names = kit_lanes(score);
    out->lanes.assign(out->lane_names.size(), {});
    for (int bar = 0; bar < tl.bars(); ++bar) {
      const BarPlay& play = tl.plays[size_t(plays)][size_t(bar)];
      if (play.block) drum_bar(score, bar, play, out);
    }
    return;
  }
  const ScoreInst& inst = *score.inst(p.inst);
  out->voices.assign(size_t(p.voices), {});
  std::vector<int> voicing;
  for (int bar = 0; bar < tl.bars(); ++bar) {
    const BarPlay& play = tl.plays[size_t(plays)][size_t(bar)];
    if (!play.block) continue;
    if (play.block->kind == BlockKind::written)
      written_bar(score, bar, play, inst, out);
    else
      generate_bar(score, tl, bar, play, inst.vol, out, &voicing);
  }
}

}  // namespace tunegen
