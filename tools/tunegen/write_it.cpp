// Impulse Tracker module writer (.it, format version 2.14, instrument mode).
//
// File layout, all little-endian:
//   192-byte header "IMPM" (name, counts, flags, speed, tempo, 64 channel pans and volumes)
//   order list (one byte per order, 255 ends the song)
//   32-bit offsets of the instruments, then of the sample headers, then of the patterns
//   instruments (554 bytes: keyboard table, volume, panning and pitch envelopes)
//   sample headers (80 bytes, each pointing at its data)
//   patterns (8-byte header, then packed rows)
//   sample data (signed, 8-bit or 16-bit, uncompressed)
// Pattern rows are packed: for each channel with something in it, a channel byte (channel
// number + 1, bit 7 set when a mask byte follows), the mask (bit 0 note, 1 instrument,
// 2 volume, 3 effect follow; bits 4..7: the channel's last note, instrument, volume or
// effect again, with no bytes) and the fields the mask names; a zero byte ends the row.
// A channel byte without bit 7 reuses the channel's previous mask.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "bytes.h"
#include "writers.h"

namespace tunegen {
namespace {

constexpr size_t IT_HEADER_BYTES = 192;
constexpr size_t IT_INSTRUMENT_BYTES = 554;
constexpr size_t IT_SAMPLE_HEADER_BYTES = 80;
constexpr unsigned IT_VERSION = 0x0214;

// Effect letters as command numbers: A = 1 .. Z = 26.
constexpr unsigned letter(char c) { return unsigned(c - 'A' + 1); }

void effect_bytes(const Cell& cell, unsigned* command_out, unsigned* param_out) {
  unsigned p = unsigned(cell.param) & 0xFF;
  unsigned c = 0;
  switch (cell.fx) {
    case Fx::none: break;
    case Fx::arpeggio: c = letter('J'); break;
    case Fx::porta_up: c = letter('F'); break;
    case Fx::porta_down: c = letter('E'); break;
    case Fx::tone_porta: c = letter('G'); break;
    case Fx::vibrato: c = letter('H'); break;
    case Fx::vol_slide: c = letter('D'); break;
    case Fx::set_pan: c = letter('X'); break;
    case Fx::retrig:
      c = letter('Q');
      p &= 0x0F;
      break;
    case Fx::note_delay:
      c = letter('S');
      p = 0xD0 | (p & 0x0F);
      break;
    case Fx::note_cut:
      c = letter('S');
      p = 0xC0 | (p & 0x0F);
      break;
    case Fx::set_speed: c = letter('A'); break;
    case Fx::set_tempo: c = letter('T'); break;
    case Fx::jump: c = letter('B'); break;
    case Fx::pattern_break: c = letter('C'); break;
    case Fx::offset: c = letter('O'); break;
    case Fx::global_volume:
      c = letter('V');
      p = std::min(p, 128u);
      break;
    // Impulse Tracker keys off with a (delayed) note-off in the note column instead.
    case Fx::key_off: throw std::logic_error("IT has no key-off effect");
  }
  *command_out = c;
  *param_out = c ? p : 0;
}

// An envelope block: flags, point count, loop and sustain-loop points, 25 points of
// (value byte, 16-bit tick), one spare byte.
void put_envelope(ByteBuffer& out, const Envelope& env, bool is_filter) {
  unsigned flags = 0;
  if (!env.points.empty()) flags |= 1;
  if (env.loop_begin >= 0) flags |= 2;
  if (env.sustain >= 0) flags |= 4;
  if (is_filter && !env.points.empty()) flags |= 0x80;
  if (env.points.size() > 25) throw std::runtime_error("IT envelope with more than 25 points");
  out.u8(flags);
  out.u8(unsigned(env.points.size()));
  out.u8(unsigned(std::max(env.loop_begin, 0)));
  out.u8(unsigned(std::max(env.loop_end, 0)));
  out.u8(unsigned(std::max(env.sustain, 0)));
  out.u8(unsigned(std::max(env.sustain, 0)));
  for (size_t i = 0; i < 25; ++i) {
    if (i < env.points.size()) {
      out.u8(unsigned(env.points[i].value) & 0xFF);
      out.u16le(unsigned(env.points[i].tick));
    } else {
      out.zeros(3);
    }
  }
  out.u8(0);
}

void put_instrument(ByteBuffer& out, const Instrument& ins, int number) {
  out.text("IMPI", 4);
  out.text("", 12);  // DOS file name
  out.u8(0);
  out.u8(ins.nna_fade ? 3 : 0);  // new note action: 0 cut, 3 fade
  out.u8(0);                     // duplicate check type: off
  out.u8(0);                     // duplicate check action
  out.u16le(unsigned(std::clamp(ins.fadeout, 0, 256)));
  out.u8(0);   // pitch-pan separation
  out.u8(60);  // pitch-pan centre: C-5
  out.u8(unsigned(std::clamp(ins.global_volume * 2, 0, 128)));
  out.u8(ins.pan >= 0 ? unsigned(std::clamp(ins.pan, 0, 64)) : 0x80 | 32);
  out.u8(0);              // random volume variation
  out.u8(0);              // random pan variation
  out.u16le(IT_VERSION);  // tracker version that saved the instrument
  out.u8(1);              // number of samples
  out.u8(0);
  out.text(ins.name, 26);
  out.u8(ins.filter_cutoff >= 0 ? 0x80 | unsigned(ins.filter_cutoff & 0x7F) : 0);
  out.u8(ins.filter_resonance >= 0 ? 0x80 | unsigned(ins.filter_resonance & 0x7F) : 0);
  out.u8(0);                                     // MIDI channel
  out.u8(0);                                     // MIDI program
  out.u16le(0);                                  // MIDI bank
  for (unsigned note = 0; note < 120; ++note) {  // keyboard: every note plays this sample
    out.u8(note);
    out.u8(unsigned(number));
  }
  put_envelope(out, ins.vol_env, false);
  put_envelope(out, Envelope{}, false);  // panning envelope: off
  put_envelope(out, ins.pitch_env, ins.pitch_env_is_filter);
  out.zeros(4);
}

void put_sample_header(ByteBuffer& out, const Instrument& ins, uint32_t data_offset) {
  out.text("IMPS", 4);
  out.text("", 12);
  out.u8(0);
  out.u8(64);          // sample global volume
  unsigned flags = 1;  // sample present
  if (ins.sixteen_bit) flags |= 2;
  if (ins.loop) flags |= 0x10;
  out.u8(flags);
  out.u8(unsigned(std::clamp(ins.volume, 0, 64)));
  out.text(ins.name, 26);
  out.u8(1);  // conversion: signed samples
  out.u8(0);  // default pan: unused
  out.u32le(uint32_t(ins.data.size()));
  out.u32le(ins.loop ? ins.loop_begin : 0);
  out.u32le(ins.loop ? ins.loop_end : 0);
  out.u32le(uint32_t(std::lround(ins.rate_at_c5)));
  out.u32le(0);  // sustain loop: none
  out.u32le(0);
  out.u32le(data_offset);
  out.zeros(4);  // auto-vibrato: none
}

// What the packer remembers per channel within one pattern (-1: nothing yet).
struct ChannelMemory {
  int mask = -1;
  int note = -1;
  int instrument = -1;
  int volume = -1;
  int command = -1;
  int param = -1;
};

void put_pattern(ByteBuffer& out, const Pattern& pat) {
  size_t header_at = out.size();
  out.u16le(0);  // packed length, patched below
  out.u16le(unsigned(pat.rows));
  out.zeros(4);
  size_t data_at = out.size();
  std::vector<ChannelMemory> memory(size_t(pat.channels));
  for (int row = 0; row < pat.rows; ++row) {
    for (int ch = 0; ch < pat.channels; ++ch) {
      const Cell& cell = pat.at(row, ch);
      ChannelMemory& m = memory[size_t(ch)];
      unsigned command = 0, param = 0;
      effect_bytes(cell, &command, &param);
      const int note = cell.note == NOTE_OFF    ? 255
                       : cell.note == NOTE_CUT  ? 254
                       : cell.note == NOTE_NONE ? -1
                                                : std::clamp(cell.note, 0, 119);
      const int volume = cell.volume >= 0 ? std::clamp(cell.volume, 0, 64) : -1;
      unsigned mask = 0;
      if (note >= 0) mask |= (note == m.note) ? 0x10 : 0x01;
      if (cell.instrument > 0) mask |= (cell.instrument == m.instrument) ? 0x20 : 0x02;
      if (volume >= 0) mask |= (volume == m.volume) ? 0x40 : 0x04;
      if (command) mask |= (int(command) == m.command && int(param) == m.param) ? 0x80 : 0x08;
      if (!mask) continue;
      if (int(mask) == m.mask) {
        out.u8(unsigned(ch + 1));
      } else {
        out.u8(0x80 | unsigned(ch + 1));
        out.u8(mask);
        m.mask = int(mask);
      }
      if (mask & 0x01) {
        out.u8(unsigned(note));
        m.note = note;
      }
      if (mask & 0x02) {
        out.u8(unsigned(cell.instrument));
        m.instrument = cell.instrument;
      }
      if (mask & 0x04) {
        out.u8(unsigned(volume));
        m.volume = volume;
      }
      if (mask & 0x08) {
        out.u8(command);
        out.u8(param);
        m.command = int(command);
        m.param = int(param);
      }
    }
    out.u8(0);
  }
  out.patch_u16le(header_at, unsigned(out.size() - data_at));
}

}  // namespace

std::vector<uint8_t> write_it(const Song& song) {
  if (song.channels < 1 || song.channels > 64) throw std::runtime_error("IT: bad channel count");
  ByteBuffer out;
  const size_t order_count = song.orders.size() + 1;  // plus the end marker
  const size_t ins_count = song.instruments.size();
  const size_t pat_count = song.patterns.size();

  out.text("IMPM", 4);
  out.text(song.title, 26);
  out.u8(unsigned(song.rows_per_beat));  // pattern row highlights
  out.u8(unsigned(song.rows_per_bar));
  out.u16le(unsigned(order_count));
  out.u16le(unsigned(ins_count));
  out.u16le(unsigned(ins_count));  // one sample per instrument
  out.u16le(unsigned(pat_count));
  out.u16le(IT_VERSION);          // created with
  out.u16le(IT_VERSION);          // compatible with
  out.u16le(0x01 | 0x04 | 0x08);  // stereo, instruments, linear slides
  out.u16le(0);                   // no message
  out.u8(unsigned(song.global_volume));
  out.u8(unsigned(song.mix_volume));
  out.u8(unsigned(song.speed));
  out.u8(unsigned(song.tempo));
  out.u8(128);   // panning separation
  out.u8(0);     // pitch wheel depth
  out.u16le(0);  // message length
  out.u32le(0);  // message offset
  out.u32le(0);  // reserved
  for (int ch = 0; ch < 64; ++ch) {
    if (ch < song.channels) {
      int pan = ch < int(song.channel_pan.size()) ? song.channel_pan[size_t(ch)] : 32;
      out.u8(unsigned(std::clamp(pan, 0, 64)));
    } else {
      out.u8(0x80 | 32);  // channel off
    }
  }
  for (int ch = 0; ch < 64; ++ch) out.u8(64);
  if (out.size() != IT_HEADER_BYTES) throw std::logic_error("IT header size");

  for (int order : song.orders) out.u8(unsigned(order));
  out.u8(255);

  size_t pointers_at = out.size();
  out.zeros(4 * (2 * ins_count + pat_count));

  std::vector<uint32_t> ins_offsets, smp_offsets, pat_offsets;
  for (size_t i = 0; i < ins_count; ++i) {
    ins_offsets.push_back(uint32_t(out.size()));
    put_instrument(out, song.instruments[i], int(i + 1));
    if (out.size() - ins_offsets.back() != IT_INSTRUMENT_BYTES)
      throw std::logic_error("IT instrument size");
  }
  std::vector<size_t> sample_header_at;
  for (size_t i = 0; i < ins_count; ++i) {
    smp_offsets.push_back(uint32_t(out.size()));
    sample_header_at.push_back(out.size());
    put_sample_header(out, song.instruments[i], 0);
    if (out.size() - smp_offsets.back() != IT_SAMPLE_HEADER_BYTES)
      throw std::logic_error("IT sample header size");
  }
  for (const Pattern& pat : song.patterns) {
    pat_offsets.push_back(uint32_t(out.size()));
    put_pattern(out, pat);
  }
  for (size_t i = 0; i < ins_count; ++i) {
    const Instrument& ins = song.instruments[i];
    out.patch_u32le(sample_header_at[i] + 0x48, uint32_t(out.size()));
    for (int16_t v : ins.data) {
      if (ins.sixteen_bit)
        out.u16le(uint16_t(v));
      else
        out.u8(uint8_t(int8_t(v >> 8)));
    }
  }

  size_t at = pointers_at;
  for (uint32_t v : ins_offsets) {
    out.patch_u32le(at, v);
    at += 4;
  }
  for (uint32_t v : smp_offsets) {
    out.patch_u32le(at, v);
    at += 4;
  }
  for (uint32_t v : pat_offsets) {
    out.patch_u32le(at, v);
    at += 4;
  }
  return std::move(out.bytes());
}

PitchFit fit_pitch(double rate_at_c5, double reference_rate) {
  double semis = 12.0 * std::log2(rate_at_c5 / reference_rate);
  int whole = int(std::lround(semis));
  return PitchFit{whole, semis - whole};
}

std::vector<uint8_t> write_module(const Song& song) {
  switch (song.format) {
    case Format::it: return write_it(song);
    case Format::xm: return write_xm(song);
    case Format::mod: return write_mod(song);
  }
  return {};
}

}  // namespace tunegen
