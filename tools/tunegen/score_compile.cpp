// The score compiler's last stages: instruments, channels, the notes into tracker cells,
// the loop, and the cut into patterns.
//
// Channels: each melodic part has one per voice, the kit one per lane, an echo part as many
// as its source. A note starts on the row its tick falls in, a note delay carrying the rest
// (swing, triplets, lay-back); it sounds until its end, where a key off (a note cut for `%`)
// stops it unless the next note of its voice starts there.
//
// Patterns: every section starts a pattern, and is cut into patterns of as many whole bars
// as fit in 64 rows (one bar where a bar is longer); patterns that come out the same are
// stored once, so a section that returns reuses its patterns. ProTracker patterns always
// have 64 rows: a shorter one ends with a pattern break.
#include "score_compile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>

#include "rng.h"
#include "score_build.h"
#include "score_sounds.h"
#include "tunegen.h"

namespace tunegen {

namespace {

constexpr int DEFAULT_GLIDE = 12;

constexpr int DEFAULT_VIB = 0x43;  // `~` on an instrument without vib=

// Impulse Tracker's mixing volume (0..128; the players' gain before the song volume). At
// 128 even a sparse tune reaches the disk's loudness with its `level` under 128; the
// older 48 left some 6-8 dB short.
constexpr int IT_MIX_VOLUME = 128;

struct Channel {
  size_t part = 0;
  size_t index = 0;  // voice or lane
  int pan = 32;
};

class Compiler {
 public:
  Compiler(const Score& score, const std::string& title)
      : sc_(score), fmt_(format_for_path(score.tune)) {
    song_.title = title;
    song_.format = fmt_;
    song_.speed = score.speed();
    song_.tempo = score.tempo;
    song_.rows_per_beat = score.grid;
    song_.rows_per_bar = score.bar_rows();
    song_.mix_volume = IT_MIX_VOLUME;
  }

  CompiledScore run() {
    CompiledScore out;
    out.warnings = sc_.warnings;
    tl_ = lay_out(sc_);
    make_instruments();
    plan_channels();
    make_tracks();
    for (const PartTrack& t : tracks_)
      out.warnings.insert(out.warnings.end(), t.warnings.begin(), t.warnings.end());
    check_rubs(sc_, tl_, tracks_, &out.warnings);
    check_plateaus(sc_, tl_, &out.warnings);
    total_rows_ = tl_.ticks() / song_.speed;
    cells_.assign(channels_.size(), std::vector<Cell>(size_t(total_rows_)));
    for (size_t ch = 0; ch < channels_.size(); ++ch) render(ch);
    if (fmt_ == Format::mod) carry_mod_volumes();
    close_loop();
    set_level();
    if (fmt_ == Format::xm) place_xm_pans();
    cut_patterns();
    out.seconds = total_rows_ * song_.speed * tick_seconds(sc_);
    if (out.seconds < SCORE_MIN_SECONDS || out.seconds > SCORE_MAX_SECONDS) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.1f s", out.seconds);
      out.warnings.push_back(sc_.file + ":" + std::to_string(sc_.form_line) +
                             ": one pass of the form lasts " + buf + ", not 100..160 s");
    }
    out.song = song_;
    return out;
  }

 private:
  const Score& sc_;
  Format fmt_;
  Song song_;
  Timeline tl_;
  std::map<std::string, int> inst_index_;  // inst name -> 1-based instrument
  std::vector<int> drum_index_;            // per drum -> 1-based instrument
  std::vector<Channel> channels_;
  std::vector<std::vector<size_t>> part_channels_;
  std::vector<PartTrack> tracks_;
  std::vector<std::vector<Cell>> cells_;
  int total_rows_ = 0;

  [[noreturn]] void fail(int line, const std::string& message) const {
    throw ScoreError(sc_.file + ":" + std::to_string(line) + ": " + message);
  }

  int ms_ticks(int ms) const { return int(std::lround(ms / 1000.0 / tick_seconds(sc_))); }

  int add(Instrument ins) {
    if (fmt_ == Format::mod) {
      // ProTracker has no envelopes: the sample itself must carry the sound's shape.
      ins.vol_env = Envelope{};
      ins.pitch_env = Envelope{};
      ins.sixteen_bit = false;
      ins.fadeout = 0;
    }
    if (fmt_ != Format::it) {
      ins.filter_cutoff = -1;
      ins.filter_resonance = -1;
      ins.pitch_env_is_filter = false;
    }
    song_.instruments.push_back(std::move(ins));
    return int(song_.instruments.size());
  }

  void make_instruments() {
    Rng rng(sc_.seed);
    for (const ScorePart& p : sc_.parts) {
      if (p.kind != PartKind::melodic || inst_index_.count(p.inst)) continue;
      const ScoreInst& in = *sc_.inst(p.inst);
      Instrument ins;
      try {
        ins = score_instrument(in, fmt_, rng);
      } catch (const std::invalid_argument& e) {
        fail(in.line, e.what());
      }
      ins.volume = in.vol;
      // The channel carries the part's place (an echo of the instrument sits elsewhere):
      // the instrument brings none of its own.
      ins.pan = -1;
      if (in.has_env) {
        // Attack to full, decay to the sustain level, held while the key is down,
        // released to silence; each step at least a tick so the points rise in time.
        const int a = std::max(in.attack_ms >= 0 ? ms_ticks(in.attack_ms) : 0, 1);
        const int d = std::max(in.decay_ms >= 0 ? ms_ticks(in.decay_ms) : 0, 1);
        const int r = std::max(in.release_ms >= 0 ? ms_ticks(in.release_ms) : ms_ticks(200), 1);
        const int level = in.sustain >= 0 ? in.sustain : 64;
        Envelope e;
        e.points = {{0, in.attack_ms > 0 ? 0 : 64}, {a, 64}, {a + d, level}, {a + d + r, 0}};
        e.sustain = 2;
        ins.vol_env = e;
      }
      if (in.cutoff >= 0) ins.filter_cutoff = in.cutoff;
      if (in.res >= 0) ins.filter_resonance = in.res;
      inst_index_[in.name] = add(ins);
    }
    const bool kit = std::any_of(sc_.parts.begin(), sc_.parts.end(),
                                 [](const ScorePart& p) { return p.kind == PartKind::kit; });
    for (const ScoreDrum& d : sc_.drums) {
      if (!kit) break;
      Instrument ins;
      try {
        ins = score_drum(d, fmt_, rng);
      } catch (const std::invalid_argument& e) {
        fail(d.line, e.what());
      }
      ins.volume = std::min(d.vol + 8, 64);
      ins.pan = d.pan;
      drum_index_.push_back(add(ins));
    }
  }

  void plan_channels() {
    part_channels_.assign(sc_.parts.size(), {});
    const std::vector<std::string> lanes = kit_lanes(sc_);
    for (size_t p = 0; p < sc_.parts.size(); ++p) {
      const ScorePart& part = sc_.parts[p];
      int pan = part.pan;
      size_t count = size_t(part.voices);
      if (part.kind == PartKind::melodic && pan < 0) pan = sc_.inst(part.inst)->pan;
      if (part.kind == PartKind::echo && pan < 0) {
        // An echo answers from the other side of its source.
        const ScorePart& src = *sc_.part(part.source);
        int src_pan = src.pan >= 0 ? src.pan : sc_.inst(src.inst)->pan;
        pan = 64 - (src_pan >= 0 ? src_pan : 32);
      }
      if (part.kind == PartKind::kit) count = lanes.size();
      for (size_t i = 0; i < count; ++i) {
        int ch_pan = pan >= 0 ? pan : 32;
        if (part.kind == PartKind::kit && part.pan < 0) {
          for (const ScoreDrum& d : sc_.drums) {
            if (d.lane == lanes[i] && d.pan >= 0) {
              ch_pan = d.pan;
              break;
            }
          }
        }
        part_channels_[p].push_back(channels_.size());
        channels_.push_back(Channel{p, i, ch_pan});
      }
    }
    const size_t limit = fmt_ == Format::mod ? 4 : fmt_ == Format::xm ? 32 : 64;
    if (channels_.size() > limit)
      fail(sc_.parts.empty() ? 1 : sc_.parts.back().line,
           "the parts need " + std::to_string(channels_.size()) + " channels; this format has " +
               std::to_string(limit));
    if (channels_.empty()) fail(1, "the score has no parts");
    song_.channels = fmt_ == Format::mod ? 4 : int(channels_.size());
    for (int ch = 0; ch < song_.channels; ++ch)
      song_.channel_pan.push_back(ch < int(channels_.size()) ? channels_[size_t(ch)].pan : 32);
  }

  void make_tracks() {
    tracks_.assign(sc_.parts.size(), PartTrack{});
    for (size_t p = 0; p < sc_.parts.size(); ++p) {
      if (sc_.parts[p].kind == PartKind::echo) continue;
      play_part(sc_, tl_, int(p), &tracks_[p]);
      mix_volumes(sc_, tl_, int(p), fmt_ == Format::mod, sc_.seed, &tracks_[p]);
      shift_times(sc_, int(p), &tracks_[p]);
    }
    for (size_t p = 0; p < sc_.parts.size(); ++p) {
      const ScorePart& part = sc_.parts[p];
      if (part.kind != PartKind::echo) continue;
      size_t src = 0;
      while (sc_.parts[src].name != part.source) ++src;
      if (named_anywhere(sc_, part.name)) {
        // Named in sections: it echoes the source's blocks its own lines list there,
        // played as the source plays them, and is silent elsewhere.
        PartTrack played;
        play_part(sc_, tl_, int(src), &played, int(p));
        mix_volumes(sc_, tl_, int(src), fmt_ == Format::mod, sc_.seed, &played);
        shift_times(sc_, int(src), &played);
        echo_part(sc_, tl_, int(p), played, &tracks_[p]);
      } else {
        echo_part(sc_, tl_, int(p), tracks_[src], &tracks_[p]);
      }
      for (std::vector<Note>& v : tracks_[p].voices) {
        for (Note& n : v) {
          n.volume = int(std::lround(n.volume * part.echo_percent / 100.0));
          n.exact = true;  // humanised once, in the source
        }
      }
      mix_volumes(sc_, tl_, int(p), false, sc_.seed, &tracks_[p]);
    }
  }

  // ----- cells ------------------------------------------------------------------------

  Cell& cell(size_t ch, int row) { return cells_[ch][size_t(row)]; }

  void put_delay(Cell& c, int delay) {
    if (delay > 0) {
      c.fx = Fx::note_delay;
      c.param = delay;
    }
  }

  // The end of a note: a key off, or a note cut; for ProTracker a cut (set volume 0, or
  // an EC effect inside the row), as it has no key off.
  void put_end(size_t ch, int tick, bool cut) {
    const int speed = song_.speed;
    const int row = std::min(tick / speed, total_rows_ - 1);
    const int delay = tick >= total_rows_ * speed ? speed - 1 : tick % speed;
    Cell& c = cell(ch, row);
    if (c.note != NOTE_NONE) return;
    c.fx = Fx::none;
    c.param = 0;
    if (fmt_ == Format::mod || (cut && delay > 0)) {
      if (delay > 0) {
        c.fx = Fx::note_cut;
        c.param = delay;
      } else {
        c.note = NOTE_CUT;
        c.volume = 0;
      }
      return;
    }
    if (fmt_ == Format::xm && !cut && delay > 0) {
      // FastTracker ignores a key-off note under a note delay (libopenmpt plays the
      // old note on until the channel's next note): the K effect keys off on the tick.
      c.fx = Fx::key_off;
      c.param = delay;
      return;
    }
    c.note = cut ? NOTE_CUT : NOTE_OFF;
    put_delay(c, delay);
  }

  void put_note(size_t ch, int tick, int pitch, int ins, int volume) {
    const int speed = song_.speed;
    const int row = tick / speed;
    if (row >= total_rows_) return;
    Cell& c = cell(ch, row);
    c.note = pitch;
    c.instrument = ins;
    c.volume = volume;
    c.fx = Fx::none;
    c.param = 0;
    put_delay(c, tick % speed);
  }

  void render(size_t ch) {
    const Channel& info = channels_[ch];
    const ScorePart& part = sc_.parts[info.part];
    const PartTrack& track = tracks_[info.part];
    if (part.kind == PartKind::kit) {
      for (const DrumHit& h : track.lanes[info.index]) {
        put_note(ch, h.tick, NOTE_MIDDLE_C, drum_index_[size_t(h.drum)], h.volume);
        Cell& c = cell(ch, std::min(h.tick / song_.speed, total_rows_ - 1));
        if (h.roll && c.fx == Fx::none) {
          c.fx = Fx::retrig;
          c.param = std::max(1, song_.speed / 2);
        }
      }
      return;
    }
    const ScorePart& sounding = part.kind == PartKind::echo ? *sc_.part(part.source) : part;
    const ScoreInst& inst = *sc_.inst(sounding.inst);
    const int ins = inst_index_.at(inst.name);
    const std::vector<Note>& notes = track.voices[info.index];
    // Ends first: a note that starts in the row where another ends takes the row.
    // An instrument that lets its old note ring on under the next (Impulse Tracker's
    // fading new-note action) would sound a step of a semitone, or an old note against
    // the chord the next one comes with, as a rub: there the old note is cut a tick
    // before the next one (not before a glide, which slides from it).
    const bool rings_on = song_.instruments[size_t(ins - 1)].nna_fade;
    const int ring_ticks =
        int(3.0 / tick_seconds(sc_));  // how long a ringing note is heard at most
    // The volume envelope's release after the key off; -1 for an envelope without a
    // sustain point, which ends `env_ticks` after the note starts.
    const Envelope& env = song_.instruments[size_t(ins - 1)].vol_env;
    const int env_ticks = env.points.empty() ? 0 : env.points.back().tick;
    const int release_ticks = env.points.empty() ? 0
                              : env.sustain >= 0 ? env_ticks - env.points[size_t(env.sustain)].tick
                                                 : -1;
    for (size_t i = 0; i < notes.size(); ++i) {
      const bool next_takes_over = i + 1 < notes.size() && notes[i + 1].start <= notes[i].end;
      if (!next_takes_over) put_end(ch, notes[i].end, notes[i].cut);
      if (!notes[i].cut) {
        // Sounding on past its end (a release, a struck note's ring) into a chord it
        // rubs before the next note comes: cut at the chord's change.
        int until = notes[i].end + release_ticks;
        if (rings_on)
          until = notes[i].end + ring_ticks;
        else if (release_ticks < 0)
          until = std::max(notes[i].end, notes[i].start + env_ticks);
        if (i + 1 < notes.size())
          until = rings_on ? notes[i + 1].start : std::min(until, notes[i + 1].start);
        for (const ChordSpan& span : tl_.chords) {
          if (span.start <= notes[i].end || span.start >= until) continue;
          if (rubs_chord(notes[i].pitch, *span.chord)) {
            put_end(ch, span.start, true);
            break;
          }
        }
      }
      if (i + 1 == notes.size()) continue;
      // (A struck note rings on past its key off too, until the next note sends it away.)
      const Note& next = notes[i + 1];
      if (!rings_on || next.glide || next.start <= notes[i].start + 1) continue;
      const int step = std::abs(next.pitch - notes[i].pitch);
      const ScoreChord* c = tl_.chord_at(next.start);
      if (step == 1 || step == 13 || (c && rubs_chord(notes[i].pitch, *c)))
        put_end(ch, next.start - 1, true);
    }
    const int speed = song_.speed;
    for (const Note& n : notes) {
      const bool grace = n.grace && n.end - n.start >= 2 * speed;
      put_note(ch, n.start, grace ? n.pitch - 1 : n.pitch, ins, n.volume);
      if (grace) put_note(ch, n.start + speed, n.pitch, ins, n.volume);
      Cell& c = cell(ch, std::min(n.start / speed, total_rows_ - 1));
      if (n.glide && c.fx == Fx::none) {
        c.fx = Fx::tone_porta;
        c.param = inst.glide > 0 ? inst.glide : DEFAULT_GLIDE;
      }
    }
    // Vibrato on held notes: from an eighth after the onset (a row after it for a short
    // note marked `~`) to the note's end, on rows with nothing else in them.
    for (const Note& n : notes) {
      const bool by_inst = inst.vib_speed > 0 && n.end - n.start >= SCORE_TICKS_PER_QUARTER;
      if (!by_inst && !n.vibrato) continue;
      const int param = inst.vib_speed > 0 ? (inst.vib_speed << 4) | inst.vib_depth : DEFAULT_VIB;
      int from = n.start + SCORE_TICKS_PER_QUARTER / 2;
      if (n.end - n.start < SCORE_TICKS_PER_QUARTER) from = (n.start / speed + 1) * speed;
      for (int row = (from + speed - 1) / speed; row * speed < n.end && row < total_rows_; ++row) {
        Cell& c = cell(ch, row);
        if (c.note != NOTE_NONE || c.fx != Fx::none) continue;
        c.fx = Fx::vibrato;
        c.param = param;
      }
    }
  }

  // ProTracker has no volume column: a row's volume goes into the effect slot (C), so a
  // note whose slot holds a note delay, a glide or a roll starts at its instrument's
  // default volume. Its own volume follows on the next row where that row is free (a
  // vibrato there gives way), so the note is off its level for one row at most.
  void carry_mod_volumes() {
    for (size_t ch = 0; ch < channels_.size(); ++ch) {
      for (int row = 0; row + 1 < total_rows_; ++row) {
        const Cell& c = cell(ch, row);
        if (c.note < 0 || c.fx == Fx::none || c.volume < 0) continue;
        if (c.instrument > 0 && song_.instruments[size_t(c.instrument - 1)].volume == c.volume)
          continue;
        Cell& next = cell(ch, row + 1);
        if (next.note != NOTE_NONE || next.volume >= 0 ||
            (next.fx != Fx::none && next.fx != Fx::vibrato))
          continue;
        next.fx = Fx::none;
        next.param = 0;
        next.volume = c.volume;
      }
    }
  }

  // ----- loop, level, pans, patterns -----------------------------------------------------

  // A part ties over the loop when the loop section opens with a tie for it.
  bool ties_over(size_t part) const {
    const int bar = tl_.section_first_bar[size_t(sc_.loop)];
    const BarPlay& play = tl_.plays[part][size_t(bar)];
    if (!play.block || play.block->kind != BlockKind::written) return false;
    for (const ScoreToken& t : play.block->tokens) {
      if (t.start == play.block_bar * tl_.bar_ticks) return t.kind == TokenKind::tie;
    }
    return false;
  }

  void close_loop() {
    const int last = total_rows_ - 1;
    const int end_tick = tl_.ticks();
    // Every voice still sounding at the end is keyed off on the last tick, unless it
    // ties over into the loop's first note.
    for (size_t ch = 0; ch < channels_.size(); ++ch) {
      const Channel& info = channels_[ch];
      const ScorePart& part = sc_.parts[info.part];
      if (part.kind == PartKind::kit) continue;
      const std::vector<Note>& notes = tracks_[info.part].voices[info.index];
      if (notes.empty() || notes.back().end < end_tick) continue;
      const bool follows = part.kind == PartKind::echo && !named_anywhere(sc_, part.name);
      const size_t owner = follows ? size_t(sc_.part(part.source) - sc_.parts.data()) : info.part;
      if (ties_over(owner)) continue;
      put_end(ch, end_tick, false);
    }
    // The jump back, on the last row, in a free effect slot.
    for (int ch = song_.channels - 1; ch >= 0; --ch) {
      Cell* c = size_t(ch) < cells_.size() ? &cell(size_t(ch), last) : nullptr;
      if (!c) continue;
      const bool mod_off = fmt_ == Format::mod && (c->note == NOTE_CUT || c->note == NOTE_OFF);
      if (c->fx == Fx::none && !mod_off) {
        c->fx = Fx::jump;
        jump_placed_ = true;
        break;
      }
    }
    if (!jump_placed_ && cells_.size() < size_t(song_.channels)) {
      cells_.resize(size_t(song_.channels), std::vector<Cell>(size_t(total_rows_)));
      cell(size_t(song_.channels - 1), last).fx = Fx::jump;
      jump_placed_ = true;
    }
    // Every slot taken: a key off delayed into the last row gives its delay up (it
    // comes a few ticks early) and carries the jump; ProTracker's delayed cut likewise.
    for (size_t ch = cells_.size(); ch-- > 0 && !jump_placed_;) {
      Cell& c = cell(ch, last);
      const bool delayed_off =
          (c.note == NOTE_OFF && c.fx == Fx::note_delay) || c.fx == Fx::key_off;
      const bool delayed_cut = c.note == NOTE_NONE && c.fx == Fx::note_cut;
      if (delayed_off || delayed_cut) {
        if (c.fx == Fx::key_off) c.note = NOTE_OFF;
        c.fx = Fx::jump;
        c.param = 0;
        jump_placed_ = true;
      }
    }
    if (!jump_placed_) fail(sc_.form_line, "no free effect slot on the last row for the jump back");
  }
  bool jump_placed_ = false;

  void set_level() {
    if (fmt_ == Format::it) song_.global_volume = sc_.level;
    if (fmt_ != Format::xm) return;
    // FastTracker has no song volume in its header: the first row sets it.
    for (size_t ch = cells_.size(); ch-- > 0;) {
      Cell& c = cell(ch, 0);
      if (c.fx == Fx::none) {
        c.fx = Fx::global_volume;
        c.param = sc_.level;
        return;
      }
    }
    // Every channel's first row holds an effect (a part that starts late, swung or laid
    // back): a channel of its own carries the song volume.
    if (song_.channels >= 32) fail(1, "no free effect slot on the first row for the song volume");
    ++song_.channels;
    song_.channel_pan.push_back(32);
    cells_.emplace_back(size_t(total_rows_));
    Cell& c = cells_.back()[0];
    c.fx = Fx::global_volume;
    c.param = sc_.level;
  }

  // FastTracker takes a note's pan from its instrument: where a channel's place differs
  // from the instrument's, the note sets it.
  void place_xm_pans() {
    // A melodic instrument takes the place of the first channel that plays it.
    for (size_t ch = 0; ch < channels_.size(); ++ch) {
      const ScorePart& part = sc_.parts[channels_[ch].part];
      if (part.kind == PartKind::kit) continue;
      const ScorePart& sounding = part.kind == PartKind::echo ? *sc_.part(part.source) : part;
      Instrument& ins = song_.instruments[size_t(inst_index_.at(sounding.inst) - 1)];
      if (ins.pan < 0) ins.pan = song_.channel_pan[ch];
    }
    for (Instrument& ins : song_.instruments) {
      if (ins.pan < 0) ins.pan = 32;
    }
    for (size_t ch = 0; ch < channels_.size(); ++ch) {
      // Drums keep their own places, also when they share a lane.
      if (sc_.parts[channels_[ch].part].kind == PartKind::kit) continue;
      const int pan = song_.channel_pan[ch];
      for (Cell& c : cells_[ch]) {
        if (c.note < 0 || c.instrument <= 0 || c.fx != Fx::none) continue;
        if (song_.instruments[size_t(c.instrument - 1)].pan == pan) continue;
        c.fx = Fx::set_pan;
        c.param = std::min(255, pan * 4);
      }
    }
  }

  static bool same(const Pattern& a, const Pattern& b) {
    if (a.rows != b.rows || a.channels != b.channels) return false;
    for (size_t i = 0; i < a.cells.size(); ++i) {
      const Cell& x = a.cells[i];
      const Cell& y = b.cells[i];
      if (x.note != y.note || x.instrument != y.instrument || x.volume != y.volume ||
          x.fx != y.fx || x.param != y.param)
        return false;
    }
    return true;
  }

  void cut_patterns() {
    const int bar_rows = sc_.bar_rows();
    const int max_rows = fmt_ == Format::mod ? 64 : fmt_ == Format::xm ? 256 : 200;
    if (bar_rows > max_rows)
      fail(1,
           "a bar of " + std::to_string(bar_rows) + " rows does not fit a pattern of this format");
    const int per_pattern = std::max(1, 64 / bar_rows);
    int loop_order = 0;
    std::vector<std::pair<int, int>> chunks;  // first row, rows
    for (size_t f = 0; f < sc_.form.size(); ++f) {
      if (int(f) == sc_.loop) loop_order = int(chunks.size());
      const int first = tl_.section_first_bar[f];
      const int bars =
          (f + 1 < sc_.form.size() ? tl_.section_first_bar[f + 1] : tl_.bars()) - first;
      for (int b = 0; b < bars; b += per_pattern)
        chunks.emplace_back((first + b) * bar_rows, std::min(per_pattern, bars - b) * bar_rows);
    }
    // The jump names the loop's order.
    for (size_t ch = 0; ch < cells_.size(); ++ch) {
      Cell& c = cell(ch, total_rows_ - 1);
      if (c.fx == Fx::jump) c.param = loop_order;
    }
    for (const auto& [start, rows] : chunks) {
      const int pattern_rows = fmt_ == Format::mod ? 64 : rows;
      Pattern p(pattern_rows, song_.channels);
      for (int r = 0; r < rows; ++r) {
        for (size_t ch = 0; ch < cells_.size(); ++ch) p.at(r, int(ch)) = cell(ch, start + r);
      }
      if (pattern_rows > rows && start + rows < total_rows_) {
        bool placed = false;
        for (int ch = song_.channels - 1; ch >= 0 && !placed; --ch) {
          Cell& c = p.at(rows - 1, ch);
          if (c.fx == Fx::none && c.note != NOTE_CUT && c.note != NOTE_OFF) {
            c.fx = Fx::pattern_break;
            c.param = 0;
            placed = true;
          }
        }
        if (!placed)
          fail(1, "no free effect slot for a pattern break at row " +
                      std::to_string(start + rows - 1));
      }
      int found = -1;
      for (size_t i = 0; i < song_.patterns.size(); ++i) {
        if (same(song_.patterns[i], p)) {
          found = int(i);
          break;
        }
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

CompiledScore compile_score(const Score& score, const std::string& title) {
  Compiler c(score, title);
  return c.run();
}

}  // namespace tunegen
