// The structure-aware input of the fuzz targets: bytes read as a small program that builds an
// archive with the tests' stream builder, symbol by symbol, so that mutations change table
// blocks, runs of repeats, matches, audio blocks and header fields rather than bits inside a
// Huffman-coded stream (which byte mutation almost never turns into another valid stream).
//
// Program (every byte past the end reads as 0):
//   byte       bits 0..1 entries - 1; bit 2 solid archive; bit 3 give the password, bit 4 a
//              wrong one; bit 5 plain decoding loops; bits 6..7 the requested entry
//   per entry  a flags byte: bit 0 FLAG_SOLID_ENTRY; bit 1 encrypted; bits 2..3 packed size
//              (exact, cut by the next byte, cut to the next byte, longer by it); bits 4..5
//              unpacked size (the bytes the symbols give; less, more or exactly the next
//              byte times 7); bit 6 unpack version 21; then an op count and that many ops
//   op         a byte, its kind the value modulo 12, then its operands:
//                0 LZ table block, codes for a few symbols; 1 LZ table block, every code;
//                2 audio table block (channels, codes including the table-block symbol);
//                3 literal; 4 repeats of the last match, 1..256 (of a match of length 0
//                before any match); 5 new match; 6 match at a recent distance; 7 two-byte
//                match; 8 the LZ table-block symbol; 9 audio bytes; 10 the audio
//                table-block symbol; 11 raw bits (damage)
// Symbols without a code in the current table are left out. The expected bytes follow the
// symbols (an LZ model with the ring of recent distances, and the audio predictor); after a
// table-block symbol that no table block follows, or after raw bits, they are a guess, which
// only makes the entry fail its check.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "audio_predictor.h"
#include "cipher.h"
#include "fuzz_request.h"
#include "stream_builder.h"

namespace fuzz {

class ProgramReader {
 public:
  ProgramReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t u16() {
    const uint32_t low = byte();  // in this order: the operands of | are not sequenced
    return low | byte() << 8;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// What a chain of entries leaves to the next solid entry, as the generator follows it.
struct ChainModel {
  std::vector<unsigned char> out;  // every byte of the chain
  uint32_t ring[4] = {};
  uint32_t ring_next = 0;
  uint32_t rep_len = 0, rep_dist = 0;
  AudioChannel channels[4] = {};
  int32_t delta = 0;
  uint32_t cur_channel = 0, channel_count = 1;
  bool audio = false;

  void copy(uint32_t length, uint32_t distance) {
    rep_len = length;
    rep_dist = distance;
    ring[ring_next & 3] = distance;
    ring_next += 1;
    for (uint32_t i = 0; i < length; ++i) {
      const size_t at = out.size();
      out.push_back(distance != 0 && at >= distance ? out[at - distance] : 0);
    }
  }
};

inline uint32_t bonus(uint32_t distance, bool recent) {
  return (recent && distance >= 0x101) + (distance >= 0x2000) + (distance >= 0x40000);
}

inline bool has_code(const std::vector<HuffCode>& table, uint32_t symbol) {
  return symbol < table.size() && table[symbol].length != 0;
}

inline std::vector<uint8_t> some_codes(ProgramReader& p, uint32_t alphabet, uint32_t count,
                                       std::vector<uint32_t> always = {}) {
  std::vector<uint8_t> lengths(alphabet, 0);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t symbol = p.u16() % alphabet;
    lengths[symbol] = static_cast<uint8_t>(p.byte() % 15 + 1);
  }
  for (uint32_t s : always) lengths[s] = static_cast<uint8_t>(p.byte() % 4 + 1);
  return lengths;
}

// Builds one entry's packed data; adds its bytes to the chain model.
inline std::vector<unsigned char> build_stream(ProgramReader& p, ChainModel& m,
                                               rar20::StreamBuilder& s, bool solid_entry) {
  if (!solid_entry) {  // a new chain: the decoder's state is cleared, and its codes are unknown
    m = ChainModel{};
    s.main.clear();
    s.dist.clear();
    s.recent_len.clear();
    for (auto& a : s.audio) a.clear();
  }
  s.bits = BitWriter();
  s.zero_runs = true;
  const uint32_t ops = p.byte();
  for (uint32_t i = 0; i < ops; ++i) {
    const uint32_t op = p.byte() % 12;
    switch (op) {
      case 0: {
        const uint32_t n = p.byte() % 24 + 1;
        auto main = some_codes(p, rar20::kMainSymbols, n);
        auto dist = some_codes(p, rar20::kDistSymbols, p.byte() % 6);
        auto recent = some_codes(p, rar20::kRecentLenSymbols, p.byte() % 4);
        s.lz_tables(main, dist, recent);
        m.audio = false;
        break;
      }
      case 1:
        s.lz_tables();
        m.audio = false;
        break;
      case 2: {
        const uint32_t channels = p.byte() % 4 + 1;
        std::vector<std::vector<uint8_t>> per_channel;
        for (uint32_t c = 0; c < channels; ++c)
          per_channel.push_back(some_codes(p, rar20::kAudioSymbols, p.byte() % 12 + 1, {256}));
        s.audio_tables(per_channel);
        m.audio = true;
        m.channel_count = channels;
        if (m.cur_channel >= channels) m.cur_channel = 0;
        break;
      }
      case 3: {
        const uint32_t b = p.byte();
        if (!m.audio && has_code(s.main, b)) {
          s.literal(static_cast<uint8_t>(b));
          m.out.push_back(static_cast<unsigned char>(b));
        }
        break;
      }
      case 4: {
        const uint32_t n = p.byte() + 1;
        if (m.audio || !has_code(s.main, 256)) break;
        for (uint32_t k = 0; k < n; ++k) {
          s.repeat_match();
          m.copy(m.rep_len, m.rep_dist);
        }
        break;
      }
      case 5: {
        const uint32_t base = p.byte() % 256 + 3;
        const uint32_t low = p.u16();
        const uint32_t distance = (low | (p.byte() & 15) << 16) % WINDOW_BYTES + 1;
        const rar20::CodeWithExtra l = rar20::length_code(base, 3);
        const rar20::CodeWithExtra d = rar20::distance_code(distance);
        if (m.audio || !has_code(s.main, 270 + l.code) || !has_code(s.dist, d.code)) break;
        s.new_match(base, distance);
        m.copy(base + bonus(distance, false), distance);
        break;
      }
      case 6: {
        const uint32_t n = p.byte() % 4 + 1;
        const uint32_t base = p.byte() % 256 + 2;
        const rar20::CodeWithExtra l = rar20::length_code(base, 2);
        if (m.audio || !has_code(s.main, 256 + n) || !has_code(s.recent_len, l.code)) break;
        const uint32_t distance = m.ring[(m.ring_next - n) & 3];
        s.recent_match(n, base);
        m.copy(base + bonus(distance, true), distance);
        break;
      }
      case 7: {
        const uint32_t distance = p.byte() + 1;
        uint32_t c = SHORT_CODES - 1;
        while (SHORT_BASE[c] > distance - 1) --c;
        if (m.audio || !has_code(s.main, 261 + c)) break;
        s.short_match(distance);
        m.copy(2, distance);
        break;
      }
      case 8:
        if (!m.audio && has_code(s.main, 269)) s.lz_table_symbol();
        break;
      case 9: {
        const uint32_t n = p.byte() % 64 + 1;
        for (uint32_t k = 0; k < n && m.audio; ++k) {
          const uint32_t symbol = p.byte();
          if (!has_code(s.audio[m.cur_channel], symbol)) continue;
          s.audio_symbol(m.cur_channel, symbol);
          AudioChannel& ch = m.channels[m.cur_channel];
          const int32_t prediction = audio_predict_begin(ch, m.delta);
          m.out.push_back(static_cast<unsigned char>(
              audio_predict_end(ch, m.delta, prediction, static_cast<int32_t>(symbol))));
          m.cur_channel = (m.cur_channel + 1) % m.channel_count;
        }
        break;
      }
      case 10:
        if (m.audio && has_code(s.audio[m.cur_channel], 256)) s.audio_symbol(m.cur_channel, 256);
        break;
      default: {
        const uint32_t n = p.byte() % 32 + 1;
        const uint32_t low = p.u16();
        s.bits.put(low | p.u16() << 16, n);
        break;
      }
    }
  }
  return s.finish();
}

inline std::string entry_name(uint32_t index) {
  std::string name = "e";
  name += static_cast<char>('0' + index);
  return name;
}

// A request built from a program (see the top of this file).
inline Request build_request(const uint8_t* data, size_t size) {
  ProgramReader p(data, size);
  const uint32_t head = p.byte();
  const uint32_t entries = (head & 3) + 1;
  const bool solid = (head & 4) != 0;
  Request r;
  r.with_password = (head & 8) != 0;
  r.password = (head & 16) ? "wrong" : "pw";
  r.plain_loops = (head & 32) != 0;
  r.name = entry_name((head >> 6) % entries);

  crc32_build_table();
  ChainModel model;
  rar20::StreamBuilder builder;
  std::vector<rar20::Entry> list;
  for (uint32_t e = 0; e < entries; ++e) {
    const uint32_t flags = p.byte();
    const bool solid_entry = (flags & 1) != 0;
    const size_t before = solid_entry ? model.out.size() : 0;
    std::vector<unsigned char> packed = build_stream(p, model, builder, solid_entry);
    std::vector<unsigned char> bytes(model.out.begin() + static_cast<long>(before),
                                     model.out.end());
    uint16_t entry_flags = solid_entry ? FLAG_SOLID_ENTRY : 0;
    if (flags & 2) {
      entry_flags |= FLAG_ENCRYPTED;
      packed.resize((packed.size() + 15) / 16 * 16, 0);
      CipherState cipher;
      cipher_init(cipher, "pw");
      for (size_t i = 0; i < packed.size(); i += 16) cipher_encrypt(cipher, &packed[i]);
    }
    rar20::Entry entry(entry_name(e), packed, bytes, entry_flags);
    const uint32_t amount = p.byte();
    const auto packed_bytes = static_cast<uint32_t>(packed.size());
    switch ((flags >> 2) & 3) {
      case 1: entry.packed_size = packed_bytes - std::min(packed_bytes, amount); break;
      case 2: entry.packed_size = std::min(packed_bytes, amount); break;
      case 3: entry.packed_size = packed_bytes + amount; break;
      default: break;
    }
    const auto count = static_cast<uint32_t>(bytes.size());
    const uint32_t other = p.byte();
    switch ((flags >> 4) & 3) {
      case 1: entry.unpacked_size = count - std::min(count, other); break;
      case 2: entry.unpacked_size = count + other; break;
      case 3: entry.unpacked_size = other * 7; break;
      default: break;
    }
    if (flags & 64) entry.unpack_version = 21;
    list.push_back(std::move(entry));
  }
  r.image = rar20::archive_of(list, solid);
  return r;
}

}  // namespace fuzz
