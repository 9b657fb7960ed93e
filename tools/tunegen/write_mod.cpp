// ProTracker module writer (.mod, "M.K.": 4 channels, 31 samples, 64-row patterns).
//
// File layout, big-endian:
//   20-byte title
//   31 sample records of 30 bytes: name, length in words, finetune (signed nibble, eighths
//     of a semitone), volume 0..64, loop start and loop length in words (length 1: no loop)
//   song length, restart byte (127), 128-byte order table, "M.K."
//   patterns: 64 rows x 4 channels x 4 bytes: sample number split over the high nibbles of
//     bytes 0 and 2, the 12-bit Amiga period, effect nibble and parameter
//   sample data, 8-bit signed
// A sample played at period 428 (C-2) runs at 8287 Hz on a PAL Amiga. The format has
// no per-sample rate, so each sample is fitted by a whole-semitone shift applied to its
// notes plus the nearest finetune; notes are then folded into the three octaves the period
// table covers.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "bytes.h"
#include "writers.h"

namespace tunegen {
namespace {

constexpr double MOD_C2_RATE = 7093789.2 / (2.0 * 428.0);
constexpr int MOD_LOWEST_NOTE = 48;  // C-1 in ProTracker terms, as a model note
constexpr int MOD_NOTE_COUNT = 36;

// Finetune-0 periods for C-1 .. B-3.
constexpr unsigned MOD_PERIODS[MOD_NOTE_COUNT] = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
    302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
};

// A cell's effect; a free effect slot carries the row's volume as set-volume (C), since the
// format has no volume column.
void effect_bytes(const Cell& cell, unsigned* type_out, unsigned* param_out) {
  if (protracker_effect(cell, type_out, param_out)) return;
  if (cell.volume >= 0) {  // Fx::none, or Fx::global_volume: no song volume in ProTracker
    *type_out = 0xC;
    *param_out = unsigned(std::clamp(cell.volume, 0, 64));
  }
}

}  // namespace

bool protracker_effect(const Cell& cell, unsigned* type_out, unsigned* param_out) {
  unsigned p = unsigned(cell.param) & 0xFF;
  unsigned t = 0;
  switch (cell.fx) {
    case Fx::none:
    case Fx::global_volume:
    case Fx::key_off:
      *type_out = 0;
      *param_out = 0;
      return false;
    case Fx::arpeggio: t = 0x0; break;
    case Fx::porta_up: t = 0x1; break;
    case Fx::porta_down: t = 0x2; break;
    case Fx::tone_porta: t = 0x3; break;
    case Fx::vibrato: t = 0x4; break;
    case Fx::vol_slide: t = 0xA; break;
    case Fx::set_pan: t = 0x8; break;
    case Fx::retrig:
      t = 0xE;
      p = 0x90 | (p & 0x0F);
      break;
    case Fx::note_delay:
      t = 0xE;
      p = 0xD0 | (p & 0x0F);
      break;
    case Fx::note_cut:
      t = 0xE;
      p = 0xC0 | (p & 0x0F);
      break;
    case Fx::set_speed:
      t = 0xF;
      p = std::clamp(p, 1u, 0x1Fu);
      break;
    case Fx::set_tempo:
      t = 0xF;
      p = std::max(p, 0x20u);
      break;
    case Fx::jump: t = 0xB; break;
    case Fx::pattern_break:
      t = 0xD;
      p = (p / 10) * 16 + p % 10;
      break;  // decimal digits
    case Fx::offset: t = 0x9; break;
  }
  *type_out = t;
  *param_out = p;
  return true;
}

std::vector<uint8_t> write_mod(const Song& song) {
  if (song.channels != 4) throw std::runtime_error("MOD: four channels only");
  if (song.instruments.size() > 31) throw std::runtime_error("MOD: more than 31 samples");
  if (song.patterns.size() > 64 || song.orders.size() > 128)
    throw std::runtime_error("MOD: too many patterns");
  ByteBuffer out;
  out.text(song.title, 20);

  std::vector<int> shifts;
  for (size_t i = 0; i < 31; ++i) {
    if (i >= song.instruments.size()) {
      out.zeros(22);
      out.u16be(0);
      out.u8(0);
      out.u8(0);
      out.u16be(0);
      out.u16be(1);
      continue;
    }
    const Instrument& ins = song.instruments[i];
    PitchFit fit = fit_pitch(ins.rate_at_c5, MOD_C2_RATE);
    int finetune = std::clamp(int(std::lround(fit.fraction * 8.0)), -8, 7);
    shifts.push_back(fit.semitones);
    if (ins.data.size() > 2 * 65535) throw std::runtime_error("MOD: sample too long");
    out.text(ins.name, 22);
    out.u16be(unsigned((ins.data.size() + 1) / 2));
    out.u8(unsigned(finetune) & 0x0F);
    out.u8(unsigned(std::clamp(ins.volume, 0, 64)));
    if (ins.loop) {
      unsigned begin_words = ins.loop_begin / 2;
      unsigned end_words = ins.loop_end / 2;
      out.u16be(begin_words);
      out.u16be(std::max(end_words - begin_words, 2u));
    } else {
      out.u16be(0);
      out.u16be(1);
    }
  }
  out.u8(unsigned(song.orders.size()));
  out.u8(127);
  for (size_t i = 0; i < 128; ++i) out.u8(i < song.orders.size() ? unsigned(song.orders[i]) : 0);
  out.text("M.K.", 4);

  for (const Pattern& pat : song.patterns) {
    if (pat.rows != 64 || pat.channels != 4) throw std::runtime_error("MOD: patterns are 64 x 4");
    for (int row = 0; row < 64; ++row) {
      for (int ch = 0; ch < 4; ++ch) {
        const Cell& cell = pat.at(row, ch);
        unsigned sample = unsigned(std::max(cell.instrument, 0));
        unsigned period = 0;
        if (cell.note >= 0) {
          // The instrument that plays the note: the one on this row, or the last
          // one named in this channel.
          int ins = cell.instrument;
          for (int r = row; ins <= 0 && r >= 0; --r) ins = pat.at(r, ch).instrument;
          int note = cell.note + (ins > 0 ? shifts[size_t(ins - 1)] : 0);
          while (note < MOD_LOWEST_NOTE) note += 12;
          while (note >= MOD_LOWEST_NOTE + MOD_NOTE_COUNT) note -= 12;
          period = MOD_PERIODS[note - MOD_LOWEST_NOTE];
        }
        unsigned type = 0, param = 0;
        Cell effective = cell;
        if (cell.note == NOTE_CUT || cell.note == NOTE_OFF) {
          effective.fx = Fx::none;
          effective.volume = 0;
        }
        effect_bytes(effective, &type, &param);
        out.u8((sample & 0xF0) | (period >> 8));
        out.u8(period & 0xFF);
        out.u8(((sample & 0x0F) << 4) | type);
        out.u8(param);
      }
    }
  }
  for (const Instrument& ins : song.instruments) {
    for (int16_t v : ins.data) out.u8(uint8_t(int8_t(v >> 8)));
    if (ins.data.size() % 2) out.u8(0);
  }
  return std::move(out.bytes());
}

}  // namespace tunegen
