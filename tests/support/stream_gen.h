// Random RAR 2.0 streams for the differential test: table blocks of every shape (LZ and
// audio, keep bit set or clear, 1 to 4 channels, code lengths written with changes, repeats
// and zero runs, complete, incomplete and deep codes), followed by symbols of every kind
// drawn from the codes just sent, with table blocks in between, a trailing table block after
// the last symbol, and stretches of random bits (damage).
//
// The generator follows what a decoder would make of its own output (the lengths of the last
// table block, the current codes, the ring of recent distances, the last match) so that it
// can emit valid symbols and count the bytes they give. After random bits that count is only
// a guess; it does not have to be right, since both decoders are run on the same bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bit_writer.h"
#include "rar20_tables.h"
#include "splitmix64.h"

namespace gen {

// SplitMix64, so that runs repeat on every platform, with the draws the streams need.
class Rng : public SplitMix64 {
 public:
  using SplitMix64::SplitMix64;
  // 0 .. n - 1 (n > 0).
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
  uint32_t range(uint32_t lo, uint32_t hi) { return lo + below(hi - lo + 1); }
  bool chance(uint32_t percent) { return below(100) < percent; }
};

// Code lengths of a random prefix code over `alphabet` symbols, at most 15 bits: a random
// subset of `used` symbols, split into halves at random points down to single symbols.
// skew (0..100) is the chance that a split takes off one symbol only, which gives long codes.
inline std::vector<uint8_t> random_code(Rng& rng, uint32_t alphabet, uint32_t used, uint32_t skew) {
  std::vector<uint32_t> order(alphabet);
  for (uint32_t i = 0; i < alphabet; ++i) order[i] = i;
  for (uint32_t i = alphabet; i > 1; --i) std::swap(order[i - 1], order[rng.below(i)]);
  order.resize(std::max<uint32_t>(1, std::min(used, alphabet)));
  std::vector<uint8_t> lengths(alphabet, 0);
  struct Span {
    uint32_t begin, end, depth;
  };
  std::vector<Span> work{{0, static_cast<uint32_t>(order.size()), 0}};
  while (!work.empty()) {
    const Span s = work.back();
    work.pop_back();
    const uint32_t n = s.end - s.begin;
    if (n == 1) {
      lengths[order[s.begin]] = static_cast<uint8_t>(std::max<uint32_t>(1, s.depth));
      continue;
    }
    const uint32_t cap = 1u << (14 - s.depth);  // each half must fit the remaining depth
    const uint32_t lo = n > cap ? n - cap : 1;
    const uint32_t hi = std::min(n - 1, cap);
    uint32_t k = rng.chance(skew) ? (rng.chance(50) ? lo : hi) : rng.range(lo, hi);
    if (!rng.chance(skew)) k = std::clamp((n + 1) / 2 + rng.below(3) - 1, lo, hi);
    work.push_back({s.begin, s.begin + k, s.depth + 1});
    work.push_back({s.begin + k, s.end, s.depth + 1});
  }
  return lengths;
}

class StreamGen {
 public:
  explicit StreamGen(Rng& rng) : rng_(rng) {}

  BitWriter bits;
  uint64_t produced = 0;    // bytes the symbols so far give (a guess after damage)
  bool full_codes = false;  // table blocks code every symbol (no empty, partial or noise codes)

  // The decoder state that a non-solid entry starts from, as far as the generator follows it.
  void reset_for_entry() {
    std::fill(prev_, prev_ + 1028, 0);
    for (uint32_t& d : ring_) d = 0;
    ring_next_ = 0;
    rep_len_ = 0;
    cur_channel_ = 0;
  }
  void new_entry_bits() {
    bits = BitWriter();
    produced = 0;
  }

  // A table block of a random shape (audio with the given chance).
  void table_block(uint32_t audio_percent) {
    const bool audio = rng_.chance(audio_percent);
    const bool keep = rng_.chance(40);
    const uint32_t channels = audio ? rng_.range(1, 4) : 0;
    bits.put(audio ? 1 : 0, 1);
    bits.put(keep ? 1 : 0, 1);
    if (!keep) std::fill(prev_, prev_ + 1028, 0);
    if (audio) {
      bits.put(channels - 1, 2);
      if (cur_channel_ >= channels) cur_channel_ = 0;
    }
    const uint32_t entries = audio ? channels * 257 : 374;

    // The code-length code: every symbol that the writer below may use gets a code, and
    // now and then a symbol it does not use gets none.
    std::vector<uint8_t> bitlen =
        random_code(rng_, 19, rng_.chance(80) ? 19 : rng_.range(14, 19), rng_.below(40));
    for (uint32_t s : {16u, 17u, 18u})
      if (bitlen[s] == 0) bitlen = random_code(rng_, 19, 19, 10);
    for (uint32_t s = 0; s < 16; ++s)
      if (bitlen[s] == 0) bitlen = random_code(rng_, 19, 19, 10);
    for (uint8_t l : bitlen) bits.put(l, 4);
    const std::vector<HuffCode> bitcode = canonical_codes(bitlen);

    // The wanted lengths.
    std::vector<uint8_t> target(entries, 0);
    auto fill = [&](uint32_t at, uint32_t alphabet) {
      const uint32_t pick = rng_.below(10);
      uint32_t used = alphabet;
      if (pick < 3)
        used = rng_.range(1, std::min<uint32_t>(alphabet, 12));
      else if (pick < 6)
        used = rng_.range(1, alphabet);
      if (full_codes) used = alphabet;
      std::vector<uint8_t> code =
          random_code(rng_, alphabet, used, pick == 9 ? 90 : rng_.below(30));
      if (full_codes) {
        // Full codes, for a block that has to carry data.
      } else if (rng_.chance(10)) {  // incomplete: drop a coded symbol
        for (uint32_t tries = 0; tries < 4; ++tries) {
          const uint32_t s = rng_.below(alphabet);
          if (code[s] != 0) {
            code[s] = 0;
            break;
          }
        }
      } else if (rng_.chance(8)) {  // far from complete: most coded symbols dropped
        const uint32_t keep_percent = rng_.range(5, 50);
        for (uint8_t& l : code)
          if (l != 0 && !rng_.chance(keep_percent)) l = 0;
      } else if (rng_.chance(8)) {
        // Every symbol at the shortest length that holds the alphabet: the code space past
        // the last symbol decodes to indices beyond the table.
        uint8_t bits_needed = 1;
        while ((1u << bits_needed) < alphabet) ++bits_needed;
        code.assign(alphabet, bits_needed);
      }
      if (!full_codes && rng_.chance(3)) code.assign(alphabet, 0);  // an empty table
      // The symbol that starts a table block keeps a code (unless no symbol has one), so that
      // the stream can go on after codes that cannot carry data: it takes over another's.
      const uint32_t switch_symbol = alphabet == 298 ? 269 : 256;
      if ((alphabet == 298 || alphabet == 257) && code[switch_symbol] == 0) {
        for (uint32_t k = 0; k < alphabet; ++k) {
          if (code[k] != 0) {
            code[switch_symbol] = code[k];
            code[k] = 0;
            break;
          }
        }
      }
      std::copy(code.begin(), code.end(), target.begin() + at);
    };
    if (audio) {
      for (uint32_t c = 0; c < channels; ++c) fill(257 * c, 257);
    } else {
      fill(0, 298);
      fill(298, 48);
      fill(346, 28);
    }
    if (!full_codes && rng_.chance(5)) {  // now and then a length array of pure noise
      for (uint8_t& l : target) l = static_cast<uint8_t>(rng_.below(16));
    }

    uint32_t i = 0;
    auto sym = [&](uint32_t s) { bits.put(bitcode[s].code, bitcode[s].length); };
    while (i < entries) {
      uint32_t zeros = 0;
      while (i + zeros < entries && target[i + zeros] == 0) ++zeros;
      uint32_t same = 0;
      while (i > 0 && i + same < entries && target[i + same] == target[i - 1]) ++same;
      const bool at_end = i + zeros == entries;
      if (zeros >= 11 && rng_.chance(80)) {
        uint32_t n = std::min<uint32_t>(zeros, 138);
        if (at_end && rng_.chance(30)) n = 138;  // runs past the end are cut off
        n = std::max<uint32_t>(11, n - (rng_.chance(30) ? rng_.below(n - 10) : 0));
        sym(18);
        bits.put(n - 11, 7);
        i += n;
      } else if (zeros >= 3 && rng_.chance(70)) {
        uint32_t n = std::min<uint32_t>(zeros, 10);
        if (at_end && rng_.chance(30)) n = 10;
        n = std::max<uint32_t>(3, n - rng_.below(n - 2));
        sym(17);
        bits.put(n - 3, 3);
        i += n;
      } else if (same >= 3 && rng_.chance(70)) {
        uint32_t n = std::min<uint32_t>(same, 6);
        if (i + same == entries && rng_.chance(30)) n = 6;
        n = std::max<uint32_t>(3, n - rng_.below(n - 2));
        sym(16);
        bits.put(n - 3, 2);
        i += n;
      } else if (i == 0 && rng_.chance(5)) {
        // A repeat at entry 0: repeats a length of 0.
        const uint32_t n = rng_.range(3, 6);
        sym(16);
        bits.put(n - 3, 2);
        for (uint32_t k = 0; k < n && k < entries; ++k) target[k] = 0;
        i += n;
      } else {
        sym((target[i] - prev_[i]) & 15);
        ++i;
      }
    }
    std::fill(prev_, prev_ + 1028, 0);
    std::copy(target.begin(), target.end(), prev_);

    audio_ = audio;
    if (audio) {
      channels_ = channels;
      for (uint32_t c = 0; c < channels; ++c)
        audio_codes_[c] =
            canonical_codes({target.begin() + 257 * c, target.begin() + 257 * (c + 1)});
    } else {
      main_ = canonical_codes({target.begin(), target.begin() + 298});
      dist_ = canonical_codes({target.begin() + 298, target.begin() + 346});
      recent_ = canonical_codes({target.begin() + 346, target.begin() + 374});
    }
  }

  // Symbols of the current mode until about `bytes` bytes are produced, with table blocks of
  // either mode in between (switch_percent per symbol, in tenths of a percent).
  void symbols(uint64_t bytes, uint32_t switch_permille, uint32_t audio_percent) {
    const uint64_t goal = produced + bytes;
    while (produced < goal) {
      if (rng_.below(1000) < switch_permille && switch_symbol()) {
        table_block(audio_percent);
        continue;
      }
      if (audio_ ? audio_symbol() : lz_symbol()) continue;
      // The current codes cannot give a symbol of data: a table block with full codes.
      if (!switch_symbol()) return;
      const bool was_full = full_codes;
      full_codes = true;
      table_block(audio_percent);
      full_codes = was_full;
    }
  }

  // The symbol that starts a table block in the current mode; false when it has no code.
  bool switch_symbol() {
    if (audio_) return put(audio_codes_[cur_channel_], 256);
    return put(main_, 269);
  }

  void random_bits(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) bits.put(rng_.below(2), 1);
  }

  bool audio_mode() const { return audio_; }

 private:
  bool put(const std::vector<HuffCode>& code, uint32_t symbol) {
    if (symbol >= code.size() || code[symbol].length == 0) return false;
    bits.put(code[symbol].code, code[symbol].length);
    return true;
  }
  // A coded symbol of the table in [lo, hi], preferring `want`; false when none is coded.
  bool pick(const std::vector<HuffCode>& code, uint32_t lo, uint32_t hi, uint32_t& out) {
    if (code.empty()) return false;
    const uint32_t want = rng_.range(lo, hi);
    for (uint32_t k = 0; k <= hi - lo; ++k) {
      const uint32_t s = lo + (want - lo + k) % (hi - lo + 1);
      if (code[s].length != 0) {
        out = s;
        return true;
      }
    }
    return false;
  }

  void remember(uint32_t length, uint32_t distance) {
    rep_len_ = length;
    ring_[ring_next_ % 4] = distance;
    ring_next_ += 1;
    produced += length;
  }

  bool audio_symbol() {
    uint32_t s;
    if (!pick(audio_codes_[cur_channel_], 0, 255, s)) return false;
    put(audio_codes_[cur_channel_], s);
    produced += 1;
    cur_channel_ = (cur_channel_ + 1) % channels_;
    return true;
  }

  bool lz_symbol() {
    // A kind of symbol that the current codes can give in full, by weight.
    uint32_t s = 0, unused;
    const bool has_dist = pick(dist_, 0, 47, unused), has_recent = pick(recent_, 0, 27, unused);
    struct Kind {
      uint32_t lo, hi, weight;
      bool usable;
    };
    const Kind kinds[] = {{0, 255, 40, true},
                          {270, 297, 30, has_dist},
                          {261, 268, 10, true},
                          {257, 260, 12, has_recent},
                          {256, 256, 8, true}};
    uint32_t total = 0;
    bool usable[5];
    for (int k = 0; k < 5; ++k) {
      usable[k] = kinds[k].usable && pick(main_, kinds[k].lo, kinds[k].hi, unused);
      if (usable[k]) total += kinds[k].weight;
    }
    if (total == 0) return false;
    uint32_t roll = rng_.below(total);
    for (int k = 0; k < 5; ++k) {
      if (!usable[k]) continue;
      if (roll < kinds[k].weight) {
        pick(main_, kinds[k].lo, kinds[k].hi, s);
        break;
      }
      roll -= kinds[k].weight;
    }
    put(main_, s);
    if (s < 256) {
      produced += 1;
    } else if (s == 256) {
      remember(rep_len_, ring_[(ring_next_ + 3) % 4]);
    } else if (s <= 260) {
      const uint32_t distance = ring_[(ring_next_ - s) % 4];
      uint32_t r;
      if (!pick(recent_, 0, 27, r)) return false;
      put(recent_, r);
      const uint32_t extra = rng_.below(1u << rar20::kLenBits[r]);
      bits.put(extra, rar20::kLenBits[r]);
      uint32_t length = rar20::kLenBase[r] + 2 + extra;
      length += recent_match_bonus(distance);
      remember(length, distance);
    } else if (s <= 268) {
      const uint32_t c = s - 261;
      const uint32_t extra = rng_.below(1u << rar20::kShortBits[c]);
      bits.put(extra, rar20::kShortBits[c]);
      remember(2, rar20::kShortBase[c] + 1 + extra);
    } else {
      const uint32_t c = s - 270;
      const uint32_t extra = rng_.below(1u << rar20::kLenBits[c]);
      bits.put(extra, rar20::kLenBits[c]);
      uint32_t length = rar20::kLenBase[c] + 3 + extra;
      uint32_t d;
      if (!pick(dist_, 0, 47, d)) return false;
      put(dist_, d);
      const uint32_t dist_extra_bits = rar20::kDistBits[d];
      const uint32_t base = rar20::kDistBase[d];
      uint32_t extra_d = static_cast<uint32_t>(rng_.next() & ((1u << dist_extra_bits) - 1));
      if (rng_.chance(10)) extra_d = (1u << dist_extra_bits) - 1;  // the top of the code
      if (rng_.chance(10)) extra_d = 0;
      bits.put(extra_d, dist_extra_bits);
      const uint32_t distance = base + 1 + extra_d;
      length += new_match_bonus(distance);
      remember(length, distance);
    }
    return true;
  }

  Rng& rng_;
  uint8_t prev_[1028] = {};
  bool audio_ = false;
  uint32_t channels_ = 1;
  uint32_t cur_channel_ = 0;
  std::vector<HuffCode> main_, dist_, recent_;
  std::vector<HuffCode> audio_codes_[4];
  uint32_t ring_[4] = {};
  uint32_t ring_next_ = 0;
  uint32_t rep_len_ = 0;
};

}  // namespace gen
