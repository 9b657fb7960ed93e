// The RAR 2.0 compressor's insides, shared by its stages: what the decoder keeps, the
// tokens and blocks, the match finder, the prices, the level parameters and the encoder
// state. Each stage has a file of its own:
//   rar20_match_finder.cpp  the optimal parse's matches (binary tree or chain walks, kept
//                           per entry), repeats
//   rar20_prices.cpp        symbol prices and decode charges
//   rar20_parsers.cpp       greedy, lazy and optimal LZ parses
//   rar20_probes.cpp        entropy and repeat probes, the audio trial
//   rar20_blocks.cpp        block costs, joining, cutting and reparsing blocks
//   rar20_tables.cpp        table blocks and writing the symbols
//   rar20_encoder.cpp       the driver: segments, mode choice, the public side
//
// Format notes (what the decoder reads, MSB first):
//   table block   audio(1) keep(1) [channels-1 (2)] 19 x 4-bit lengths of the code-length
//                 code, then the code-length array coded with it: 0..15 add to the previous
//                 block's length (mod 16; the previous array counts as zeros without the
//                 keep bit), 16 repeats the entry before 3..6 times, 17 and 18 give 3..10
//                 and 11..138 zeros. LZ: 298 + 48 + 28 lengths; audio: 257 per channel.
//   LZ symbols    0..255 literal; 256 the last match again; 257..260 a match at the
//                 1st..4th most recent distance (length from a second code); 261..268 two
//                 bytes at distance 1..256; 269 a new table block; 270..297 a new match:
//                 length code, its extra bits, distance code, its extra bits.
//                 Every match, of any kind, pushes its distance onto the ring of four.
//                 Long distances earn length bonuses, so the coded length is the real one
//                 minus the bonus: a new match gets +1 from 0x2000 and +1 more from 0x40000;
//                 one at a recent distance +1 each from 0x101, 0x2000 and 0x40000.
//   audio symbols per channel in rotation: 0..255 the predictor's error for that byte,
//                 256 a new table block.
//   end of entry  the decoder, when 5 or more bytes are left in its input buffer, decodes
//                 one more symbol and reads a table block if it is 269 (LZ) or 256
//                 (audio). So every entry ends with one extra symbol that is neither: the
//                 look-ahead then consumes and drops it, and never mistakes padding or the
//                 next entry's bytes for a table block.
//
// The parsers, the prices and the decode charges (DecodeWeights::symbol_sixteenths,
// charge[]) count the LZ symbols in five kinds, in this order: 0 a literal, 1 the last
// match again (256), 2 a match at a recent distance (257..260), 3 two bytes at a short
// distance (261..268), 4 a new match (270..297).
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <span>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "huffman_build.h"
#include "rar20_encoder.h"
#include "rar_format.h"
#include "audio_predictor.h"
#include "rar20_audio_trial.h"

namespace rar20 {

// The alphabets, the length and distance tables and the length bonuses are the format's
// (rar_format.h). Coded lengths of either kind of match run 0..255.
constexpr int MAX_NEW_CODED = 255;     // coded length of a new match: real - 3 - bonus
constexpr int MAX_RECENT_CODED = 255;  // at a recent distance: real - 2 - bonus
static_assert(LEN_BASE[RECENT_LEN_SYMBOLS - 1] + 31 == MAX_NEW_CODED);

inline int new_bonus(uint32_t dist) { return static_cast<int>(new_match_bonus(dist)); }
inline int recent_bonus(uint32_t dist) { return static_cast<int>(recent_match_bonus(dist)); }

// The codes of a coded length (0..255) and of a short distance (0..255) by table: the
// parsers look them up for every match they price, and a walk down the bases there took
// up to 27 steps. A distance code comes from the top two bits of the distance below
// 0x40000, where the bases double every second code, and from its 64 KiB slot above.
struct CodeTables {
  uint8_t len[256];
  uint8_t shorts[256];
  constexpr CodeTables() : len(), shorts() {
    for (int v = 0, c = 0; v < 256; ++v) {
      while (c + 1 < RECENT_LEN_SYMBOLS && LEN_BASE[c + 1] <= v) ++c;
      len[v] = static_cast<uint8_t>(c);
    }
    for (int v = 0, c = 0; v < 256; ++v) {
      while (c + 1 < SHORT_CODES && SHORT_BASE[c + 1] <= v) ++c;
      shorts[v] = static_cast<uint8_t>(c);
    }
  }
};
inline constexpr CodeTables CODE_TABLES{};

inline int len_code(uint32_t coded) { return CODE_TABLES.len[coded]; }  // coded 0..255
inline constexpr int dist_code(uint32_t dist_minus_1) {
  if (dist_minus_1 < 4) return static_cast<int>(dist_minus_1);
  if (dist_minus_1 >= 0x40000) return 36 + static_cast<int>((dist_minus_1 - 0x40000) >> 16);
  const int top = std::bit_width(dist_minus_1) - 1;
  return 2 * top + static_cast<int>((dist_minus_1 >> (top - 1)) & 1);
}
inline int short_code(uint32_t dist_minus_1) { return CODE_TABLES.shorts[dist_minus_1]; }  // 0..255
static_assert(dist_code(0) == 0 && dist_code(5) == 4 && dist_code(6) == 5 &&
              dist_code(0x3FFFF) == 35 && dist_code(0x40000) == 36 &&
              dist_code(WINDOW_BYTES - 1) == DIST_SYMBOLS - 1);

// ---------------------------------------------------------------- decoder-mirrored state

// The match state the decoder keeps: ring of recent distances and the last match.
struct LzState {
  uint32_t recent[4] = {};   // ring of distances; slot recent_next % 4 is written next
  uint32_t recent_next = 0;  // distances stored so far
  uint32_t rep_len = 0;      // length of the last match (bonuses included: the real length)
  uint32_t rep_dist = 0;     // distance of the last match

  uint32_t recent_at(int k) const { return recent[(recent_next - 1 - k) & 3]; }
  void push(uint32_t len, uint32_t dist) {
    rep_len = len;
    rep_dist = dist;
    recent[recent_next & 3] = dist;
    recent_next += 1;
  }
};

// The predictor state the decoder keeps: four channel records, the last step seen on any
// channel, and the channel of the next audio byte.
struct AudioState {
  AudioChannel channel[4] = {};
  int32_t channel_delta = 0;
  int cur_channel = 0;
};

// What the decoder holds of the last table block, and the codes of the current mode.
struct TableModel {
  uint8_t prev_lengths[LENGTH_ARRAY_BYTES] = {};  // lengths of the last table block, zero beyond
  int prev_entries = 0;                           // its entry count; 0: none since the reset
  bool prev_audio = false;                        // its mode
  bool have_tables = false;                       // a table block has been written in this stream
  bool audio = false;                             // mode of the current tables
  int channels = 1;                               // channels of the current audio tables
  int cur_channel = 0;                            // channel of the next audio symbol written
  uint8_t main_len[MAIN_SYMBOLS] = {}, dist_len[DIST_SYMBOLS] = {},
          recent_len_len[RECENT_LEN_SYMBOLS] = {};
  uint16_t main_code[MAIN_SYMBOLS] = {}, dist_code[DIST_SYMBOLS] = {},
           recent_len_code[RECENT_LEN_SYMBOLS] = {};
  uint8_t audio_len[4][AUDIO_SYMBOLS] = {};
  uint16_t audio_code[4][AUDIO_SYMBOLS] = {};
};

// ---------------------------------------------------------------- tokens and statistics

// One LZ symbol with what follows it. sub is the recent-length code (257..260) or the
// distance code (270..297). Eight bytes: the tokens of a block are kept until it is
// written (at 16 bytes, a token per byte of sampled sound, they were about 37 MB of pages
// to touch on the tunes at -m1, a tenth of its time in page faults).
struct LzToken {
  uint16_t sym;
  uint8_t sub;
  uint8_t bits1 : 4;  // width of extra1 (length or short distance): at most 6
  uint8_t bonus : 4;  // length bonus the decoder adds for the distance: at most 3
  uint8_t bits2;      // width of extra2 (distance): at most 16
  uint8_t extra1;
  uint16_t extra2;
};
static_assert(sizeof(LzToken) == 8);
// The fields' widths hold what the format's codes carry: length and short-distance extras
// of at most 6 bits (in a byte), distance extras of at most 16.
constexpr bool token_fields_fit() {
  for (const uint8_t b : LEN_BITS)
    if (b > 6) return false;
  for (const uint8_t b : SHORT_BITS)
    if (b > 6) return false;
  for (const uint8_t b : DIST_BITS)
    if (b > 16) return false;
  return true;
}
static_assert(token_fields_fit());

struct LzCounts {
  uint32_t main[MAIN_SYMBOLS] = {};
  uint32_t dist[DIST_SYMBOLS] = {};
  uint32_t recent_len[RECENT_LEN_SYMBOLS] = {};
  uint64_t extra_bits = 0;
  void add(const LzCounts& o) {
    for (int i = 0; i < MAIN_SYMBOLS; ++i) main[i] += o.main[i];
    for (int i = 0; i < DIST_SYMBOLS; ++i) dist[i] += o.dist[i];
    for (int i = 0; i < RECENT_LEN_SYMBOLS; ++i) recent_len[i] += o.recent_len[i];
    extra_bits += o.extra_bits;
  }
};

struct AudioCounts {
  uint32_t freq[4][AUDIO_SYMBOLS] = {};
  void add(const AudioCounts& o) {
    for (int c = 0; c < 4; ++c)
      for (int i = 0; i < AUDIO_SYMBOLS; ++i) freq[c][i] += o.freq[c][i];
  }
};

// A run of symbols that shares one table block.
struct Block {
  bool audio = false;
  int channels = 1;
  bool literal_only = false;           // a stretch the probe found incompressible
  std::vector<LzToken> lz;             // LZ blocks
  std::vector<uint8_t> audio_symbols;  // audio blocks: one per byte, channels in rotation
  LzCounts lz_counts;
  AudioCounts audio_counts;
  uint64_t cost_bits = 0;       // estimated size as a new block (table + data)
  size_t begin = 0, end = 0;    // the stream's bytes it codes
  LzState lz_before, lz_after;  // LZ blocks: the match state at its ends
};

// A rough table-block size per audio channel, only to rank channel counts before the exact
// pricing (measured on the tunes: 600 to 900 bits per channel), in 1/256 bit.
constexpr uint64_t AUDIO_TABLE_GUESS = 700 * 256;

// ---------------------------------------------------------------- probes

// Order-0 statistics of a stretch of at most PROBE_WINDOW bytes: the Shannon bits (1/256
// bit) of the bytes themselves and of their differences to the byte 1 to 4 places before,
// which is what an audio channel count of 1 to 4 starts from.
constexpr size_t PROBE_WINDOW = 65536;

struct ByteProbe {
  uint64_t raw = 0;
  uint64_t delta[4] = {};
};

// The entropy, per byte in 1/256 bit, that the bytes of a stretch and their differences
// must all reach to be coded as literals without a search: 7.9 bits at the quick levels;
// 7.97 at -m5, which searches whatever might shrink. (64 KiB of random bytes carry about
// 7.997 bits a byte by this count, 8 KiB 7.98; one stretch of the real modules, 7.94 bits
// with a few repeats, codes 334 bytes smaller when parsed.)
constexpr uint32_t INCOMPRESSIBLE_BITS = 2022;
constexpr uint32_t INCOMPRESSIBLE_BITS_THOROUGH = 2040;
constexpr size_t PROBE_MIN_BYTES = 4096;  // below this the entropy says too little

// ---------------------------------------------------------------- match finder

constexpr int HASH_BITS = 17;
// Buckets of the fast levels' table: 64 Ki of up to eight ways, 32 Ki of more (which keeps
// the table within 2 MiB, mostly in cache).
inline int table_bits(int ways) { return ways <= 8 ? 16 : 15; }

// Hash chains over the stream: head[h] is the newest position whose next three bytes hash
// to h, chain[pos % window] the one before it. Positions older than the window drop out
// by distance. last_pair gives the newest position of each two-byte value, for the
// two-byte matches at short distances.
struct MatchFinder {
  const unsigned char* data = nullptr;
  size_t size = 0;
  size_t inserted = 0;  // positions below this are in the chains
  bool chains = true;   // false: only head and last_pair are kept (the matches come from
                        // the tree; the probes still look at head)
  std::vector<int32_t> head, chain, last_pair;

  // The fast levels keep, instead of chains, a table of buckets: each holds the newest
  // `ways` positions whose next four bytes hash to it, newest first. Nothing to walk, so a
  // position costs a few cache lines however repetitive the data is; three-byte new
  // matches are not found (they rarely pay at a long distance).
  //
  // A way is one word: the position's low POS_BITS bits (the distance back is the
  // difference modulo 4 MiB, which the sweeps below keep exact) and above them TAG_BITS
  // more bits of the four bytes' hash. Strings of one bucket whose tags differ cannot share
  // their first four bytes, so they are passed over from the row alone: most of a search's
  // cache misses were the window's bytes of such candidates, fetched only to differ.
  int ways = 0;   // 0: hash chains
  int bits = 16;  // log2 of the bucket count
  std::vector<uint32_t> bucket_store;
  // The rows from a cache line's start: the store's block comes from the allocator 16 bytes
  // past a page's start, where every second row of 32 bytes crossed into a second line.
  uint32_t* bucket = nullptr;
  size_t bucket_words = 0;
  // bucket points into bucket_store: a copy would point into the original's.
  MatchFinder() = default;
  MatchFinder(const MatchFinder&) = delete;
  MatchFinder& operator=(const MatchFinder&) = delete;
  static constexpr int MAX_WAYS = 16;
  static constexpr int POS_BITS = 22;
  static constexpr uint32_t POS_MASK = (1u << POS_BITS) - 1;
  static constexpr int TAG_BITS = 32 - POS_BITS;
  static_assert(WINDOW_BYTES * 4 <= POS_MASK + 1u);
  // Every SWEEP_BYTES entered, the ways more than a window back are replaced by a word that
  // reads as out of the window: no way then lives longer than two sweeps and a window, 3
  // MiB, and its distance modulo 4 MiB is its distance.
  static constexpr size_t SWEEP_BYTES = size_t{2} << 20;
  size_t next_sweep = SWEEP_BYTES;

  void reset(const unsigned char* d, size_t n, int table_ways = 0, size_t base = 0) {
    data = d;
    size = n;
    inserted = 0;
    ways = std::min(table_ways, MAX_WAYS);
    if (ways) {
      head.clear();
      chain.clear();
      bits = table_bits(ways);
      bucket_words = (size_t{1} << bits) * static_cast<size_t>(ways);
      bucket_store.assign(bucket_words + 16, stale_word(base));
      const uintptr_t at = reinterpret_cast<uintptr_t>(bucket_store.data());
      bucket = bucket_store.data() + (((at + 63) & ~uintptr_t{63}) - at) / sizeof(uint32_t);
      next_sweep = base + SWEEP_BYTES;
    } else {
      bucket_store.clear();
      bucket = nullptr;
      bucket_words = 0;
      head.assign(size_t{1} << HASH_BITS, -1);
      chain.assign(WINDOW_BYTES, -1);
    }
    last_pair.assign(65536, -1);
  }
  // The four bytes at p multiplied out: the top `bits` bits pick the bucket, the next
  // TAG_BITS are the tag.
  static uint32_t hash4(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v * 2654435761u;
  }
  uint32_t tag_of(uint32_t h) const {
    return (h >> (32 - bits - TAG_BITS)) & ((1u << TAG_BITS) - 1);
  }
  static constexpr size_t INSERT_AHEAD = 8;
  uint32_t* row_of(uint32_t h) {
    return bucket + static_cast<size_t>(h >> (32 - bits)) * static_cast<size_t>(ways);
  }
  uint32_t* bucket_of(const unsigned char* p) { return row_of(hash4(p)); }
  // The distance from pos back to a way's position (0 or more than the window for one not
  // yet entered, out of the window or never written).
  static uint32_t way_distance(uint32_t word, size_t pos) {
    return (static_cast<uint32_t>(pos) - word) & POS_MASK;
  }
  // A word a window and a byte back from base: out of the window for two sweeps on.
  static uint32_t stale_word(size_t base) {
    return static_cast<uint32_t>(base - WINDOW_BYTES - 1) & POS_MASK;
  }
  void sweep() {
    const size_t at = inserted;
    const uint32_t stale = stale_word(at);
    for (uint32_t& w : std::span(bucket, bucket_words))
      if (way_distance(w, at) - 1 >= WINDOW_BYTES) w = stale;
    next_sweep = at + SWEEP_BYTES;
  }
  // The chains as they were when every position of [from, to) had been inserted and none
  // after; positions before from are left out (from = to - window loses nothing).
  void rewind(size_t from, size_t to) {
    reset(data, size, ways, from);
    inserted = from;
    insert_until(to);
  }
  static uint32_t hash3(const unsigned char* p) {
    const uint32_t v = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    return (v * 2654435761u) >> (32 - HASH_BITS);
  }
  // An undo log of the insertions made since mark(), so that a segment can be parsed again
  // from the same chains (each finished block is parsed again with its own prices).
  // Logging only the slots that change keeps a mark cheap for small
  // segments, where copying the tables would cost more than the parse.
  struct Undo {
    int32_t* slot;
    int32_t old;
  };
  bool logging = false;
  size_t marked_inserted = 0;
  std::vector<Undo> undo;

  void mark() {
    logging = true;
    marked_inserted = inserted;
    undo.clear();
  }
  void restore() {
    for (size_t i = undo.size(); i-- > 0;) *undo[i].slot = undo[i].old;
    undo.clear();
    inserted = marked_inserted;
    logging = false;
  }
  void set(int32_t& slot, int32_t value) {
    if (logging) undo.push_back({&slot, slot});
    slot = value;
  }
  // Enters [inserted, end) in the bucket table. The table, the window and its size are
  // held in locals: the rows' stores could, to the compiler, change the members (ways,
  // bits), which it then read again for every position. The row width is fixed per
  // instance (W, or ways for W = 0), so the shift is a few moves, not a call to memmove.
  template <int W>
  void insert_rows(size_t end) {
    const int n_ways = W ? W : ways;
    const unsigned char* const d = data;
    uint32_t* const rows = bucket;
    int32_t* const pairs = last_pair.data();
    const int shift = 32 - bits;
    const int tag_shift = shift - TAG_BITS;
    const size_t n = size;
    auto row_at = [&](uint32_t h) {
      return rows + static_cast<size_t>(h >> shift) * static_cast<size_t>(n_ways);
    };
    for (size_t p = inserted; p < end; ++p) {
      // The rows are spread over 2 MiB: fetch the one of a few positions on while this
      // one is shifted, so that the misses of a long match's insertions overlap.
      if (p + INSERT_AHEAD + 3 < n) __builtin_prefetch(row_at(hash4(d + p + INSERT_AHEAD)), 1);
      if (p + 1 < n) pairs[d[p] << 8 | d[p + 1]] = static_cast<int32_t>(p);
      if (p + 3 < n) {
        const uint32_t h = hash4(d + p);
        uint32_t* b = row_at(h);
        for (int w = n_ways - 1; w > 0; --w) b[w] = b[w - 1];
        b[0] = ((h >> tag_shift) << POS_BITS) | (static_cast<uint32_t>(p) & POS_MASK);
      }
    }
    inserted = std::max(inserted, end);
  }
  void insert_ways(size_t end) {
    switch (ways) {
      case 1: insert_rows<1>(end); break;
      case 4: insert_rows<4>(end); break;
      case 8: insert_rows<8>(end); break;
      default: insert_rows<0>(end); break;
    }
  }
  // Leaves [inserted, to) out: positions that will not be looked up as match sources.
  void skip_to(size_t to) { inserted = std::max(inserted, std::min(to, size)); }
  void insert_until(size_t end) {
    end = std::min(end, size);
    if (ways) {
      // A sweep whenever SWEEP_BYTES have been entered (or passed over), at the position
      // reached: searches happen below `inserted`, so none is more than SWEEP_BYTES past
      // the last sweep.
      if (inserted >= next_sweep) sweep();
      while (end > next_sweep) {
        insert_ways(next_sweep);
        sweep();
      }
      insert_ways(end);
      return;
    }
    for (; inserted < end; ++inserted) {
      const size_t p = inserted;
      if (p + 1 < size) set(last_pair[data[p] << 8 | data[p + 1]], static_cast<int32_t>(p));
      if (p + 2 < size) {
        const uint32_t h = hash3(data + p);
        if (chains) set(chain[p & (WINDOW_BYTES - 1)], head[h]);
        set(head[h], static_cast<int32_t>(p));
      }
    }
  }
};

// Compares eight bytes at a time; the lowest set bit of the difference is the first
// differing byte on a little-endian machine.
static_assert(std::endian::native == std::endian::little);
inline size_t common_length(const unsigned char* a, const unsigned char* b, size_t limit) {
  size_t n = 0;
  while (n + 8 <= limit) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) return n + static_cast<size_t>(__builtin_ctzll(x ^ y) >> 3);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// ---------------------------------------------------------------- prices

// Estimated bits of each symbol, in 1/16 bit, from the code lengths of the last LZ
// statistics; the parser weighs its choices with them.
struct Prices {
  int32_t main[MAIN_SYMBOLS];
  int32_t dist[DIST_SYMBOLS];
  int32_t recent_len[RECENT_LEN_SYMBOLS];
  int32_t literal_avg;  // average literal cost, weighted by the literal counts

  void set_defaults();
  void set_from(const LzCounts& counts);
};

// Once a match this long is found, a quarter of the remaining chain is searched: on text
// the long chains of common words otherwise cost more than the rare longer match saves.
constexpr size_t GOOD_LENGTH = 32;

struct LevelParams {
  int chain_depth;            // hash-chain candidates (tree nodes at -m5) examined per position
  int nice_length;            // a match this long ends the search (and is taken as it is)
  bool lazy;                  // look one position ahead before taking a match
  bool optimal;               // price every path through the segment instead (slower, smaller)
  size_t segment;             // bytes per mode decision
  int reparse_passes;         // optimal parses of each finished LZ block with its own prices
  bool cut_runs;              // place table blocks by a shortest path over the segments
  int table_ways = 0;         // nonzero: a bucket table of this many ways instead of hash chains
  bool audio_probe = false;   // auto mode: audio tried only where a byte-difference probe
                              // says sampled sound, on the one channel count it favours
  bool literal_probe = true;  // stretches that look incompressible are coded as literals
                              // without a search
  uint32_t incompressible_bits = INCOMPRESSIBLE_BITS;  // the entropy that takes
  bool tree = false;          // the optimal parse's matches from a binary tree (TreeFinder), found
                              // once per entry, instead of walks of the hash chains
  int skip_after_misses = 0;  // nonzero: the quick parse searches fewer positions of a run
                              // without matches, from this many misses on
  int audio_gate_eighths = 10;  // the audio probe's trial only where the byte differences
                                // promise at most this many eighths of the LZ parse's bits
  bool carry_misses = false;    // the thinned search goes on across segments (a run of
                                // sampled sound is one run, not one per segment)
  int short_in_run = 0;         // a match of at most this many bytes, found at least twice
                                // skip_after_misses misses into a run, does not end the run
};

// A new match found by the chain walk or the tree.
struct FoundMatch {
  uint32_t dist, len;
};

// A binary-tree match finder: per hash of three bytes a tree of the window's positions
// that start with them, ordered by the bytes that follow, the newest at the root (so a
// path down runs from near to far). Inserting a position searches the tree from the root
// and re-hangs what it passes under the new position, which becomes the root: a search
// visits about log(window) nodes on most data, where a chain visits every older position
// with the same hash, up to its depth. Each insertion hands out the matches it passes,
// each longer than every nearer one, as the chain walk's list does.
struct TreeFinder {
  const unsigned char* data = nullptr;
  size_t size = 0;
  size_t end = 0;              // positions below this are in the trees
  size_t cycle = 0;            // positions kept: a power of two, at most the window
  std::vector<int32_t> head;   // per hash: the root, -1 for none
  std::vector<int32_t> child;  // per position % cycle: its smaller and larger subtree
  int hash_bits = HASH_BITS;   // log2 of the heads, by the input (reset)
  uint32_t hash(const unsigned char* p) const {
    const uint32_t v = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    return (v * 2654435761u) >> (32 - hash_bits);
  }

  void reset(const unsigned char* d, size_t n, size_t from);
  // Inserts pos (which must be end) and lists its matches of at least 3 bytes: compared
  // up to compare_limit bytes, reported at most report_limit long (and at most as long as
  // the distance's length code allows). depth bounds the nodes visited.
  void insert(size_t compare_limit, size_t report_limit, int depth, std::vector<FoundMatch>* out);
};

// One position of the optimal parse: the cheapest way found to reach it, and the match
// state that this way leaves (recent distances and last match depend on the path).
struct Node {
  uint32_t cost;   // 1/16 bits from the segment start; UINT32_MAX: not reached
  uint32_t len;    // bytes of the last step (1 for a literal)
  uint32_t dist;   // its distance (matches)
  uint8_t kind;    // Choice::kind of the last step
  uint8_t recent;  // its recent-distance slot (kind 2)
  LzState st;      // state after the step, set when the position is expanded
};


// A way to code the bytes at one position.
struct Choice {
  int kind = 0;      // 0 literal, 1 repeat (256), 2 recent, 3 short, 4 new match
  uint32_t len = 0;  // real length
  uint32_t dist = 0;
  int recent = 0;     // which recent distance, 0..3
  int32_t score = 0;  // bits saved against literals, in 1/16 bit
};

// Declared here, defined by stage (see each file).
int block_lengths(const Block& b, uint8_t* arr);  // rar20_blocks.cpp
uint64_t block_data_bits(const Block& b, const uint8_t* arr);
uint64_t block_cost(const Block& b);
bool join_if_cheaper(Block& a, const Block& b, uint64_t table_block_bits);
void merge_neighbours(std::vector<Block>& blocks, uint64_t table_block_bits);
std::vector<Block> cut_runs(std::vector<Block>& pieces, uint64_t table_block_bits);
uint64_t table_bits_plain(const uint8_t* arr, int entries, bool audio);  // rar20_tables.cpp
uint64_t entropy_bits(const uint32_t* freq);                             // rar20_probes.cpp
uint64_t entropy_bits_of(const uint32_t* freq, int symbols);
ByteProbe probe_bytes(const unsigned char* p, size_t n, bool with_deltas);
size_t probe_window_end(size_t pos, size_t end);
// Inline: a call per literal byte was 6% of -m1's instructions.
inline void add_literal(Block& b, uint8_t byte) {
  b.lz.push_back({byte, 0, 0, 0, 0, 0, 0});
  b.lz_counts.main[byte] += 1;
}
void add_match(Block& b, const Choice& m, LzState& st);
LevelParams level_params(int level);  // rar20_encoder.cpp

// Takes one of the *spare cores, if there is one; whoever takes it gives it back.
inline bool take_core(std::atomic<int>* spare) {
  int c = spare->load(std::memory_order_relaxed);
  while (c > 0 && !spare->compare_exchange_weak(c, c - 1, std::memory_order_relaxed)) {}
  return c > 0;
}

struct EncoderState {
  const unsigned char* data = nullptr;
  size_t size = 0;
  int level = 3;
  PackMode mode = PackMode::Auto;
  LevelParams params{};
  MatchFinder finder;
  LzState lz;
  AudioState audio;
  Prices prices{};
  size_t entry_end = 0;       // matches never run past the end of the entry being coded
  size_t carried_misses = 0;  // the quick parse's misses in a row where it last stopped

  // One entry's output. The quick levels may write it on a thread of their own while the
  // parse goes on (ClosedBlocks): on cache lines apart from what the parse reads.
  alignas(64) TableModel model;
  BitWriter out;
  PackStats* stats = nullptr;

  Choice best_at(size_t pos, const LzState& st);
  size_t parse_lz(size_t begin, size_t seg_end, LzState& st, Block& b);
  size_t parse_optimal(size_t begin, size_t seg_end, LzState& st, Block& b);
  alignas(64) std::vector<Node> nodes;  // the optimal parse's positions, reused
  size_t forced_block_bytes = 0;        // nonzero: every segment is a block of its own
  DecodeWeights weights =
      NO_DECODE_WEIGHTS;   // decoding time, in bits of output (see DecodeWeights)
  int32_t charge[5] = {};  // decoding time per LZ symbol by Choice::kind, 1/16 bit
  void run_audio(size_t begin, size_t end, int channels, AudioState& st, Block& b);
  void write_block(const Block& b, bool first_of_entry, bool continues);
  uint64_t charge_bits(const LzCounts& counts) const;
  void reparse_blocks(std::vector<Block>& blocks, size_t begin, const LzState& start);
  void write_trailing_symbol();
  bool incompressible(size_t from, size_t to);
  size_t repeats(size_t from, size_t to);
  bool repeats_across(size_t begin, size_t end) const;
  size_t new_matches(size_t pos, size_t limit, const FoundMatch*& found);
  void memo_reset(size_t begin, size_t end);
  std::vector<FoundMatch> memo_found;            // the walks' lists, one after another
  std::vector<uint32_t> memo_at;                 // per position from memo_base: its list's start
  std::vector<uint16_t> memo_count, memo_limit;  // its length, and the limit it was made for
  size_t memo_base = 0;
  bool memo_full = false;                // every position's list made at once (by the tree)
  std::vector<FoundMatch> memo_clamped;  // a list cut to a smaller limit
  size_t memo_seen = 0;                  // memo_ready as the parse last read it

  // The tree's lists (memo_full) lie in blocks of MEMO_BLOCK matches that never move once
  // written, each list inside one block; memo_at[k] is then block * MEMO_BLOCK + offset.
  // So a helper thread can make them ahead of the parse (memo_helper, while a core is
  // spare in *spare_cores): it publishes in memo_ready how many positions from memo_base
  // have their lists. A parse that reaches a position without one takes the pass over
  // (memo_take) and makes the next lists itself, under memo_lock, rather than wait for a
  // helper that the machine may not be running. Either thread makes the same lists, in the
  // same order, so the output is the same.
  // What the pass writes as it goes (the tree, memo_ready) sits on cache lines of its
  // own: next to the fields that the parse reads for every position, each insertion's
  // write of tree.end moved their line between the cores.
  alignas(64) TreeFinder tree;
  std::vector<FoundMatch> memo_scratch;  // one insertion's list
  size_t memo_next = 0;                  // the pass's next position (from memo_base)
  size_t memo_block = 0, memo_used = 0;  // the block being filled, and its entries used
  std::atomic<uint32_t> memo_ready{0};
  std::atomic<bool> memo_take{false};    // the parse makes lists itself: the helper waits
  std::atomic<bool> memo_stop{false};    // the helper gives up (the entry is abandoned)
  std::atomic<bool> memo_failed{false};  // the helper threw: memo_error, once joined
  std::exception_ptr memo_error;
  std::mutex memo_lock;  // held by whichever thread runs the pass (the fields above)
  static constexpr size_t MEMO_BLOCK_BITS = 16;
  static constexpr size_t MEMO_BLOCK = size_t{1} << MEMO_BLOCK_BITS;
  alignas(64) std::vector<std::unique_ptr<FoundMatch[]>> memo_blocks;
  std::atomic<int>* spare_cores = nullptr;
  std::thread memo_helper;
  const FoundMatch* memo_list(size_t k) const {
    return memo_blocks[memo_at[k] >> MEMO_BLOCK_BITS].get() + (memo_at[k] & (MEMO_BLOCK - 1));
  }
  bool memo_step();
  void memo_helper_run();
  void memo_wait(size_t k);
  // Waits for the helper; abandon: tells it to stop first (its lists are not wanted, and
  // the tree is left part way, which the next memo_reset notices by tree.end).
  void memo_join(bool abandon = false);
  void memo_rethrow();
  EncoderState() = default;
  EncoderState(const EncoderState&) = delete;
  EncoderState& operator=(const EncoderState&) = delete;
  ~EncoderState() { memo_join(true); }
  // With the tree (memo_full): per position from memo_base, the distance (1..256) of the
  // nearest earlier copy of its two bytes, 0 for none; the parses then leave the finder alone.
  void pairs_reset(size_t begin, size_t end);
  std::vector<uint16_t> memo_pair;
};


}  // namespace rar20

struct Rar20EncoderState : rar20::EncoderState {};
