// Hand-built RAR 2.0 compressed streams for the decoder's tests.
//
// The builder writes table blocks and symbols bit by bit; the tests say which symbols go in
// and what the decoder must make of them. Table blocks are written with the simplest code
// for the code-length symbols: all 19 get 5 bits, so each code-length symbol is its own
// number in 5 bits (canonical codes of equal length follow the symbol order). With the keep
// bit 0 a length symbol is the length itself.
//
// The format's length and distance tables are the tests' own (rar20_tables.h), independent
// of the library's, so that tests can pick codes and extra bits for a wanted length or
// distance without taking over a mistake of the library's.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive_builder.h"
#include "bit_writer.h"
#include "rar20_tables.h"
#include "rar_format.h"
#include "rarfile.h"

namespace rar20 {

// A code and its extra bits that give `value` for a (base, bits) pair table: value - offset
// must fall in [base, base + 2^bits).
struct CodeWithExtra {
  uint32_t code;
  uint32_t extra;
  unsigned extra_bits;
};

inline CodeWithExtra distance_code(uint32_t distance) {
  const uint32_t v = distance - 1;
  for (uint32_t c = 47;; --c) {
    if (kDistBase[c] <= v) return {c, v - kDistBase[c], kDistBits[c]};
  }
}

// Length code for a base length (before distance bonuses); `offset` is 3 for new matches,
// 2 for matches at a recent distance.
inline CodeWithExtra length_code(uint32_t length, uint32_t offset) {
  const uint32_t v = length - offset;
  for (uint32_t c = 27;; --c) {
    if (kLenBase[c] <= v) return {c, v - kLenBase[c], kLenBits[c]};
  }
}

// The bytes an LZ stream must give, written by appending and copying byte by byte (the plain
// rule, so that it also covers overlapping matches); places before the entry's start read
// as the cleared window's zeros.
struct Model {
  std::vector<unsigned char> out;
  void lit(unsigned char b) { out.push_back(b); }
  void copy(uint32_t length, uint32_t distance) {
    for (uint32_t i = 0; i < length; ++i)
      out.push_back(out.size() >= distance ? out[out.size() - distance] : 0);
  }
};

class StreamBuilder {
 public:
  BitWriter bits;
  std::vector<HuffCode> main, dist, recent_len;
  std::vector<HuffCode> audio[4];

  // Uniform codes: every symbol of an alphabet gets the same length, so its code is its
  // number (main 9 bits, distance 6, recent length 5, audio 9).
  static std::vector<uint8_t> uniform(uint32_t symbols, uint8_t length) {
    return std::vector<uint8_t>(symbols, length);
  }

  // Table blocks write zero lengths in runs (symbols 17 and 18) instead of one by one, so
  // that a table with few codes takes a few bytes rather than a few hundred.
  bool zero_runs = false;

  // Code lengths for an alphabet: 0 for every symbol but the listed ones.
  static std::vector<uint8_t> lengths_of(uint32_t symbols,
                                         const std::vector<std::pair<uint32_t, uint8_t>>& coded) {
    std::vector<uint8_t> lengths(symbols, 0);
    for (const auto& [symbol, length] : coded) lengths.at(symbol) = length;
    return lengths;
  }

  // An LZ table block with keep bit 0 and the given code lengths.
  StreamBuilder& lz_tables(const std::vector<uint8_t>& main_lengths = uniform(kMainSymbols, 9),
                           const std::vector<uint8_t>& dist_lengths = uniform(kDistSymbols, 6),
                           const std::vector<uint8_t>& recent_lengths = uniform(kRecentLenSymbols,
                                                                                5)) {
    bits.put(0, 1);  // LZ block
    bits.put(0, 1);  // keep bit 0: previous lengths cleared
    put_bitlen_header();
    std::vector<uint8_t> all(main_lengths);
    all.insert(all.end(), dist_lengths.begin(), dist_lengths.end());
    all.insert(all.end(), recent_lengths.begin(), recent_lengths.end());
    put_lengths(all);
    main = canonical_codes(main_lengths);
    dist = canonical_codes(dist_lengths);
    recent_len = canonical_codes(recent_lengths);
    return *this;
  }

  // An audio table block with keep bit 0; per_channel[c] holds channel c's 257 lengths.
  StreamBuilder& audio_tables(const std::vector<std::vector<uint8_t>>& per_channel) {
    bits.put(1, 1);  // audio block
    bits.put(0, 1);  // keep bit 0
    bits.put(static_cast<uint32_t>(per_channel.size() - 1), 2);
    put_bitlen_header();
    std::vector<uint8_t> all;
    for (size_t c = 0; c < per_channel.size(); ++c) {
      all.insert(all.end(), per_channel[c].begin(), per_channel[c].end());
      audio[c] = canonical_codes(per_channel[c]);
    }
    put_lengths(all);
    return *this;
  }
  StreamBuilder& audio_tables(uint32_t channels) {
    return audio_tables(std::vector<std::vector<uint8_t>>(channels, uniform(kAudioSymbols, 9)));
  }

  StreamBuilder& sym(const std::vector<HuffCode>& table, uint32_t symbol) {
    bits.put(table.at(symbol).code, table.at(symbol).length);
    return *this;
  }
  StreamBuilder& literal(uint8_t byte) { return sym(main, byte); }
  StreamBuilder& extra(uint32_t value, unsigned n) {
    bits.put(value, n);
    return *this;
  }
  // A new match (symbols 270..297): base length before bonuses, and distance.
  StreamBuilder& new_match(uint32_t base_length, uint32_t distance) {
    const CodeWithExtra l = length_code(base_length, 3);
    sym(main, 270 + l.code).extra(l.extra, l.extra_bits);
    const CodeWithExtra d = distance_code(distance);
    return sym(dist, d.code).extra(d.extra, d.extra_bits);
  }
  // A match at the n-th most recent distance (n = 1..4), base length before bonuses.
  StreamBuilder& recent_match(uint32_t n, uint32_t base_length) {
    const CodeWithExtra l = length_code(base_length, 2);
    return sym(main, 256 + n).sym(recent_len, l.code).extra(l.extra, l.extra_bits);
  }
  // A two-byte match at a short distance (symbols 261..268).
  StreamBuilder& short_match(uint32_t distance) {
    const uint32_t v = distance - 1;
    for (uint32_t c = kShortCodes - 1;; --c) {
      if (kShortBase[c] <= v) return sym(main, 261 + c).extra(v - kShortBase[c], kShortBits[c]);
    }
  }
  StreamBuilder& repeat_match() { return sym(main, 256); }
  StreamBuilder& lz_table_symbol() { return sym(main, 269); }
  // An audio byte's symbol (0..255) or the table-block symbol (256) of channel c.
  StreamBuilder& audio_symbol(uint32_t c, uint32_t symbol) { return sym(audio[c], symbol); }

  std::vector<unsigned char> finish() {
    bits.align();
    return bits.bytes();
  }

 private:
  void put_bitlen_header() {
    for (int i = 0; i < 19; ++i) bits.put(5, 4);  // every code-length symbol: 5 bits
  }
  // The flat length array with keep bit 0: each length as its own symbol, or with zero_runs
  // zeros in runs: symbol 18 and 7 bits for 11..138 of them, 17 and 3 bits for 3..10.
  void put_lengths(const std::vector<uint8_t>& all) {
    for (size_t i = 0; i < all.size();) {
      size_t run = 0;
      while (zero_runs && i + run < all.size() && all[i + run] == 0 && run < 138) ++run;
      if (run >= 11) {
        bits.put(18, 5);
        bits.put(static_cast<uint32_t>(run - 11), 7);
      } else if (run >= 3) {
        bits.put(17, 5);
        bits.put(static_cast<uint32_t>(run - 3), 3);
      } else {
        bits.put(all[i], 5);
        run = 1;
      }
      i += run;
    }
  }
};

// Wraps packed data into a one-entry (or more) archive and extracts through rar_extract.
struct Entry {
  Entry(std::string entry_name, std::vector<unsigned char> packed_bytes,
        std::vector<unsigned char> expected_bytes, uint16_t flags = 0)
      : name(std::move(entry_name)),
        packed(std::move(packed_bytes)),
        expected(std::move(expected_bytes)),
        extra_flags(flags) {}
  std::string name;
  std::vector<unsigned char> packed;
  std::vector<unsigned char> expected;    // the unpacked bytes (size and CRC come from it)
  uint16_t extra_flags = 0;               // FLAG_SOLID_ENTRY, FLAG_ENCRYPTED
  std::optional<uint32_t> unpacked_size;  // default: expected.size()
  std::optional<uint32_t> packed_size;    // default: packed.size() (a damaged header says other)
  uint8_t unpack_version = 20;
};

inline std::vector<unsigned char> archive_of(const std::vector<Entry>& entries, bool solid) {
  test_archive::Builder builder(solid ? FLAG_SOLID_ARCHIVE : 0);
  for (const Entry& e : entries) {
    test_archive::FileBlock block;
    block.name = e.name;
    block.packed = e.packed;
    block.packed_size = e.packed_size;
    block.unpacked_size = e.unpacked_size.value_or(static_cast<uint32_t>(e.expected.size()));
    block.data_crc = test_archive::crc32_of(e.expected.data(), e.expected.size());
    block.flags = static_cast<uint16_t>(FLAG_DATA_FOLLOWS | e.extra_flags);
    block.method = 0x33;
    block.unpack_version = e.unpack_version;
    builder.file(block);
  }
  builder.end_block();
  return builder.bytes();
}

struct Extracted {
  int result = 0;
  std::vector<unsigned char> bytes;
};

inline Extracted extract(std::vector<unsigned char>& image, const char* name,
                         const char* password = nullptr) {
  MemoryArchive archive{image.data(), static_cast<uint32_t>(image.size()), 0};
  unsigned char* data = nullptr;
  uint32_t size = 0;
  Extracted out;
  out.result = rar_extract(&data, &size, name, &archive, password);
  if (data) out.bytes.assign(data, data + size);
  std::free(data);
  return out;
}

}  // namespace rar20
