// The score compiler's working model, shared by its stages (one file each):
//   score_timeline.cpp    the form laid out bar by bar: sections, chords, each part's blocks
//   score_parts.cpp       written blocks and drum bars into notes and hits
//   score_generators.cpp  chord voicing, arpeggio figures, echo copies that follow the chords
//   score_humanise.cpp    swing, lay-back, humanised and mixed volumes
//   score_checks.cpp      rubs, plateaus, length
//   score_compile.cpp     instruments, channels, cells, patterns, the loop
// Times are ticks from the start of the form (24 a quarter note).
#pragma once

#include <string>
#include <vector>

#include "score.h"

namespace tunegen {

// A chord as it sounds over a stretch of the form.
struct ChordSpan {
  int start = 0, end = 0;
  const ScoreChord* chord = nullptr;
};

// What a part plays in one bar of the form.
struct BarPlay {
  const ScoreBlock* block = nullptr;  // null: silent
  int block_bar = 0;                  // which bar of the block
  int transpose = 0;
};

struct Timeline {
  int bar_ticks = 0;
  std::vector<int> bar_section;  // per bar of the form: index into Score::sections
  std::vector<int> bar_in_section;
  std::vector<int> section_first_bar;  // per form entry
  std::vector<ChordSpan> chords;       // in order, covering the form
  // per part (Score::parts order), per bar
  std::vector<std::vector<BarPlay>> plays;
  int bars() const { return int(bar_section.size()); }
  int ticks() const { return bars() * bar_ticks; }
  // The chord sounding at a tick (null before the first or past the end).
  const ScoreChord* chord_at(int tick) const;
  // Where a tick is, for messages: "section verse bar 3 beat 2.5".
  std::string where(const Score& score, int tick) const;
};

Timeline lay_out(const Score& score);

// A tone of the chord (its slash bass included), and a note that is none but a semitone
// from one: what rubs against the chord.
bool chord_tone(int pitch, const ScoreChord& chord);
bool rubs_chord(int pitch, const ScoreChord& chord);

// A note of a melodic part on one of its voices (channels).
struct Note {
  int start = 0, end = 0;  // end: key off (or the next note on the voice)
  int pitch = 60;
  int volume = 48;     // as written, 0..64, before humanising and the mix
  bool exact = false;  // @NN: not humanised
  bool glide = false, vibrato = false, grace = false;
  bool cut = false;      // end with a note cut instead of a key off
  bool tied_in = false;  // continues a note from before its block (a tie at the block's start)
  int line = 0;
  int bar = 0;  // bar of the form where it starts
};

struct DrumHit {
  int tick = 0;
  int drum = 0;  // index into Score::drums
  int volume = 48;
  bool roll = false;
  int bar = 0;
};

// Everything one part plays over the form.
struct PartTrack {
  std::vector<std::vector<Note>> voices;    // melodic and echo parts: per voice, in time order
  std::vector<std::vector<DrumHit>> lanes;  // the kit: per lane
  std::vector<std::string> lane_names;
  std::vector<std::string> warnings;  // notes moved out of c1..b8 by octave= or transposition
};

// The kit's lanes in order of the drums' declaration.
std::vector<std::string> kit_lanes(const Score& score);

// A melodic or kit part's notes over the form, from its written, drum and generated bars;
// with `plays` >= 0, the bars that part (an echo naming its source's blocks) lists.
void play_part(const Score& score, const Timeline& tl, int part, PartTrack* out, int plays = -1);

// Whether a section names the part (an echo part named nowhere follows its source).
bool named_anywhere(const Score& score, const std::string& part);

// A generated bar (chords or arpeggio) of a melodic part: notes appended to `out`'s voices;
// `voicing` carries the part's last chord voicing from bar to bar.
void generate_bar(const Score& score, const Timeline& tl, int bar, const BarPlay& play, int volume,
                  PartTrack* out, std::vector<int>* voicing);

// The echo part's copies of its source's notes.
void echo_part(const Score& score, const Timeline& tl, int part, const PartTrack& source,
               PartTrack* out);

// The voicing of `chord` in `voices` notes inside low..high, led from `previous` (empty:
// the voicing nearest the range's middle) by the smallest total move.
std::vector<int> voice_chord(const ScoreChord& chord, int voices, int low, int high,
                             const std::vector<int>& previous);

// Swing and lay-back on one part's times; humanised volumes with the part's and the
// sections' levels (and the song level for ProTracker, which has no song volume).
void shift_times(const Score& score, int part, PartTrack* track);
void mix_volumes(const Score& score, const Timeline& tl, int part, bool mod_level, uint64_t seed,
                 PartTrack* track);

// The checks: warnings in `out`, "file: message".
void check_rubs(const Score& score, const Timeline& tl, const std::vector<PartTrack>& tracks,
                std::vector<std::string>* out);
void check_plateaus(const Score& score, const Timeline& tl, std::vector<std::string>* out);

inline double tick_seconds(const Score& score) { return 2.5 / score.tempo; }

}  // namespace tunegen
