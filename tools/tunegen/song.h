// The song model that every tune is composed into and that the three format writers
// (Impulse Tracker, FastTracker 2, ProTracker) read.
//
// A song is what a tracker shows: instruments (one sample each, with envelopes), patterns
// of rows by channels, and an order list. It stays format-neutral: notes are absolute
// pitches in the Impulse Tracker numbering (0 = C-0, 60 = C-5, the C at 261.63 Hz), effects
// are named rather than lettered, and each writer maps them to its own file layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tunegen {

enum class Format { it, xm, mod };

// Pitch that note 60 (C-5) has on every instrument: the C at 261.63 Hz.
inline constexpr double MIDDLE_C_HZ = 261.6256;
inline constexpr int NOTE_MIDDLE_C = 60;

inline constexpr int NOTE_NONE = -1;  // empty note column
inline constexpr int NOTE_OFF = -2;   // key off: release the envelopes (sustain ends)
inline constexpr int NOTE_CUT = -3;   // silence the channel at once

// The effects the composer uses, by meaning. Parameters are in the Impulse Tracker /
// FastTracker sense for the effect (nibbles x and y where the effect takes two values).
enum class Fx : uint8_t {
  none,
  arpeggio,       // xy: cycle base, +x, +y semitones every tick
  porta_up,       // xx: pitch slide up
  porta_down,     // xx: pitch slide down
  tone_porta,     // xx: glide to the row's note at speed xx
  vibrato,        // xy: speed x, depth y
  vol_slide,      // x0 up by x per tick, 0y down by y per tick
  set_pan,        // xx: 0 = left .. 255 = right
  retrig,         // 0y: retrigger every y ticks
  note_delay,     // x: note starts on tick x of the row
  note_cut,       // x: note silenced on tick x of the row
  set_speed,      // xx: ticks per row
  set_tempo,      // xx: beats per minute (tracker tempo)
  jump,           // xx: continue at order xx
  pattern_break,  // xx: continue at row xx of the next order
  offset,         // xx: start the sample at xx * 256 frames
  global_volume,  // xx: song volume 0..128 (ProTracker has none: dropped there)
  key_off,        // xx: key off on tick xx of the row (FastTracker's K; the others have none)
};

struct Cell {
  int note = NOTE_NONE;  // 0..119, or one of NOTE_NONE, NOTE_OFF, NOTE_CUT
  int instrument = 0;    // 1-based; 0 = none
  int volume = -1;       // 0..64, or -1 = none
  Fx fx = Fx::none;
  int param = 0;  // 0..255
};

struct Pattern {
  int rows = 64;
  int channels = 0;
  std::vector<Cell> cells;  // rows * channels, row-major

  Pattern(int row_count, int channel_count)
      : rows(row_count),
        channels(channel_count),
        cells(size_t(row_count) * size_t(channel_count)) {}
  Cell& at(int row, int channel) { return cells[size_t(row) * size_t(channels) + size_t(channel)]; }
  const Cell& at(int row, int channel) const {
    return cells[size_t(row) * size_t(channels) + size_t(channel)];
  }
};

// One envelope point: position in ticks, value (volume 0..64, pitch -32..32 half-semitones,
// filter -32..32).
struct EnvPoint {
  int tick;
  int value;
};

struct Envelope {
  std::vector<EnvPoint> points;  // empty = envelope off
  int sustain = -1;              // point index held while the key is down; -1 = none
  int loop_begin = -1;           // loop point indices; -1 = no loop
  int loop_end = -1;
};

// An instrument with its single sample. The sample data is kept as 16-bit values; writers
// store it as 8 bits when `sixteen_bit` is false (the low byte is dropped).
struct Instrument {
  std::string name;
  std::vector<int16_t> data;
  bool sixteen_bit = false;
  bool loop = false;
  uint32_t loop_begin = 0;  // frames
  uint32_t loop_end = 0;    // frames, one past the last frame of the loop
  // Playback rate (frames per second) at which note 60 sounds at MIDDLE_C_HZ, or, for
  // unpitched sounds, the rate at which note 60 plays the sound as recorded.
  double rate_at_c5 = 16744.0;
  int volume = 64;         // default volume 0..64
  int pan = -1;            // default pan 0..64, -1 = channel's own
  int global_volume = 64;  // instrument level 0..64 (IT)
  Envelope vol_env;
  Envelope pitch_env;
  bool pitch_env_is_filter = false;  // IT: the pitch envelope drives the resonant filter
  int filter_cutoff = -1;            // IT: 0..127, -1 = off
  int filter_resonance = -1;         // IT: 0..127, -1 = off
  int fadeout = 0;                   // after key off, 0 = never; IT units (0..128)
  bool nna_fade = false;             // IT: a new note lets this one fade out instead of cutting it
};

struct Song {
  std::string title;
  Format format = Format::it;
  int channels = 8;
  int speed = 6;            // ticks per row
  int tempo = 125;          // tracker tempo (BPM at 4 rows per beat and speed 6)
  int global_volume = 128;  // 0..128
  int mix_volume = 48;      // IT mixing volume 0..128
  int rows_per_beat = 4;
  int rows_per_bar = 16;
  std::vector<int> channel_pan;  // 0..64 per channel
  std::vector<Instrument> instruments;
  std::vector<Pattern> patterns;
  std::vector<int> orders;
  int restart_order = 0;
};

}  // namespace tunegen
