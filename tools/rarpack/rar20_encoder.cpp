// RAR 2.0 compression, the writing side.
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
// How the encoder works:
//   The entry is cut into segments (512 bytes to 4 KiB by level). Each segment is parsed as
//   LZ (hash chains over the 1 MiB window; greedy, lazy or an optimal parse by level; every
//   symbol kind priced with the current code lengths) and run through the audio predictor
//   with 1 to 4 channels; the choice with the fewest bits, table block included, wins
//   (channel counts are first ranked by symbol entropy). A segment in the same mode as
//   the open block either joins it or starts a new table block, whichever costs less, so a
//   new table appears where the statistics shift enough to pay for it; once the entry is
//   parsed, neighbours that one table codes smaller are joined. At -m5 the blocks are
//   instead cut afresh by a shortest path over the segments of each run in one mode, and
//   each LZ block is parsed again with the prices of its own statistics. The LZ parse also
//   charges each symbol kind a decoding time (DecodeWeights). Each table block is
//   written with the keep bit (changes against the previous lengths) when that is smaller
//   and safe: only LZ after LZ, or audio after audio with the same or fewer channels, since
//   decoders differ on what the previous array holds beyond its own entry count.
//   Code lengths come from the real symbol counts, limited to 15 bits. Every table keeps a
//   code for its table-block symbol (so a later block, or the next solid entry, can always
//   switch) and for at least one other symbol (the trailing symbol). A solid entry opens
//   with a switch symbol in the tables the entry before left, then its own table block.
#include "rar20_encoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "audio_predictor.h"
#include "huffman_build.h"
#include "rar_format.h"

namespace {

// The alphabets, the length and distance tables and the length bonuses are the format's
// (rar_format.h). Coded lengths of either kind of match run 0..255.
constexpr int MAX_NEW_CODED = 255;     // coded length of a new match: real - 3 - bonus
constexpr int MAX_RECENT_CODED = 255;  // at a recent distance: real - 2 - bonus
static_assert(LEN_BASE[RECENT_LEN_SYMBOLS - 1] + 31 == MAX_NEW_CODED);

int new_bonus(uint32_t dist) { return static_cast<int>(new_match_bonus(dist)); }
int recent_bonus(uint32_t dist) { return static_cast<int>(recent_match_bonus(dist)); }

int len_code(uint32_t coded) {  // coded 0..255
  int c = 27;
  while (LEN_BASE[c] > coded) --c;
  return c;
}
int dist_code(uint32_t dist_minus_1) {
  const uint32_t* above = std::upper_bound(DIST_BASE, DIST_BASE + 48, dist_minus_1);
  return static_cast<int>(above - DIST_BASE) - 1;
}
int short_code(uint32_t dist_minus_1) {  // 0..255
  int c = 7;
  while (SHORT_BASE[c] > dist_minus_1) --c;
  return c;
}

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
  int prev_entries = 0;                    // its entry count; 0: none since the reset
  bool prev_audio = false;                 // its mode
  bool have_tables = false;                // a table block has been written in this stream
  bool audio = false;                      // mode of the current tables
  int channels = 1;                        // channels of the current audio tables
  int cur_channel = 0;                     // channel of the next audio symbol written
  uint8_t main_len[MAIN_SYMBOLS] = {}, dist_len[DIST_SYMBOLS] = {},
          recent_len_len[RECENT_LEN_SYMBOLS] = {};
  uint16_t main_code[MAIN_SYMBOLS] = {}, dist_code[DIST_SYMBOLS] = {},
           recent_len_code[RECENT_LEN_SYMBOLS] = {};
  uint8_t audio_len[4][AUDIO_SYMBOLS] = {};
  uint16_t audio_code[4][AUDIO_SYMBOLS] = {};
};

// ---------------------------------------------------------------- tokens and statistics

// One LZ symbol with what follows it. sub is the recent-length code (257..260) or the
// distance code (270..297).
struct LzToken {
  uint16_t sym;
  uint8_t sub;
  uint8_t bits1, bits2;  // widths of extra1 (length or short distance) and extra2 (distance)
  uint8_t bonus;         // length bonus the decoder adds for the distance
  uint32_t extra1, extra2;
};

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
  bool literal_only = false;          // a stretch the probe found incompressible
  std::vector<LzToken> lz;            // LZ blocks
  std::vector<uint8_t> audio_symbols; // audio blocks: one per byte, channels in rotation
  LzCounts lz_counts;
  AudioCounts audio_counts;
  uint64_t cost_bits = 0;             // estimated size as a new block (table + data)
  size_t begin = 0, end = 0;          // the stream's bytes it codes
  LzState lz_before, lz_after;        // LZ blocks: the match state at its ends
};

// Lengths of a block's tables as one code-length array; returns its entry count.
// Forces a code for the table-block symbol and for at least one other symbol.
int block_lengths(const Block& b, uint8_t* arr) {
  std::memset(arr, 0, LENGTH_ARRAY_BYTES);
  if (!b.audio) {
    uint32_t main[MAIN_SYMBOLS];
    std::memcpy(main, b.lz_counts.main, sizeof main);
    main[SYMBOL_LZ_TABLES] = std::max<uint32_t>(main[SYMBOL_LZ_TABLES], 1);
    bool other = false;
    for (int i = 0; i < MAIN_SYMBOLS; ++i) other |= (i != SYMBOL_LZ_TABLES && main[i] != 0);
    if (!other) main[0] = 1;
    huff_build_lengths(main, MAIN_SYMBOLS, MAX_CODE_BITS, arr);
    huff_build_lengths(b.lz_counts.dist, DIST_SYMBOLS, MAX_CODE_BITS, arr + MAIN_SYMBOLS);
    huff_build_lengths(b.lz_counts.recent_len, RECENT_LEN_SYMBOLS, MAX_CODE_BITS,
                       arr + MAIN_SYMBOLS + DIST_SYMBOLS);
    return LZ_LENGTH_ENTRIES;
  }
  for (int c = 0; c < b.channels; ++c) {
    uint32_t f[AUDIO_SYMBOLS];
    std::memcpy(f, b.audio_counts.freq[c], sizeof f);
    f[SYMBOL_AUDIO_TABLES] = std::max<uint32_t>(f[SYMBOL_AUDIO_TABLES], 1);
    bool other = false;
    for (int i = 0; i < 256; ++i) other |= f[i] != 0;
    if (!other) f[0] = 1;
    huff_build_lengths(f, AUDIO_SYMBOLS, MAX_CODE_BITS, arr + c * AUDIO_SYMBOLS);
  }
  return b.channels * AUDIO_SYMBOLS;
}

uint64_t block_data_bits(const Block& b, const uint8_t* arr) {
  if (!b.audio) {
    return huff_cost_bits(b.lz_counts.main, arr, MAIN_SYMBOLS) +
           huff_cost_bits(b.lz_counts.dist, arr + MAIN_SYMBOLS, DIST_SYMBOLS) +
           huff_cost_bits(b.lz_counts.recent_len, arr + MAIN_SYMBOLS + DIST_SYMBOLS,
                          RECENT_LEN_SYMBOLS) +
           b.lz_counts.extra_bits;
  }
  uint64_t bits = 0;
  for (int c = 0; c < b.channels; ++c)
    bits += huff_cost_bits(b.audio_counts.freq[c], arr + c * AUDIO_SYMBOLS, AUDIO_SYMBOLS);
  return bits;
}

// ---------------------------------------------------------------- table blocks

struct LenSym {
  uint8_t sym;    // 0..18
  uint8_t extra;  // run field for 16, 17, 18
};
constexpr int RUN_FIELD_BITS[3] = {2, 3, 7};

// The code-length array as symbols: base is the previous array (keep bit) or zeros.
void length_symbols(const uint8_t* cur, const uint8_t* base, int entries,
                    std::vector<LenSym>& out) {
  out.clear();
  int i = 0;
  while (i < entries) {
    const uint8_t v = cur[i];
    int run = 1;
    while (i + run < entries && cur[i + run] == v) ++run;
    if (v == 0 && run >= 11) {
      const int n = std::min(run, 138);
      out.push_back({18, static_cast<uint8_t>(n - 11)});
      i += n;
      continue;
    }
    if (v == 0 && run >= 3) {
      const int n = std::min(run, 10);
      out.push_back({17, static_cast<uint8_t>(n - 3)});
      i += n;
      continue;
    }
    if (i > 0 && cur[i - 1] == v && run >= 3 && v != base[i]) {
      const int n = std::min(run, 6);
      out.push_back({16, static_cast<uint8_t>(n - 3)});
      i += n;
      continue;
    }
    out.push_back({static_cast<uint8_t>((v - base[i]) & 15), 0});
    ++i;
  }
}

// A table block coded and ready to write.
struct TablePlan {
  bool keep = false;
  std::vector<LenSym> syms;
  uint8_t bitlen_len[BITLEN_SYMBOLS] = {};
  uint64_t bits = 0;
};

void plan_table(const uint8_t* cur, const uint8_t* base, int entries, bool audio,
                TablePlan& plan) {
  length_symbols(cur, base, entries, plan.syms);
  uint32_t counts[BITLEN_SYMBOLS] = {};
  uint64_t extra = 0;
  for (const LenSym& s : plan.syms) {
    counts[s.sym] += 1;
    if (s.sym >= 16) extra += RUN_FIELD_BITS[s.sym - 16];
  }
  huff_build_lengths(counts, BITLEN_SYMBOLS, MAX_CODE_BITS, plan.bitlen_len);
  plan.bits = 2 + (audio ? 2 : 0) + 4 * BITLEN_SYMBOLS + extra +
              huff_cost_bits(counts, plan.bitlen_len, BITLEN_SYMBOLS);
}

const uint8_t ZERO_LENGTHS[LENGTH_ARRAY_BYTES] = {};

// Table-block bits without the keep bit: the estimate used while choosing blocks.
uint64_t table_bits_plain(const uint8_t* arr, int entries, bool audio) {
  TablePlan plan;
  plan_table(arr, ZERO_LENGTHS, entries, audio, plan);
  return plan.bits;
}

// A rough table-block size per audio channel, only to rank channel counts before the exact
// pricing (measured on the tunes: 600 to 900 bits per channel), in 1/256 bit.
constexpr uint64_t AUDIO_TABLE_GUESS = 700 * 256;

// Shannon bits of a channel's symbols, N log2 N - sum f log2 f, in 1/256 bit. Integer
// table values keep the choice, and so the archive, the same on every machine. Trial
// counts never exceed a segment (at most 4 KiB unless a test forces larger blocks, where
// the clamp only blurs the ranking).
uint64_t entropy_bits(const uint32_t* freq) {
  constexpr uint32_t TABLE_MAX = 65536;
  static const std::vector<uint64_t> f_log_f = [] {
    std::vector<uint64_t> t(TABLE_MAX + 1, 0);
    for (uint32_t f = 2; f <= TABLE_MAX; ++f)
      t[f] = static_cast<uint64_t>(std::llround(f * std::log2(static_cast<double>(f)) * 256));
    return t;
  }();
  uint64_t total = 0, sum = 0;
  for (int i = 0; i < AUDIO_SYMBOLS; ++i) {
    total += freq[i];
    sum += f_log_f[std::min(freq[i], TABLE_MAX)];
  }
  return f_log_f[std::min<uint64_t>(total, TABLE_MAX)] - sum;
}

// ---------------------------------------------------------------- probes

// Order-0 statistics of a stretch of at most PROBE_WINDOW bytes: the Shannon bits (1/256
// bit) of the bytes themselves and of their differences to the byte 1 to 4 places before,
// which is what an audio channel count of 1 to 4 starts from.
constexpr size_t PROBE_WINDOW = 65536;

struct ByteProbe {
  uint64_t raw = 0;
  uint64_t delta[4] = {};
};

ByteProbe probe_bytes(const unsigned char* p, size_t n, bool with_deltas) {
  uint32_t f[5][AUDIO_SYMBOLS] = {};
  for (size_t i = 0; i < n; ++i) f[0][p[i]] += 1;
  ByteProbe r;
  r.raw = entropy_bits(f[0]);
  if (!with_deltas) return r;
  for (size_t i = 4; i < n; ++i) {
    f[1][(p[i] - p[i - 1]) & 0xFF] += 1;
    f[2][(p[i] - p[i - 2]) & 0xFF] += 1;
    f[3][(p[i] - p[i - 3]) & 0xFF] += 1;
    f[4][(p[i] - p[i - 4]) & 0xFF] += 1;
  }
  for (int c = 0; c < 4; ++c) r.delta[c] = entropy_bits(f[c + 1]);
  return r;
}

uint64_t block_cost(const Block& b) {
  uint8_t arr[LENGTH_ARRAY_BYTES];
  const int entries = block_lengths(b, arr);
  return table_bits_plain(arr, entries, b.audio) + block_data_bits(b, arr);
}

// ---------------------------------------------------------------- match finder

constexpr int HASH_BITS = 17;
// Buckets of the fast levels' table: 64 Ki of up to four ways, 32 Ki of more (which keeps
// the table within 2 MiB, mostly in cache).
int table_bits(int ways) { return ways <= 4 ? 16 : 15; }

// Hash chains over the stream: head[h] is the newest position whose next three bytes hash
// to h, chain[pos % window] the one before it. Positions older than the window drop out
// by distance. last_pair gives the newest position of each two-byte value, for the
// two-byte matches at short distances.
struct MatchFinder {
  const unsigned char* data = nullptr;
  size_t size = 0;
  size_t inserted = 0;  // positions below this are in the chains
  std::vector<int32_t> head, chain, last_pair;

  // The fast levels keep, instead of chains, a table of buckets: each holds the newest
  // `ways` positions whose next four bytes hash to it, newest first. Nothing to walk, so a
  // position costs a few cache lines however repetitive the data is; three-byte new
  // matches are not found (they rarely pay at a long distance).
  int ways = 0;  // 0: hash chains
  int bits = 16;  // log2 of the bucket count
  std::vector<int32_t> bucket;

  void reset(const unsigned char* d, size_t n, int table_ways = 0) {
    data = d;
    size = n;
    inserted = 0;
    ways = table_ways;
    if (ways) {
      head.clear();
      chain.clear();
      bits = table_bits(ways);
      bucket.assign((size_t{1} << bits) * static_cast<size_t>(ways), -1);
    } else {
      bucket.clear();
      head.assign(size_t{1} << HASH_BITS, -1);
      chain.assign(WINDOW_BYTES, -1);
    }
    last_pair.assign(65536, -1);
  }
  uint32_t hash4(const unsigned char* p) const {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return (v * 2654435761u) >> (32 - bits);
  }
  int32_t* bucket_of(const unsigned char* p) {
    return bucket.data() + static_cast<size_t>(hash4(p)) * static_cast<size_t>(ways);
  }
  // The chains as they were when every position of [from, to) had been inserted and none
  // after; positions before from are left out (from = to - window loses nothing).
  void rewind(size_t from, size_t to) {
    reset(data, size, ways);
    inserted = from;
    insert_until(to);
  }
  static uint32_t hash3(const unsigned char* p) {
    const uint32_t v = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    return (v * 2654435761u) >> (32 - HASH_BITS);
  }
  // An undo log of the insertions made since mark(), so that a segment can be parsed again
  // from the same chains (the optimal parse runs twice: the second time with the prices
  // of the first). Logging only the slots that change keeps a mark cheap for small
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
  void insert_until(size_t end) {
    end = std::min(end, size);
    if (ways) {
      for (; inserted < end; ++inserted) {
        const size_t p = inserted;
        if (p + 1 < size) last_pair[data[p] << 8 | data[p + 1]] = static_cast<int32_t>(p);
        if (p + 3 < size) {
          int32_t* b = bucket_of(data + p);
          for (int w = ways - 1; w > 0; --w) b[w] = b[w - 1];
          b[0] = static_cast<int32_t>(p);
        }
      }
      return;
    }
    for (; inserted < end; ++inserted) {
      const size_t p = inserted;
      if (p + 1 < size) set(last_pair[data[p] << 8 | data[p + 1]], static_cast<int32_t>(p));
      if (p + 2 < size) {
        const uint32_t h = hash3(data + p);
        set(chain[p & (WINDOW_BYTES - 1)], head[h]);
        set(head[h], static_cast<int32_t>(p));
      }
    }
  }
};

// Compares eight bytes at a time; the lowest set bit of the difference is the first
// differing byte on a little-endian machine.
static_assert(std::endian::native == std::endian::little);
size_t common_length(const unsigned char* a, const unsigned char* b, size_t limit) {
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

  void set_defaults() {
    for (int i = 0; i < 256; ++i) main[i] = 8 * 16;
    main[SYMBOL_REPEAT_MATCH] = 6 * 16;
    for (int k = 0; k < 4; ++k) main[SYMBOL_RECENT_FIRST + k] = (5 + k) * 16;
    for (int k = 0; k < 8; ++k) main[SYMBOL_SHORT_FIRST + k] = 8 * 16;
    main[SYMBOL_LZ_TABLES] = 15 * 16;
    for (int c = 0; c < 28; ++c) main[SYMBOL_LENGTH_FIRST + c] = (5 + c / 4) * 16;
    for (int d = 0; d < DIST_SYMBOLS; ++d) dist[d] = 6 * 16;
    for (int r = 0; r < RECENT_LEN_SYMBOLS; ++r) recent_len[r] = (2 + r / 4) * 16;
    literal_avg = 8 * 16;
  }
  void set_from(const LzCounts& counts) {
    Block b;
    b.lz_counts = counts;
    // One extra count for every literal, so that a few bytes of statistics do not price
    // the bytes not seen yet as nearly free (which would make every match look too dear).
    for (int i = 0; i < 256; ++i) b.lz_counts.main[i] += 1;
    uint8_t arr[LENGTH_ARRAY_BYTES];
    block_lengths(b, arr);
    // A symbol without a code is priced as a long one: it would get a code if used.
    auto price = [](uint8_t len) { return (len ? len : 13) * 16; };
    uint64_t lit_bits = 0, lit_count = 0;
    for (int i = 0; i < MAIN_SYMBOLS; ++i) main[i] = price(arr[i]);
    for (int i = 0; i < 256; ++i) {
      lit_bits += uint64_t{counts.main[i]} * main[i];
      lit_count += counts.main[i];
    }
    for (int i = 0; i < DIST_SYMBOLS; ++i) dist[i] = price(arr[MAIN_SYMBOLS + i]);
    for (int i = 0; i < RECENT_LEN_SYMBOLS; ++i)
      recent_len[i] = price(arr[MAIN_SYMBOLS + DIST_SYMBOLS + i]);
    literal_avg = lit_count ? static_cast<int32_t>(lit_bits / lit_count) : 8 * 16;
  }
};

// Once a match this long is found, a quarter of the remaining chain is searched: on text
// the long chains of common words otherwise cost more than the rare longer match saves.
constexpr size_t GOOD_LENGTH = 32;

struct LevelParams {
  int chain_depth;     // hash-chain candidates examined per position
  int nice_length;     // a match this long ends the search (and is taken as it is)
  bool lazy;           // look one position ahead before taking a match
  bool optimal;        // price every path through the segment instead (slower, smaller)
  size_t segment;      // bytes per mode decision
  int reparse_passes;  // optimal parses of each finished LZ block with its own prices
  bool cut_runs;       // place table blocks by a shortest path over the segments
  int table_ways = 0;  // nonzero: a bucket table of this many ways instead of hash chains
  bool audio_probe = false;  // auto mode: audio tried only where a byte-difference probe
                             // says sampled sound, on the one channel count it favours
  bool literal_probe = true; // stretches that look incompressible are coded as literals
                             // without a search
};

// Segments are small because the tunes mix short stretches of pattern data, smooth
// samples and noisy samples: on the tune set, 512-byte decisions code 12% smaller than
// 16 KiB ones at the same matching effort (a table block costs about 100 bytes, so a new
// block is only started where the statistics change that much). The optimal parse gains
// only about 0.3% over the lazy one on the tunes, but 7% on text, at several times the
// time. Deep chains matter on text (common words hash alike): 256 instead of 48 candidates
// code it 9% smaller, and leave the tunes unchanged. At -m5, where the blocks are cut
// afresh once the entry is parsed, 768-byte segments coded the tunes 0.3 to 1% smaller
// than 512-byte ones (bench/notes.md).
//
// Levels 1 to 4 are the quick ones: -m1 and -m2 look matches up in a bucket table (one and
// four ways) with a greedy and a lazy parse, -m3 and -m4 walk bounded hash chains with a
// lazy parse, and all four try audio coding only where a probe of byte differences
// points to sampled sound. -m5 searches and tries everything.
LevelParams level_params(int level) {
  switch (level) {
    case 1: return {1, 32, false, false, 4096, 0, false, 1, true};
    case 2: return {4, 64, true, false, 2048, 0, false, 4, true};
    case 4: return {256, 128, true, false, 1024, 0, false, 0, true};
    case 5: return {256, 258, true, true, 768, 2, true};
    default: return {16, 64, true, false, 1024, 0, false, 16, true};
  }
}

// One position of the optimal parse: the cheapest way found to reach it, and the match
// state that this way leaves (recent distances and last match depend on the path).
struct Node {
  uint32_t cost;   // 1/16 bits from the segment start; UINT32_MAX: not reached
  uint32_t len;    // bytes of the last step (1 for a literal)
  uint32_t dist;   // its distance (matches)
  uint8_t kind;    // Choice::kind of the last step
  uint8_t recent;  // its recent-distance slot (kind 2)
  LzState st;      // state after the step
};

// A new match found by the chain walk.
struct FoundMatch {
  uint32_t dist, len;
};

// A way to code the bytes at one position.
struct Choice {
  int kind = 0;        // 0 literal, 1 repeat (256), 2 recent, 3 short, 4 new match
  uint32_t len = 0;    // real length
  uint32_t dist = 0;
  int recent = 0;      // which recent distance, 0..3
  int32_t score = 0;   // bits saved against literals, in 1/16 bit
};

}  // namespace

// ---------------------------------------------------------------- the encoder state

struct Rar20EncoderState {
  const unsigned char* data = nullptr;
  size_t size = 0;
  int level = 3;
  PackMode mode = PackMode::Auto;
  LevelParams params{};
  MatchFinder finder;
  LzState lz;
  AudioState audio;
  TableModel model;
  Prices prices{};

  // One entry's output.
  BitWriter out;
  PackStats* stats = nullptr;
  size_t entry_end = 0;    // matches never run past the end of the entry being coded

  Choice best_at(size_t pos, const LzState& st);
  size_t parse_lz(size_t begin, size_t seg_end, LzState& st, Block& b);
  size_t parse_optimal(size_t begin, size_t seg_end, LzState& st, Block& b);
  std::vector<Node> nodes;  // the optimal parse's positions, reused between segments
  size_t forced_block_bytes = 0;  // nonzero: every segment is a block of its own
  DecodeWeights weights = NO_DECODE_WEIGHTS;  // decoding time, in bits of output (see DecodeWeights)
  int32_t charge[5] = {};         // decoding time per LZ symbol by Choice::kind, 1/16 bit
  void run_audio(size_t begin, size_t end, int channels, AudioState& st, Block& b);
  void write_block(const Block& b, bool first_of_entry, bool continues);
  uint64_t charge_bits(const LzCounts& counts) const;
  void reparse_blocks(std::vector<Block>& blocks, size_t begin, const LzState& start);
  void write_trailing_symbol();
  bool incompressible(size_t from, size_t to);
  size_t repeats(size_t from, size_t to);
  size_t new_matches(size_t pos, size_t limit, const FoundMatch*& found);
  void memo_reset(size_t begin, size_t end);
  std::vector<FoundMatch> memo_found;  // the walks' lists, one after another
  std::vector<uint32_t> memo_at;       // per position from memo_base: its list's start
  std::vector<uint16_t> memo_count, memo_limit;  // its length, and the limit it was made for
  size_t memo_base = 0;
};

// About how many positions of [from, to) start a four-byte string seen before: inside the
// stretch (every position, in a small table of recent strings) or in what the finder
// holds (every 16th position against its newest candidate, counted 16 times).
size_t Rar20EncoderState::repeats(size_t from, size_t to) {
  std::vector<uint32_t> seen(4096, 0);
  size_t count = 0;
  for (size_t i = from; i + 4 <= to; ++i) {
    uint32_t v;
    std::memcpy(&v, data + i, 4);
    uint32_t& slot = seen[(v * 2654435761u) >> 20];
    count += slot == v;
    slot = v;
  }
  for (size_t i = from; i + 4 <= to; i += 16) {
    const int32_t c = finder.ways ? finder.bucket_of(data + i)[0] : finder.head[MatchFinder::hash3(data + i)];
    if (c >= 0 && static_cast<size_t>(c) < i && i - static_cast<size_t>(c) <= WINDOW_BYTES &&
        std::memcmp(data + c, data + i, 4) == 0)
      count += 16;
  }
  return count;
}

// Whether [from, to) (at most PROBE_WINDOW bytes) will hardly shrink: its bytes and their
// differences all carry nearly 8 bits of entropy, and hardly a four-byte string in it
// occurred before, inside it or in what the finder holds. Such a stretch is coded as
// literals (or stored) without the parse, which on such data finds nothing and is slowest.
constexpr uint64_t INCOMPRESSIBLE_BITS = 2022;  // 7.9 bits a byte, in 1/256 bit
constexpr size_t PROBE_MIN_BYTES = 4096;        // below this the entropy says too little

bool Rar20EncoderState::incompressible(size_t from, size_t to) {
  const size_t n = to - from;
  if (n < PROBE_MIN_BYTES || n > PROBE_WINDOW) return false;
  const unsigned char* p = data + from;
  if (probe_bytes(p, n, false).raw < n * INCOMPRESSIBLE_BITS) return false;
  if (repeats(from, to) * 64 > n) return false;
  const ByteProbe d = probe_bytes(p, n, true);
  for (int c = 0; c < 4; ++c)
    if (d.delta[c] < (n - 4) * INCOMPRESSIBLE_BITS) return false;
  return true;
}

// The end of the probe window that starts at pos: PROBE_WINDOW bytes, or the rest, split
// in two when a window would leave a tail too short to probe.
static size_t probe_window_end(size_t pos, size_t end) {
  const size_t rest = end - pos;
  if (rest <= PROBE_WINDOW) return end;
  if (rest < PROBE_WINDOW + PROBE_MIN_BYTES) return pos + rest / 2;
  return pos + PROBE_WINDOW;
}

// Whether the last match repeats at cur: exactly its length, within the history that the
// decoder's window holds and the avail bytes left.
bool repeat_fits(const LzState& st, const unsigned char* cur, size_t history, size_t avail) {
  return st.rep_dist != 0 && st.rep_len != 0 && st.rep_dist <= history && st.rep_len <= avail &&
         common_length(cur, cur - st.rep_dist, st.rep_len) == st.rep_len;
}

// The matches at the recent distances from cur: for each distance of the ring, newest
// first, each distance once, within the history, that repeats at least 2 + its length
// bonus bytes: found(slot, distance, bonus, length), the length at most avail and the
// longest a recent match codes.
template <class Found>
void for_each_recent(const LzState& st, const unsigned char* cur, size_t history, size_t avail,
                     Found&& found) {
  for (int k = 0; k < 4; ++k) {
    const uint32_t d = st.recent_at(k);
    if (d == 0 || d > history) continue;
    bool seen = false;
    for (int j = 0; j < k; ++j) seen |= st.recent_at(j) == d;
    if (seen) continue;
    const int bonus = recent_bonus(d);
    const size_t max_len = std::min<size_t>(avail, MAX_RECENT_CODED + 2 + bonus);
    const size_t len = common_length(cur, cur - d, max_len);
    if (len < static_cast<size_t>(2 + bonus)) continue;
    found(k, d, bonus, len);
  }
}

Choice Rar20EncoderState::best_at(size_t pos, const LzState& st) {
  Choice best;
  const size_t avail = entry_end - pos;
  if (avail < 2) return best;
  const unsigned char* cur = data + pos;
  // Scores count what a literal would have cost, decoding time included (charge).
  const int32_t lit = prices.literal_avg + charge[0];
  const size_t history = pos;  // bytes before pos that the decoder's window holds

  // The last match again: exactly rep_len bytes at rep_dist.
  if (repeat_fits(st, cur, history, avail)) {
    const int32_t s =
        static_cast<int32_t>(st.rep_len) * lit - (prices.main[SYMBOL_REPEAT_MATCH] + charge[1]);
    if (s > best.score) best = {1, st.rep_len, st.rep_dist, 0, s};
  }
  // The four recent distances.
  for_each_recent(st, cur, history, avail, [&](int k, uint32_t d, int bonus, size_t n) {
    const int r = len_code(static_cast<uint32_t>(n - 2 - bonus));
    const int32_t s = static_cast<int32_t>(n) * lit -
                      (prices.main[SYMBOL_RECENT_FIRST + k] + prices.recent_len[r] +
                       LEN_BITS[r] * 16 + charge[2]);
    if (s > best.score) best = {2, static_cast<uint32_t>(n), d, k, s};
  });
  // New matches from the bucket table (fast levels), nearest first.
  if (finder.ways && avail >= 4) {
    const int32_t* bucket = finder.bucket_of(cur);
    size_t longest = 3;
    const size_t limit = std::min<size_t>(avail, MAX_NEW_CODED + 3 + 2);
    for (int w = 0; w < finder.ways; ++w) {
      const int32_t p = bucket[w];
      if (p < 0 || static_cast<size_t>(p) >= pos) break;
      const uint32_t d = static_cast<uint32_t>(pos - static_cast<size_t>(p));
      if (d > WINDOW_BYTES) break;
      const unsigned char* cand = data + p;
      if (cand[longest] != cur[longest]) continue;
      const int bonus = new_bonus(d);
      const size_t n = common_length(cur, cand, std::min<size_t>(limit, MAX_NEW_CODED + 3 + bonus));
      if (n <= longest) continue;
      longest = n;
      if (n >= static_cast<size_t>(3 + bonus)) {
        const int c = len_code(static_cast<uint32_t>(n - 3 - bonus));
        const int dc = dist_code(d - 1);
        const int32_t s = static_cast<int32_t>(n) * lit -
                          (prices.main[SYMBOL_LENGTH_FIRST + c] + LEN_BITS[c] * 16 +
                           prices.dist[dc] + DIST_BITS[dc] * 16 + charge[4]);
        if (s > best.score) best = {4, static_cast<uint32_t>(n), d, 0, s};
      }
      if (n >= static_cast<size_t>(params.nice_length) || n >= limit) break;
    }
  }
  // New matches from the hash chain, nearest first: a candidate is priced only when it is
  // longer than every nearer one.
  if (!finder.ways && avail >= 3) {
    const uint32_t h = MatchFinder::hash3(cur);
    int32_t p = finder.head[h];
    int depth = params.chain_depth;
    bool good_found = false;
    size_t longest = 2;
    const size_t limit = std::min<size_t>(avail, MAX_NEW_CODED + 3 + 2);
    while (p >= 0 && depth-- > 0) {
      const uint32_t d = static_cast<uint32_t>(pos - static_cast<size_t>(p));
      if (d > WINDOW_BYTES || static_cast<size_t>(p) >= pos) break;
      const unsigned char* cand = data + p;
      if (cand[longest] == cur[longest] && cand[0] == cur[0]) {
        const int bonus = new_bonus(d);
        const size_t n =
            common_length(cur, cand, std::min<size_t>(limit, MAX_NEW_CODED + 3 + bonus));
        if (n > longest) {
          longest = n;
          if (n >= static_cast<size_t>(3 + bonus)) {
            const int c = len_code(static_cast<uint32_t>(n - 3 - bonus));
            const int dc = dist_code(d - 1);
            const int32_t s = static_cast<int32_t>(n) * lit -
                              (prices.main[SYMBOL_LENGTH_FIRST + c] + LEN_BITS[c] * 16 +
                               prices.dist[dc] + DIST_BITS[dc] * 16 + charge[4]);
            if (s > best.score) best = {4, static_cast<uint32_t>(n), d, 0, s};
          }
          if (n >= static_cast<size_t>(params.nice_length) || n >= limit) break;
          if (n >= GOOD_LENGTH && !good_found) {
            good_found = true;
            depth /= 4;
          }
        }
      }
      p = finder.chain[static_cast<size_t>(p) & (WINDOW_BYTES - 1)];
    }
  }
  // Two bytes at a short distance.
  if (best.len < 3) {
    const int32_t p = finder.last_pair[cur[0] << 8 | cur[1]];
    if (p >= 0 && static_cast<size_t>(p) < pos && pos - static_cast<size_t>(p) <= 256) {
      const uint32_t d = static_cast<uint32_t>(pos - static_cast<size_t>(p));
      const int c = short_code(d - 1);
      const int32_t s =
          2 * lit - (prices.main[SYMBOL_SHORT_FIRST + c] + SHORT_BITS[c] * 16 + charge[3]);
      if (s > best.score) best = {3, 2, d, 0, s};
    }
  }
  return best;
}

namespace {

void add_literal(Block& b, uint8_t byte) {
  b.lz.push_back({byte, 0, 0, 0, 0, 0, 0});
  b.lz_counts.main[byte] += 1;
}

void add_match(Block& b, const Choice& m, LzState& st) {
  LzToken t{};
  switch (m.kind) {
    case 1:
      t.sym = SYMBOL_REPEAT_MATCH;
      break;
    case 2: {
      const int bonus = recent_bonus(m.dist);
      const uint32_t coded = m.len - 2 - bonus;
      const int r = len_code(coded);
      t.bonus = static_cast<uint8_t>(bonus);
      t.sym = static_cast<uint16_t>(SYMBOL_RECENT_FIRST + m.recent);
      t.sub = static_cast<uint8_t>(r);
      t.bits1 = LEN_BITS[r];
      t.extra1 = coded - LEN_BASE[r];
      b.lz_counts.recent_len[r] += 1;
      break;
    }
    case 3: {
      const int c = short_code(m.dist - 1);
      t.sym = static_cast<uint16_t>(SYMBOL_SHORT_FIRST + c);
      t.bits1 = SHORT_BITS[c];
      t.extra1 = m.dist - 1 - SHORT_BASE[c];
      break;
    }
    default: {
      const int bonus = new_bonus(m.dist);
      const uint32_t coded = m.len - 3 - bonus;
      const int c = len_code(coded);
      const int dc = dist_code(m.dist - 1);
      t.bonus = static_cast<uint8_t>(bonus);
      t.sym = static_cast<uint16_t>(SYMBOL_LENGTH_FIRST + c);
      t.bits1 = LEN_BITS[c];
      t.extra1 = coded - LEN_BASE[c];
      t.sub = static_cast<uint8_t>(dc);
      t.bits2 = DIST_BITS[dc];
      t.extra2 = m.dist - 1 - DIST_BASE[dc];
      b.lz_counts.dist[dc] += 1;
      break;
    }
  }
  b.lz_counts.main[t.sym] += 1;
  b.lz_counts.extra_bits += t.bits1 + t.bits2;
  b.lz.push_back(t);
  st.push(m.len, m.dist);
}

}  // namespace

// Parses from begin until a symbol boundary at or past seg_end (a match may run past it,
// never past the entry's end).
size_t Rar20EncoderState::parse_lz(size_t begin, size_t seg_end, LzState& st, Block& b) {
  size_t pos = begin;
  finder.insert_until(pos);
  Choice cur = best_at(pos, st);
  while (pos < seg_end) {
    if (cur.score <= 0) {
      add_literal(b, data[pos]);
      ++pos;
      finder.insert_until(pos);
      if (pos < seg_end) cur = best_at(pos, st);
      continue;
    }
    if (params.lazy && cur.len < static_cast<uint32_t>(params.nice_length) && pos + 1 < entry_end) {
      finder.insert_until(pos + 1);
      const Choice next = best_at(pos + 1, st);
      if (next.score > cur.score + prices.literal_avg / 2) {
        add_literal(b, data[pos]);
        ++pos;
        cur = next;
        continue;
      }
    }
    add_match(b, cur, st);
    pos += cur.len;
    finder.insert_until(pos);
    if (pos < seg_end) cur = best_at(pos, st);
  }
  b.audio = false;
  // Positions inside the last match must be in the chains before the next segment.
  finder.insert_until(pos);
  return pos;
}

// The new matches at pos that the optimal parse prices: from the hash chain, nearest
// first, each longer than every nearer one, at most limit bytes long; the walk ends at a
// match of nice_length or limit, and searches a quarter of the rest of the chain once one
// reaches GOOD_LENGTH. Returns the count and points found at the list.
//
// Every position of an entry is parsed several times at -m5 (both passes over its segment,
// then the passes over its block), each time with the finder holding the same positions
// before it, so the walk, which is most of the parse's time, gives the same list: the
// lists are kept for the entry (when it is not too large for the memory they take) and
// used again wherever the limit is the same.
size_t Rar20EncoderState::new_matches(size_t pos, size_t limit, const FoundMatch*& found) {
  const bool keep = pos >= memo_base && pos - memo_base < memo_at.size();
  if (keep) {
    const size_t k = pos - memo_base;
    if (memo_limit[k] == limit) {
      found = memo_found.data() + memo_at[k];
      return memo_count[k];
    }
  }
  const size_t start = memo_found.size();
  const unsigned char* cur = data + pos;
  int32_t p = finder.head[MatchFinder::hash3(cur)];
  int depth = params.chain_depth;
  bool good_found = false;
  size_t longest = 2;
  const size_t nice = static_cast<size_t>(params.nice_length);
  while (p >= 0 && depth-- > 0) {
    const uint32_t d = static_cast<uint32_t>(pos - static_cast<size_t>(p));
    if (static_cast<size_t>(p) >= pos || d > WINDOW_BYTES) break;
    const unsigned char* cand = data + p;
    if (cand[longest] == cur[longest] && cand[0] == cur[0]) {
      const int bonus = new_bonus(d);
      const size_t len = common_length(cur, cand, std::min<size_t>(limit, MAX_NEW_CODED + 3 + bonus));
      if (len > longest) {
        memo_found.push_back({d, static_cast<uint32_t>(len)});
        longest = len;
        if (len >= nice || len >= limit) break;
        if (len >= GOOD_LENGTH && !good_found) {
          good_found = true;
          depth /= 4;
        }
      }
    }
    p = finder.chain[static_cast<size_t>(p) & (WINDOW_BYTES - 1)];
  }
  const size_t count = memo_found.size() - start;
  found = memo_found.data() + start;
  if (keep) {
    const size_t k = pos - memo_base;
    memo_at[k] = static_cast<uint32_t>(start);
    memo_count[k] = static_cast<uint16_t>(count);
    memo_limit[k] = static_cast<uint16_t>(limit);
  } else {
    memo_found.resize(start);  // the list stays readable until the next call
  }
  return count;
}

// Starts keeping the walks' lists for the positions of [begin, end), at -m5.
constexpr size_t MEMO_MAX_BYTES = 16u << 20;

void Rar20EncoderState::memo_reset(size_t begin, size_t end) {
  memo_found.clear();
  memo_base = begin;
  const size_t n = params.optimal && end - begin <= MEMO_MAX_BYTES ? end - begin : 0;
  memo_at.assign(n, 0);
  memo_count.assign(n, 0);
  memo_limit.assign(n, 0);  // 0: no list yet (a limit is at least 3)
}

// Optimal parse of [begin, seg_end): a shortest path over positions, where each step is a
// literal or a match of any kind and length, weighed with the current prices. The state
// that decides which matches exist (recent distances, last match) travels with the best
// path into each position. A match of nice_length or more is taken at once and the
// positions it covers are not expanded, which bounds the work on very repetitive data.
// The segment ends where the chosen path ends: at seg_end or inside the match that crosses
// it.
size_t Rar20EncoderState::parse_optimal(size_t begin, size_t seg_end, LzState& st, Block& b) {
  const size_t n = seg_end - begin;  // positions expanded
  // Matches may run past the segment's end, by one longest match at most.
  const size_t n_ext = std::min(entry_end, seg_end + MATCH_MAX_BYTES) - begin;
  nodes.resize(n_ext + 1);
  for (Node& x : nodes) x.cost = UINT32_MAX;
  nodes[0].cost = 0;
  nodes[0].len = 0;
  nodes[0].st = st;
  const size_t nice = static_cast<size_t>(params.nice_length);
  size_t skip_until = 0;  // positions below this lie inside a long match: not expanded

  for (size_t i = 0; i < n; ++i) {
    const size_t pos = begin + i;
    finder.insert_until(pos);
    if (i < skip_until || nodes[i].cost == UINT32_MAX) continue;
    const uint32_t base = nodes[i].cost;
    const LzState s = nodes[i].st;
    const unsigned char* cur = data + pos;
    auto relax = [&](size_t len, uint32_t price, uint32_t dist, int kind, int k) {
      Node& t = nodes[i + len];
      const uint32_t cost = base + price;
      if (cost < t.cost) {
        t.cost = cost;
        t.len = static_cast<uint32_t>(len);
        t.dist = dist;
        t.kind = static_cast<uint8_t>(kind);
        t.recent = static_cast<uint8_t>(k);
        t.st = s;
        if (kind != 0) t.st.push(static_cast<uint32_t>(len), dist);
      }
    };
    relax(1, prices.main[*cur] + charge[0], 0, 0, 0);
    const size_t avail = n_ext - i;
    if (avail < 2) continue;
    size_t longest_found = 0;  // longest match of any kind from here
    size_t longest_dist = 0;
    int longest_kind = 0, longest_k = 0;
    uint32_t longest_price = 0;

    if (repeat_fits(s, cur, pos, avail)) {
      const uint32_t price = prices.main[SYMBOL_REPEAT_MATCH] + charge[1];
      relax(s.rep_len, price, s.rep_dist, 1, 0);
      if (s.rep_len > longest_found) {
        longest_found = s.rep_len;
        longest_dist = s.rep_dist;
        longest_kind = 1;
        longest_price = price;
      }
    }
    for_each_recent(s, cur, pos, avail, [&](int k, uint32_t d, int bonus, size_t len) {
      const size_t min_len = 2 + bonus;
      const int32_t head = prices.main[SYMBOL_RECENT_FIRST + k] + charge[2];
      auto price_of = [&](size_t l) {
        const int r = len_code(static_cast<uint32_t>(l - 2 - bonus));
        return static_cast<uint32_t>(head + prices.recent_len[r] + LEN_BITS[r] * 16);
      };
      for (size_t l = min_len; l <= std::min(len, nice); ++l) relax(l, price_of(l), d, 2, k);
      if (len > nice) relax(len, price_of(len), d, 2, k);
      if (len > longest_found) {
        longest_found = len;
        longest_dist = d;
        longest_kind = 2;
        longest_k = k;
        longest_price = price_of(len);
      }
    });
    {  // two bytes at a short distance
      const int32_t p = finder.last_pair[cur[0] << 8 | cur[1]];
      if (p >= 0 && static_cast<size_t>(p) < pos && pos - static_cast<size_t>(p) <= 256) {
        const uint32_t d = static_cast<uint32_t>(pos - static_cast<size_t>(p));
        const int c = short_code(d - 1);
        relax(2, prices.main[SYMBOL_SHORT_FIRST + c] + SHORT_BITS[c] * 16 + charge[3], d, 3, 0);
      }
    }
    if (avail >= 3) {  // new matches, nearest first; each longer one adds its new lengths
      const size_t limit = std::min<size_t>(avail, MAX_NEW_CODED + 3 + 2);
      const FoundMatch* found = nullptr;
      const size_t count = new_matches(pos, limit, found);
      size_t longest = 2;
      for (size_t m = 0; m < count; ++m) {
        const uint32_t d = found[m].dist;
        const size_t len = found[m].len;
        const int bonus = new_bonus(d);
        const int dc = dist_code(d - 1);
        const int32_t dist_price = prices.dist[dc] + DIST_BITS[dc] * 16 + charge[4];
        auto price_of = [&](size_t l) {
          const int c = len_code(static_cast<uint32_t>(l - 3 - bonus));
          return static_cast<uint32_t>(prices.main[SYMBOL_LENGTH_FIRST + c] + LEN_BITS[c] * 16 +
                                       dist_price);
        };
        const size_t from = std::max<size_t>(longest + 1, 3 + bonus);
        for (size_t l = from; l <= std::min(len, nice); ++l) relax(l, price_of(l), d, 4, 0);
        if (len > nice && len >= from) relax(len, price_of(len), d, 4, 0);
        longest = len;
        if (len >= from && len > longest_found) {
          longest_found = len;
          longest_dist = d;
          longest_kind = 4;
          longest_price = price_of(len);
        }
      }
    }
    if (longest_found >= nice || (longest_found >= 3 && longest_found == avail)) {
      // Take the long match (or one that covers the rest of the segment) from here;
      // nothing inside it is worth expanding.
      relax(longest_found, longest_price, static_cast<uint32_t>(longest_dist), longest_kind,
            longest_k);
      skip_until = i + longest_found;
    }
  }

  // The end: of the positions reached at or past the segment's end, the cheapest once the
  // bytes beyond the segment are credited at the average literal price.
  size_t end = n;
  int64_t end_cost = INT64_MAX;
  for (size_t j = n; j <= n_ext; ++j) {
    if (nodes[j].cost == UINT32_MAX) continue;
    const int64_t c =
        int64_t{nodes[j].cost} - static_cast<int64_t>(j - n) * (prices.literal_avg + charge[0]);
    if (c < end_cost) {
      end_cost = c;
      end = j;
    }
  }
  // Walk back from the end, then emit forwards.
  std::vector<size_t> steps;
  for (size_t j = end; j > 0; j -= nodes[j].len) steps.push_back(j);
  for (size_t k = steps.size(); k-- > 0;) {
    const Node& t = nodes[steps[k]];
    if (t.kind == 0) {
      add_literal(b, data[begin + steps[k] - 1]);
    } else {
      Choice c;
      c.kind = t.kind;
      c.len = t.len;
      c.dist = t.dist;
      c.recent = t.recent;
      add_match(b, c, st);
    }
  }
  b.audio = false;
  finder.insert_until(begin + end);
  return begin + end;
}

void Rar20EncoderState::run_audio(size_t begin, size_t end, int channels, AudioState& st,
                                  Block& b) {
  b.audio = true;
  b.channels = channels;
  if (st.cur_channel >= channels) st.cur_channel = 0;
  int ch = st.cur_channel;
  b.audio_symbols.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    AudioChannel& r = st.channel[ch];
    const int32_t prediction = audio_predict_begin(r, st.channel_delta);
    const int32_t symbol = (prediction - data[i]) & 0xFF;
    audio_predict_end(r, st.channel_delta, prediction, symbol);
    b.audio_symbols.push_back(static_cast<uint8_t>(symbol));
    b.audio_counts.freq[ch][symbol] += 1;
    ch = ch + 1 == channels ? 0 : ch + 1;
  }
  st.cur_channel = ch;
}

// Writes the switch symbol (unless the decoder is about to read a table block anyway),
// the table block, and the block's symbols.
void Rar20EncoderState::write_block(const Block& b, bool first_of_entry, bool continues) {
  TableModel& m = model;
  if (!first_of_entry || continues) {
    if (m.audio) {
      out.put(m.audio_code[m.cur_channel][SYMBOL_AUDIO_TABLES],
              m.audio_len[m.cur_channel][SYMBOL_AUDIO_TABLES]);
    } else {
      out.put(m.main_code[SYMBOL_LZ_TABLES], m.main_len[SYMBOL_LZ_TABLES]);
    }
    stats->switch_symbols += 1;
  }

  uint8_t arr[LENGTH_ARRAY_BYTES];
  const int entries = block_lengths(b, arr);
  TablePlan plain, keep;
  plan_table(arr, ZERO_LENGTHS, entries, b.audio, plain);
  const bool keep_allowed = m.prev_entries >= entries && m.prev_audio == b.audio;
  const TablePlan* plan = &plain;
  if (keep_allowed) {
    plan_table(arr, m.prev_lengths, entries, b.audio, keep);
    keep.keep = true;
    if (keep.bits < plain.bits) plan = &keep;
  }

  out.put(b.audio ? 1 : 0, 1);
  out.put(plan->keep ? 1 : 0, 1);
  if (b.audio) out.put(static_cast<uint32_t>(b.channels - 1), 2);
  for (int i = 0; i < BITLEN_SYMBOLS; ++i) out.put(plan->bitlen_len[i], 4);
  uint16_t bitlen_code[BITLEN_SYMBOLS];
  huff_build_codes(plan->bitlen_len, BITLEN_SYMBOLS, bitlen_code);
  for (const LenSym& s : plan->syms) {
    out.put(bitlen_code[s.sym], plan->bitlen_len[s.sym]);
    if (s.sym >= 16) {
      out.put(s.extra, RUN_FIELD_BITS[s.sym - 16]);
      stats->run_symbols[s.sym - 16] += 1;
    }
  }
  if (plan->keep) stats->keep_table_blocks += 1;
  stats->table_bits += plan->bits;

  // The decoder now holds this array (zeros beyond its entries) and these tables.
  std::memcpy(m.prev_lengths, arr, LENGTH_ARRAY_BYTES);
  m.prev_entries = entries;
  m.prev_audio = b.audio;
  m.have_tables = true;
  m.audio = b.audio;
  for (int i = 0; i < entries; ++i)
    stats->max_code_bits = std::max<uint64_t>(stats->max_code_bits, arr[i]);

  if (b.audio) {
    stats->audio_table_blocks += 1;
    m.channels = b.channels;
    if (m.cur_channel >= b.channels) m.cur_channel = 0;
    for (int c = 0; c < b.channels; ++c) {
      std::memcpy(m.audio_len[c], arr + c * AUDIO_SYMBOLS, AUDIO_SYMBOLS);
      huff_build_codes(m.audio_len[c], AUDIO_SYMBOLS, m.audio_code[c]);
    }
    int ch = m.cur_channel;
    for (uint8_t s : b.audio_symbols) {
      out.put(m.audio_code[ch][s], m.audio_len[ch][s]);
      ch = ch + 1 == b.channels ? 0 : ch + 1;
    }
    m.cur_channel = ch;
    stats->audio_bytes[b.channels - 1] += b.audio_symbols.size();
    return;
  }

  stats->lz_table_blocks += 1;
  std::memcpy(m.main_len, arr, MAIN_SYMBOLS);
  std::memcpy(m.dist_len, arr + MAIN_SYMBOLS, DIST_SYMBOLS);
  std::memcpy(m.recent_len_len, arr + MAIN_SYMBOLS + DIST_SYMBOLS, RECENT_LEN_SYMBOLS);
  huff_build_codes(m.main_len, MAIN_SYMBOLS, m.main_code);
  huff_build_codes(m.dist_len, DIST_SYMBOLS, m.dist_code);
  huff_build_codes(m.recent_len_len, RECENT_LEN_SYMBOLS, m.recent_len_code);
  for (const LzToken& t : b.lz) {
    out.put(m.main_code[t.sym], m.main_len[t.sym]);
    if (t.bonus) stats->bonus_matches += 1;
    if (t.sym < 256) {
      stats->literals += 1;
    } else if (t.sym == SYMBOL_REPEAT_MATCH) {
      stats->repeat_matches += 1;
    } else if (t.sym < SYMBOL_SHORT_FIRST) {
      out.put(m.recent_len_code[t.sub], m.recent_len_len[t.sub]);
      out.put(t.extra1, t.bits1);
      stats->recent_matches[t.sym - SYMBOL_RECENT_FIRST] += 1;
    } else if (t.sym < SYMBOL_LZ_TABLES) {
      out.put(t.extra1, t.bits1);
      stats->short_matches += 1;
    } else {
      out.put(t.extra1, t.bits1);
      out.put(m.dist_code[t.sub], m.dist_len[t.sub]);
      out.put(t.extra2, t.bits2);
      stats->new_matches += 1;
    }
  }
}

// One symbol that is not a table-block symbol, for the decoder's look-ahead to drop: the
// one with the shortest code in the current table.
void Rar20EncoderState::write_trailing_symbol() {
  const TableModel& m = model;
  const uint8_t* len = m.audio ? m.audio_len[m.cur_channel] : m.main_len;
  const uint16_t* code = m.audio ? m.audio_code[m.cur_channel] : m.main_code;
  const int count = m.audio ? 256 : MAIN_SYMBOLS;
  int pick = -1;
  for (int i = 0; i < count; ++i) {
    if (i == SYMBOL_LZ_TABLES && !m.audio) continue;
    if (len[i] != 0 && (pick < 0 || len[i] < len[pick])) pick = i;
  }
  // Every table written keeps a code for a symbol other than the table-block one.
  if (pick >= 0) out.put(code[pick], len[pick]);
}

// The blocks were chosen one segment at a time, seeing only the block before. Looking back
// over the whole entry, two neighbours of the same mode whose joint table codes them in
// fewer bits than their two tables are joined (their symbols stay as they are: joining
// never changes the decoder's state along the way).
void merge_neighbours(std::vector<Block>& blocks, uint64_t table_block_bits) {
  bool changed = true;
  while (changed) {
    changed = false;
    for (size_t i = 0; i + 1 < blocks.size(); ++i) {
      Block& a = blocks[i];
      Block& b = blocks[i + 1];
      if (a.audio != b.audio || a.channels != b.channels) continue;
      Block joint;
      joint.audio = a.audio;
      joint.channels = a.channels;
      joint.lz_counts = a.lz_counts;
      joint.lz_counts.add(b.lz_counts);
      joint.audio_counts = a.audio_counts;
      joint.audio_counts.add(b.audio_counts);
      const uint64_t joint_bits = block_cost(joint);
      // A table block less also saves its decoding time (table_block_bits).
      if (joint_bits >= a.cost_bits + b.cost_bits + table_block_bits) continue;
      a.lz.insert(a.lz.end(), b.lz.begin(), b.lz.end());
      a.audio_symbols.insert(a.audio_symbols.end(), b.audio_symbols.begin(),
                             b.audio_symbols.end());
      a.lz_counts = joint.lz_counts;
      a.audio_counts = joint.audio_counts;
      a.literal_only = a.literal_only && b.literal_only;
      a.cost_bits = joint_bits;
      a.end = b.end;
      a.lz_after = b.lz_after;
      blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      changed = true;
    }
  }
}

// The decoding time charged for a parse's symbols (DecodeWeights::symbol_sixteenths), in bits.
uint64_t Rar20EncoderState::charge_bits(const LzCounts& counts) const {
  uint64_t n[5] = {};
  for (int i = 0; i < 256; ++i) n[0] += counts.main[i];
  n[1] = counts.main[SYMBOL_REPEAT_MATCH];
  for (int k = 0; k < 4; ++k) n[2] += counts.main[SYMBOL_RECENT_FIRST + k];
  for (int k = 0; k < 8; ++k) n[3] += counts.main[SYMBOL_SHORT_FIRST + k];
  for (int c = 0; c < 28; ++c) n[4] += counts.main[SYMBOL_LENGTH_FIRST + c];
  uint64_t sixteenths = 0;
  for (int k = 0; k < 5; ++k) sixteenths += n[k] * static_cast<uint64_t>(charge[k]);
  return sixteenths / 16;
}

// Each segment was parsed with prices guessed from the statistics seen so far. Once the
// blocks are settled, every LZ block is parsed again over its whole range, in order, with
// prices from its own symbol counts, and then from the counts of that parse; the cheapest
// of these parses (the first one included while the match state at the block's start is
// unchanged) is kept. The ranges stay as they are, so audio blocks in between keep their
// symbols; the match state travels from block to block as the decoder's does.
constexpr size_t REPARSE_PIECE = 64 * 1024;

void Rar20EncoderState::reparse_blocks(std::vector<Block>& blocks, size_t begin,
                                       const LzState& start) {
  finder.rewind(begin >= WINDOW_BYTES ? begin - WINDOW_BYTES : 0, begin);
  const size_t saved_end = entry_end;
  LzState st = start;
  for (Block& b : blocks) {
    if (b.audio || b.literal_only) {  // literals only: the match state passes unchanged
      finder.insert_until(b.end);
      if (b.literal_only) b.lz_before = b.lz_after = st;
      continue;
    }
    const bool first_still_valid = std::memcmp(&st, &b.lz_before, sizeof st) == 0;
    uint64_t best_bits = first_still_valid ? b.cost_bits + charge_bits(b.lz_counts) : UINT64_MAX;
    Block best;
    LzState best_after{};
    bool replaced = false;
    LzCounts counts = b.lz_counts;
    for (int pass = 0; pass < params.reparse_passes; ++pass) {
      prices.set_from(counts);
      finder.mark();
      Block again;
      LzState after = st;
      // In pieces, which bounds the parse's memory on long blocks; the block's range stays
      // (matches end inside each piece).
      for (size_t from = b.begin; from < b.end; from += REPARSE_PIECE) {
        entry_end = std::min(b.end, from + REPARSE_PIECE);
        parse_optimal(from, entry_end, after, again);
      }
      finder.restore();
      again.cost_bits = block_cost(again);
      const uint64_t bits = again.cost_bits + charge_bits(again.lz_counts);
      counts = again.lz_counts;
      if (bits < best_bits) {
        best_bits = bits;
        best = std::move(again);
        best_after = after;
        replaced = true;
      }
    }
    finder.insert_until(b.end);
    if (replaced) {
      b.lz = std::move(best.lz);
      b.lz_counts = best.lz_counts;
      b.cost_bits = best.cost_bits;
      b.lz_before = st;
      b.lz_after = best_after;
    }
    st = b.lz_after;
  }
  entry_end = saved_end;
  lz = st;
}

// Segments join their open block greedily, one at a time, which misses where a run of
// segments would pay for a table of its own only together. So each run of segments coded in
// the same mode (and channel count) is cut again into blocks by a shortest path over the
// segment boundaries: a block costs its estimated bits plus table_block_bits. A block spans
// at most MAX_CUT_SPAN segments, which bounds the work on long runs.
constexpr size_t MAX_CUT_SPAN = 96;

std::vector<Block> cut_runs(std::vector<Block>& pieces, uint64_t table_block_bits) {
  std::vector<Block> out;
  size_t i = 0;
  while (i < pieces.size()) {
    size_t j = i + 1;
    while (j < pieces.size() && pieces[j].audio == pieces[i].audio &&
           pieces[j].channels == pieces[i].channels)
      ++j;
    const size_t m = j - i;
    const bool audio = pieces[i].audio;
    std::vector<uint64_t> best(m + 1, UINT64_MAX);
    std::vector<size_t> from(m + 1, 0);
    best[0] = 0;
    for (size_t e = 1; e <= m; ++e) {
      Block joint;
      joint.audio = audio;
      joint.channels = pieces[i].channels;
      for (size_t b = e; b-- > 0 && e - b <= MAX_CUT_SPAN;) {
        if (audio) joint.audio_counts.add(pieces[i + b].audio_counts);
        else joint.lz_counts.add(pieces[i + b].lz_counts);
        const uint64_t cost = best[b] + block_cost(joint) + table_block_bits;
        if (cost < best[e]) {
          best[e] = cost;
          from[e] = b;
        }
      }
    }
    std::vector<size_t> cuts;
    for (size_t e = m; e > 0; e = from[e]) cuts.push_back(e);
    size_t b = 0;
    for (size_t k = cuts.size(); k-- > 0;) {
      const size_t e = cuts[k];
      Block blk = std::move(pieces[i + b]);
      for (size_t q = b + 1; q < e; ++q) {
        Block& p = pieces[i + q];
        blk.lz.insert(blk.lz.end(), p.lz.begin(), p.lz.end());
        blk.audio_symbols.insert(blk.audio_symbols.end(), p.audio_symbols.begin(),
                                 p.audio_symbols.end());
        blk.lz_counts.add(p.lz_counts);
        blk.audio_counts.add(p.audio_counts);
        blk.literal_only = blk.literal_only && p.literal_only;
        blk.end = p.end;
        blk.lz_after = p.lz_after;
      }
      blk.cost_bits = block_cost(blk);
      out.push_back(std::move(blk));
      b = e;
    }
    i = j;
  }
  return out;
}

// ---------------------------------------------------------------- public side

Rar20Encoder::Rar20Encoder() : state(std::make_unique<Rar20EncoderState>()) {}
Rar20Encoder::~Rar20Encoder() = default;

void Rar20Encoder::reset(const unsigned char* stream, size_t stream_bytes, int level,
                         PackMode mode, size_t block_bytes, DecodeWeights weights) {
  Rar20EncoderState& s = *state;
  s.data = stream;
  s.size = stream_bytes;
  s.level = level;
  s.mode = mode;
  s.params = level_params(level);
  s.forced_block_bytes = block_bytes;
  if (block_bytes) s.params.segment = block_bytes;
  set_weights(weights);
  s.finder.reset(stream, stream_bytes, s.params.table_ways);
  s.lz = LzState{};
  s.audio = AudioState{};
  s.model = TableModel{};
  s.prices.set_defaults();
}

void Rar20Encoder::set_weights(DecodeWeights weights) {
  Rar20EncoderState& s = *state;
  s.weights = s.forced_block_bytes ? NO_DECODE_WEIGHTS : weights;
  for (int k = 0; k < 5; ++k) s.charge[k] = static_cast<int32_t>(s.weights.symbol_sixteenths[k]);
}

bool Rar20Encoder::looks_incompressible(size_t begin, size_t end) {
  Rar20EncoderState& s = *state;
  if (!s.params.literal_probe || s.mode == PackMode::Audio || begin == end) return false;
  for (size_t pos = begin; pos < end;) {
    const size_t window_end = probe_window_end(pos, end);
    if (!s.incompressible(pos, window_end)) return false;
    pos = window_end;
  }
  return true;
}

std::vector<unsigned char> Rar20Encoder::encode_entry(size_t begin, size_t end, bool continues,
                                                      PackStats& stats) {
  Rar20EncoderState& s = *state;
  s.out = BitWriter{};
  s.stats = &stats;
  s.entry_end = end;

  Block open;
  bool have_open = false;
  std::vector<Block> closed;  // the entry's blocks, written once the entry is parsed
  uint64_t closed_bits = 0;  // estimated bits of the closed blocks, for on_progress
  constexpr size_t PROGRESS_STEP = 256 * 1024;
  size_t next_progress = begin + PROGRESS_STEP;
  auto close_open = [&]() {
    closed_bits += open.cost_bits;
    closed.push_back(std::move(open));
    open = Block{};
    have_open = false;
  };

  const LzState lz_at_begin = s.lz;
  s.memo_reset(begin, end);
  const bool cut = s.params.cut_runs && s.forced_block_bytes == 0;
  std::vector<Block> pieces;  // with cut: every segment as coded, before any joining
  const bool literal_probe = s.params.literal_probe && s.mode != PackMode::Audio;
  size_t window_end = begin;  // the probe window holding pos
  bool window_literal = false;
  size_t pos = begin;
  while (pos < end) {
    if (literal_probe && pos >= window_end) {
      window_end = probe_window_end(pos, end);
      window_literal = s.incompressible(pos, window_end);
    }
    const bool literal = literal_probe && window_literal;
    const size_t seg_end = literal ? window_end : std::min(end, pos + s.params.segment);
    // The quick levels probe the segment's byte differences (auto mode): see below.
    const bool probing = s.params.audio_probe && s.mode == PackMode::Auto && !literal;
    ByteProbe probe;
    int probe_pick = 0;
    if (probing) {
      probe = probe_bytes(s.data + pos, seg_end - pos, true);
      for (int c = 1; c < 4; ++c)
        if (probe.delta[c] + AUDIO_TABLE_GUESS * c < probe.delta[probe_pick] + AUDIO_TABLE_GUESS * probe_pick)
          probe_pick = c;
    }
    // Trial 1: LZ. The parse sets where the segment really ends.
    Block lz_block;
    LzState lz_after = s.lz;
    size_t parse_end = seg_end;
    if (literal) {
      lz_block.lz.reserve(seg_end - pos);
      for (size_t i = pos; i < seg_end; ++i) add_literal(lz_block, s.data[i]);
      lz_block.literal_only = true;
      // Still inserted: a later copy of these bytes is a match worth finding.
      s.finder.insert_until(seg_end);
    } else if (s.mode != PackMode::Audio) {
      if (s.params.optimal) {
        // First pass with the prices at hand, second with those of the first pass (joined
        // with the open block's statistics, which this segment will likely share).
        s.finder.mark();
        Block first;
        LzState first_state = s.lz;
        s.parse_optimal(pos, seg_end, first_state, first);
        LzCounts counts = first.lz_counts;
        if (have_open && !open.audio) counts.add(open.lz_counts);
        s.prices.set_from(counts);
        s.finder.restore();
        parse_end = s.parse_optimal(pos, seg_end, lz_after, lz_block);
      } else {
        parse_end = s.parse_lz(pos, seg_end, lz_after, lz_block);
      }
    } else {
      s.finder.insert_until(seg_end);
    }
    // Trials 2 to 5: audio with 1 to 4 channels over the same bytes.
    Block audio_block[4];
    AudioState audio_after[4];
    bool tried[4] = {};
    if (s.mode != PackMode::Lz && !literal) {
      for (int c = 0; c < 4; ++c) tried[c] = true;
      if (probing) {
        // The quick levels try one channel count, the one whose byte differences carry the
        // least entropy, and only where that promises fewer bits than the bytes themselves
        // and about as few as the LZ parse (the predictor usually does better than a plain
        // difference). The open audio block's count is tried as well, so it can go on.
        // (The probe saw the segment up to seg_end; the parse may have ended a little later.)
        const bool promising = probe.delta[probe_pick] < probe.raw &&
                               probe.delta[probe_pick] / 256 < block_cost(lz_block) * 5 / 4;
        for (int c = 0; c < 4; ++c)
          tried[c] = promising && (c == probe_pick || (have_open && open.audio && open.channels == c + 1));
      }
      for (int c = 0; c < 4; ++c) {
        if (!tried[c]) continue;
        audio_after[c] = s.audio;
        s.run_audio(pos, parse_end, c + 1, audio_after[c], audio_block[c]);
      }
    }
    // Of the channel counts, only the two with the least symbol entropy and the one that
    // could join the open block are priced exactly (Huffman codes and table block).
    int audio_pick = -1, audio_second = -1;
    if (s.mode != PackMode::Lz) {
      uint64_t least = 0, second = 0;
      for (int c = 0; c < 4; ++c) {
        if (!tried[c]) continue;
        uint64_t bits = AUDIO_TABLE_GUESS * (c + 1);
        for (int ch = 0; ch <= c; ++ch) bits += entropy_bits(audio_block[c].audio_counts.freq[ch]);
        if (audio_pick < 0 || bits < least) {
          second = least;
          audio_second = audio_pick;
          least = bits;
          audio_pick = c + 1;
        } else if (audio_second < 0 || bits < second) {
          second = bits;
          audio_second = c + 1;
        }
      }
    }
    // Price each choice: joining the open block or starting a new one.
    int best = -1;  // 0: LZ, 1..4: audio channels
    bool best_joins = false;
    uint64_t best_bits = UINT64_MAX, best_merged_bits = 0;
    for (int k = 0; k <= 4; ++k) {
      if (k == 0 && s.mode == PackMode::Audio) continue;
      if (k > 0 && (s.mode == PackMode::Lz || !tried[k - 1])) continue;
      if (k > 0 && k != audio_pick && k != audio_second &&
          !(have_open && open.audio && open.channels == k))
        continue;
      Block& cand = k == 0 ? lz_block : audio_block[k - 1];
      cand.cost_bits = block_cost(cand);
      // Decoding time, as bits: audio bytes decode slower than LZ ones, and a new table
      // block rebuilds every table of its mode.
      const uint64_t decode_bits =
          k == 0 ? 0 : (uint64_t{s.weights.audio_byte_sixteenths} * (parse_end - pos) + 8) / 16;
      uint64_t bits = cand.cost_bits + s.weights.table_block_bits;
      bool joins = false;
      uint64_t merged_bits = 0;
      if (have_open && open.audio == cand.audio && open.channels == cand.channels &&
          s.forced_block_bytes == 0) {
        Block merged;
        merged.audio = open.audio;
        merged.channels = open.channels;
        merged.lz_counts = open.lz_counts;
        merged.audio_counts = open.audio_counts;
        merged.lz_counts.add(cand.lz_counts);
        merged.audio_counts.add(cand.audio_counts);
        merged_bits = block_cost(merged);
        const uint64_t grow = merged_bits > open.cost_bits ? merged_bits - open.cost_bits : 0;
        if (grow <= bits) {
          bits = grow;
          joins = true;
        }
      }
      bits += decode_bits;
      if (bits < best_bits) {
        best_bits = bits;
        best = k;
        best_joins = joins;
        best_merged_bits = merged_bits;
      }
    }
    Block& chosen = best == 0 ? lz_block : audio_block[best - 1];
    chosen.begin = pos;
    chosen.end = parse_end;
    chosen.lz_before = s.lz;
    chosen.lz_after = best == 0 ? lz_after : s.lz;
    if (cut) pieces.push_back(chosen);
    if (best == 0) {
      s.lz = lz_after;
    } else {
      s.audio = audio_after[best - 1];
    }
    if (best_joins) {
      open.lz.insert(open.lz.end(), chosen.lz.begin(), chosen.lz.end());
      open.audio_symbols.insert(open.audio_symbols.end(), chosen.audio_symbols.begin(),
                                chosen.audio_symbols.end());
      open.lz_counts.add(chosen.lz_counts);
      open.audio_counts.add(chosen.audio_counts);
      open.literal_only = open.literal_only && chosen.literal_only;
      open.cost_bits = best_merged_bits;
      open.end = chosen.end;
      open.lz_after = chosen.lz_after;
    } else {
      if (have_open) close_open();
      open = std::move(chosen);
      have_open = true;
    }
    if (!open.audio) s.prices.set_from(open.lz_counts);
    pos = parse_end;
    if (on_progress && pos >= next_progress) {
      next_progress = pos + PROGRESS_STEP;
      on_progress(pos - begin, closed_bits + open.cost_bits);
    }
  }

  if (have_open) close_open();
  if (cut) closed = cut_runs(pieces, s.weights.table_block_bits);
  if (s.forced_block_bytes == 0) merge_neighbours(closed, s.weights.table_block_bits);
  if (s.params.reparse_passes > 0) {
    s.reparse_blocks(closed, begin, lz_at_begin);
    if (s.forced_block_bytes == 0) merge_neighbours(closed, s.weights.table_block_bits);
  }
  if (closed.empty() && !continues) {
    // An empty entry still opens with a table block: the decoder reads one.
    closed.emplace_back();
  }
  for (size_t i = 0; i < closed.size(); ++i) s.write_block(closed[i], i == 0, continues);
  s.write_trailing_symbol();
  s.out.flush();
  return std::move(s.out.out);
}
