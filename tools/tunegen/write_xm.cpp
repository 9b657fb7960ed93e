// FastTracker 2 extended module writer (.xm, version 1.04).
//
// File layout, all little-endian:
//   60-byte preamble "Extended Module: ", name, 0x1A, tracker name, version
//   header (276 bytes counted from its own size field): song length, restart order,
//     channels, patterns, instruments, flags (bit 0: linear frequency table), speed,
//     tempo, 256-byte order table
//   patterns: 9-byte header (size, packing type 0, rows, packed size), packed cells
//   instruments: 263-byte header (keymap, 12-point volume and panning envelopes, fadeout),
//     one 40-byte sample header, then the sample's data
// A packed cell starts with a byte whose bit 7 is set and whose bits 0..4 say which of
// note, instrument, volume column, effect type and effect parameter follow.
// Sample data is delta-coded: each value is stored as its difference from the previous one.
// Notes are numbered 1..96 with C-4 (49) playing a sample at 8363 Hz before its relative
// note and finetune; 97 is key off.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "bytes.h"
#include "writers.h"

namespace tunegen {
namespace {

constexpr double XM_C4_RATE = 8363.0;
constexpr int XM_NOTE_OFF = 97;
constexpr size_t XM_INSTRUMENT_HEADER_BYTES = 263;
constexpr size_t XM_SAMPLE_HEADER_BYTES = 40;

// A cell's effect: ProTracker's, global volume as G (0x10), whose range is 0..64, and the
// key off on a tick as K (0x14).
void effect_bytes(const Cell& cell, unsigned* type_out, unsigned* param_out) {
  if (protracker_effect(cell, type_out, param_out)) return;
  if (cell.fx == Fx::global_volume) {
    *type_out = 0x10;
    *param_out = std::min(unsigned(cell.param) & 0xFF, 128u) / 2;
  } else if (cell.fx == Fx::key_off) {
    *type_out = 0x14;
    *param_out = unsigned(cell.param) & 0xFF;
  }
}

void put_pattern(ByteBuffer& out, const Pattern& pat) {
  out.u32le(9);  // header size
  out.u8(0);     // packing type
  out.u16le(unsigned(pat.rows));
  size_t size_at = out.size();
  out.u16le(0);  // packed size, patched below
  size_t data_at = out.size();
  for (int row = 0; row < pat.rows; ++row) {
    for (int ch = 0; ch < pat.channels; ++ch) {
      const Cell& cell = pat.at(row, ch);
      unsigned note = 0;
      if (cell.note == NOTE_OFF || cell.note == NOTE_CUT)
        note = XM_NOTE_OFF;
      else if (cell.note >= 0)
        note = unsigned(std::clamp(cell.note - 11, 1, 96));
      unsigned type = 0, param = 0;
      effect_bytes(cell, &type, &param);
      unsigned mask = 0;
      if (note) mask |= 1;
      if (cell.instrument > 0) mask |= 2;
      if (cell.volume >= 0) mask |= 4;
      if (type) mask |= 8;
      if (param) mask |= 16;
      out.u8(0x80 | mask);
      if (mask & 1) out.u8(note);
      if (mask & 2) out.u8(unsigned(cell.instrument));
      if (mask & 4) out.u8(0x10 + unsigned(std::clamp(cell.volume, 0, 64)));
      if (mask & 8) out.u8(type);
      if (mask & 16) out.u8(param);
    }
  }
  out.patch_u16le(size_at, unsigned(out.size() - data_at));
}

void put_envelope_points(ByteBuffer& out, const Envelope& env) {
  if (env.points.size() > 12) throw std::runtime_error("XM envelope with more than 12 points");
  for (size_t i = 0; i < 12; ++i) {
    if (i < env.points.size()) {
      out.u16le(unsigned(env.points[i].tick));
      out.u16le(unsigned(std::clamp(env.points[i].value, 0, 64)));
    } else {
      out.u32le(0);
    }
  }
}

void put_instrument(ByteBuffer& out, const Instrument& ins) {
  size_t start = out.size();
  out.u32le(uint32_t(XM_INSTRUMENT_HEADER_BYTES));
  out.text(ins.name, 22);
  out.u8(0);     // type
  out.u16le(1);  // samples
  out.u32le(uint32_t(XM_SAMPLE_HEADER_BYTES));
  out.zeros(96);  // every note plays sample 0
  put_envelope_points(out, ins.vol_env);
  put_envelope_points(out, Envelope{});  // panning envelope: off
  const Envelope& env = ins.vol_env;
  out.u8(unsigned(env.points.size()));
  out.u8(0);
  out.u8(unsigned(std::max(env.sustain, 0)));
  out.u8(unsigned(std::max(env.loop_begin, 0)));
  out.u8(unsigned(std::max(env.loop_end, 0)));
  out.zeros(3);  // panning sustain and loop
  unsigned type = 0;
  if (!env.points.empty()) type |= 1;
  if (env.sustain >= 0) type |= 2;
  if (env.loop_begin >= 0) type |= 4;
  out.u8(type);
  out.u8(0);     // panning envelope type
  out.zeros(4);  // auto-vibrato: none
  out.u16le(unsigned(std::clamp(ins.fadeout * 32, 0, 0xFFF)));
  out.zeros(XM_INSTRUMENT_HEADER_BYTES - (out.size() - start));

  // Sample header. Lengths and loop points are in bytes.
  const uint32_t bytes_per_frame = ins.sixteen_bit ? 2 : 1;
  size_t sample_start = out.size();
  out.u32le(uint32_t(ins.data.size()) * bytes_per_frame);
  out.u32le(ins.loop ? ins.loop_begin * bytes_per_frame : 0);
  out.u32le(ins.loop ? (ins.loop_end - ins.loop_begin) * bytes_per_frame : 0);
  out.u8(unsigned(std::clamp(ins.volume, 0, 64)));
  PitchFit fit = fit_pitch(ins.rate_at_c5, XM_C4_RATE);
  int finetune = std::clamp(int(std::lround(fit.fraction * 128.0)), -128, 127);
  out.u8(unsigned(finetune) & 0xFF);
  out.u8((ins.loop ? 1u : 0u) | (ins.sixteen_bit ? 0x10u : 0u));
  out.u8(ins.pan >= 0 ? unsigned(std::clamp(ins.pan * 4, 0, 255)) : 128);
  out.u8(unsigned(std::clamp(fit.semitones, -96, 95)) & 0xFF);
  out.u8(0);
  out.text(ins.name, 22);
  if (out.size() - sample_start != XM_SAMPLE_HEADER_BYTES)
    throw std::logic_error("XM sample header size");

  if (ins.sixteen_bit) {
    uint16_t old = 0;
    for (int16_t v : ins.data) {
      out.u16le(uint16_t(uint16_t(v) - old));
      old = uint16_t(v);
    }
  } else {
    uint8_t old = 0;
    for (int16_t v : ins.data) {
      uint8_t b = uint8_t(int8_t(v >> 8));
      out.u8(uint8_t(b - old));
      old = b;
    }
  }
}

}  // namespace

std::vector<uint8_t> write_xm(const Song& song) {
  if (song.channels < 1 || song.channels > 32) throw std::runtime_error("XM: bad channel count");
  if (song.orders.size() > 256) throw std::runtime_error("XM: too many orders");
  ByteBuffer out;
  out.text("Extended Module: ", 17);
  out.text(song.title, 20, ' ');
  out.u8(0x1A);
  out.text("FastTracker v2.00", 20, ' ');
  out.u16le(0x0104);
  size_t header_at = out.size();
  out.u32le(276);
  out.u16le(unsigned(song.orders.size()));
  out.u16le(unsigned(song.restart_order));
  out.u16le(unsigned(song.channels));
  out.u16le(unsigned(song.patterns.size()));
  out.u16le(unsigned(song.instruments.size()));
  out.u16le(1);  // linear frequency table
  out.u16le(unsigned(song.speed));
  out.u16le(unsigned(song.tempo));
  for (size_t i = 0; i < 256; ++i) out.u8(i < song.orders.size() ? unsigned(song.orders[i]) : 0);
  if (out.size() - header_at != 276) throw std::logic_error("XM header size");
  for (const Pattern& pat : song.patterns) put_pattern(out, pat);
  for (const Instrument& ins : song.instruments) put_instrument(out, ins);
  return std::move(out.bytes());
}

}  // namespace tunegen
