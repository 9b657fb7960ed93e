// Private to the extraction library: the RAR 2.0 decompressor's module-level state and the
// operations of its stages, one file each. Calls run one way, from the entry driver down:
//   entry.cpp (unpack_entry, the resets) -> lz.cpp, audio.cpp (the decoding loops)
//     -> tables.cpp (table blocks) -> huffman.cpp (tables and the LZ loop's lookups)
//     -> bitin.cpp (bit input, filled by the driver's reader) -> give_up.cpp;
//   the loops and the driver also flush through window.cpp (window.h: the match copy).
// Every one of them works on the state, which unpack_state.cpp defines below them all.
//
// Everything is fixed-size and lives in one instance, `unpack_state`; nothing here is
// allocated. The hot operations (bit peeks, symbol decoding) are inline so that the decoding
// loops in lz.cpp and audio.cpp can run them on register copies of the bit position; the module-level
// forms (`peek_bits`, `decode_symbol`, ...) are the same code run on the state itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "audio_predictor.h"
#include "rar_state.h"

// ---------------------------------------------------------------- sizes and thresholds
constexpr uint32_t PACK_BUF_BYTES = 8192;  // input buffer of packed bytes
constexpr uint32_t PACK_KEEP_BYTES = 32;   // bytes a refill moves from the end to the front
constexpr uint32_t PACK_REFILL_FROM = PACK_BUF_BYTES - PACK_KEEP_BYTES;  // 8160
// Bytes behind pack_buf that a load may touch, never filled (so always zero): a 4-byte peek
// touches one; a register reader (below) loads eight bytes at a time, at most from byte 8190,
// where a table block can end and a decoding loop then starts its reader.
constexpr uint32_t PACK_PEEK_PADDING = 8;
// Refill thresholds: a reader refills when pack_pos is above its threshold. All lie above
// 8160, so a refill always sees pack_pos in 8163..8191 and keeps the unread bytes. Each leaves
// room for the longest step that follows without a check. A peek reads pack_pos..pack_pos + 2;
// the last peek of a step comes after at most 7 bits already consumed in the start byte plus
// all of the step's bits but its last field:
//   decoding loop:  15-bit length symbol, 5 extra bits, 15-bit distance symbol (then 16 bits)
//   table header:   4 header bits and 18 of the 19 four-bit lengths
//   length symbol:  one 15-bit symbol (then a run field of at most 7 bits)
constexpr uint32_t REFILL_ABOVE_LOOP = 8162;
constexpr uint32_t LZ_STEP_BITS = 15 + 5 + 15 + 16;  // the most bits one LZ step reads
constexpr uint32_t REFILL_ABOVE_TABLE_HEADER = 8167;
constexpr uint32_t REFILL_ABOVE_LENGTH_SYMBOL = 8187;
static_assert(REFILL_ABOVE_LOOP + (7 + LZ_STEP_BITS - 16) / 8 + 2 < PACK_BUF_BYTES);
static_assert(REFILL_ABOVE_TABLE_HEADER + (7 + 4 + 18 * 4) / 8 + 2 < PACK_BUF_BYTES);
static_assert(REFILL_ABOVE_LENGTH_SYMBOL + (7 + 15) / 8 + 2 < PACK_BUF_BYTES);
static_assert(REFILL_ABOVE_LOOP >= PACK_REFILL_FROM);
static_assert(REFILL_ABOVE_LENGTH_SYMBOL + (7 + 15 + 7) / 8 + 8 <=
              PACK_BUF_BYTES + PACK_PEEK_PADDING);

// A damaged entry must not keep the decoder busy for ever: every step reads at least one bit,
// and the input buffer never runs dry (a refill that reads nothing leaves the old bytes to be
// read again), so the entry is given up once the decoder has consumed more than
// PACKED_OVERREAD_MAX_BYTES past the end of the entry's packed data, checked at every refill
// and after the last step. Well-formed data never takes a bit from there; the allowance is
// the buffer's own look-ahead, the bytes that a refill keeps. IDLE_STEPS_MAX bounds the steps
// in a row that write nothing (a table block, a repeat of a match of length 0), which well-formed
// data has no reason to send either.
constexpr int32_t PACKED_OVERREAD_MAX_BYTES = static_cast<int32_t>(PACK_KEEP_BYTES);
constexpr uint32_t IDLE_STEPS_MAX = 1u << 16;

// A flush runs when fewer than this many window places are free before the oldest byte
// not yet handed on; the longest step's match writes 260 bytes (224 + 3 + 31 + 2). The ahead
// copy's stores past a match (window.h, AHEAD_BYTES) need no room here: it runs only while
// every place from the window position on is unwritten, so no pending byte lies there.
constexpr uint32_t FLUSH_MARGIN = 270;
static_assert(MATCH_MAX_BYTES < FLUSH_MARGIN);

// ---------------------------------------------------------------- decode tables
// Direct lookup in front of the limit search: the first QUICK_BITS bits of the peeked value index
// `quick`; an entry holds (symbol << QUICK_SYMBOL_SHIFT) | code length for codes of at most
// QUICK_BITS bits, and 0 where the code is longer, so that the limit search decides. 10 bits
// (a 2 KiB table) was the best size measured on the tune archive (bench/notes.md#quick-bits).
constexpr uint32_t QUICK_BITS = 10;
// The main table's lookup (main_entries), which the LZ loop goes through for every symbol,
// is one bit wider: its literal codes are often longer than 10 bits in sampled sound, and
// the limit search for them cost more than the larger build (bench/notes.md#quick-bits).
constexpr uint32_t MAIN_LOOKUP_BITS = 11;
// Bits 4 and 5 of an entry stay 0, so that its low six bits are the code length: the audio
// loop shifts its bit register by `entry & 63`, which x86-64 shift instructions do by
// themselves, so the compiler drops the mask and the chain from one symbol's lookup to the
// next is one instruction shorter.
constexpr uint32_t QUICK_SYMBOL_SHIFT = 6;
constexpr uint32_t QUICK_LENGTH_MASK = 15;
static_assert(MAIN_SYMBOLS < (1u << (16 - QUICK_SYMBOL_SHIFT)),
              "a symbol must fit the upper bits of an entry");

// A canonical Huffman decoding table for an alphabet of N symbols.
//   limit[k]  (k = 1..15): the code value after the last code of length k, left-aligned in
//             16 bits and capped at 0xFFFF; limit[0] is 0. Never decreasing in k.
//   first[k]: index in `symbols` of the first symbol with a k-bit code.
//   symbols:  the coded symbols by code length, then by value. A build writes only as many
//             entries as there are coded symbols; the rest keep what they held.
//   quick:    the direct lookup, indexed by the first quick_bits bits: QUICK_BITS for the
//             large alphabets; fewer for the two small ones, which are rebuilt at every table
//             block and whose codes are short (a table block is cheaper for it: filling the
//             lookup was most of the bit-length table's build).
template <uint32_t N>
struct DecodeTable {
  static constexpr uint32_t quick_bits = N <= 19             ? 7
                                         : N <= 28           ? 8
                                         : N == MAIN_SYMBOLS ? MAIN_LOOKUP_BITS
                                                             : QUICK_BITS;
  static constexpr uint32_t quick_entries = 1u << quick_bits;
  uint32_t num_symbols;           // alphabet size the table was last built for (N), 0 before
  uint32_t limit[16];             // left-aligned end of each length's codes, capped at 0xFFFF
  uint32_t first[16];             // first index in symbols of each length
  uint32_t symbols[N];            // symbols ordered by code length, then value
  uint16_t quick[quick_entries];  // derived by the build: (symbol << 6) | length, or 0
                                  // (audio tables: also 0 for the table-block symbol);
                                  // not built for the LZ tables, whose lookups are the
                                  // LZ loop's entries (main_entries, ...)
  uint32_t call;                  // decoder_call of its last build (see build_decode_table)
};

// ---------------------------------------------------------------- the state
struct UnpackState {
  // Bit input: bytes of the current entry's packed data, most significant bit first.
  // Packed bytes; refills move the last 32 to the front. The padding behind the 8192 bytes
  // is never filled and only lets a peek load more bytes than it uses.
  uint8_t pack_buf[PACK_BUF_BYTES + PACK_PEEK_PADDING];
  uint32_t pack_pos;  // index of the byte holding the next unread bit
  uint32_t pack_bit;  // bits of that byte consumed, 0..7, from the top
  uint32_t pack_end;  // valid bytes after the last fill (for trailing tables)

  // Code tables; only rebuilt, never cleared.
  DecodeTable<MAIN_SYMBOLS> main_table;
  DecodeTable<DIST_SYMBOLS> dist_table;
  DecodeTable<RECENT_LEN_SYMBOLS> recent_len_table;
  DecodeTable<AUDIO_SYMBOLS> audio_tables[AUDIO_CHANNELS_MAX];
  DecodeTable<BITLEN_SYMBOLS> bitlen_table;
  // The LZ loop's lookups (lookup_entries.h): the quick lookups of the main, distance and
  // recent-length tables with each symbol's extra bits and base folded in, built with those
  // tables. 0 where quick holds 0.
  uint32_t main_entries[DecodeTable<MAIN_SYMBOLS>::quick_entries];
  uint32_t dist_entries[DecodeTable<DIST_SYMBOLS>::quick_entries];
  uint32_t recent_entries[DecodeTable<RECENT_LEN_SYMBOLS>::quick_entries];
  uint8_t prev_lengths[LENGTH_ARRAY_BYTES];  // the last table block's lengths (0..15 each)
  int32_t audio_block;                       // 1: the current block is in audio mode
  int32_t channels;                          // channels of the current audio block, 1..4
  int32_t cur_channel;                       // channel of the next audio byte, 0..channels - 1

  // Window and matches.
  unsigned char* window;  // the driver's 1 MiB window, ring addressed with the mask
  uint32_t win_pos;       // where the next output byte goes, 0..WINDOW_MASK
  uint32_t flush_pos;     // window bytes before this were handed on (or passed over)
  // The window is never cleared: it holds whatever the heap gave until the call writes it.
  // What the call has written is [0, win_pos) until win_pos first wraps, and the whole window
  // after that, for every entry chain starts at 0 (a non-solid entry resets win_pos; a solid
  // one that is the call's first clears the window instead). Every read of a place beyond
  // that gives 0, as a cleared window would. win_full is set by the flush that follows the
  // first wrap; until that flush, win_pos < flush_pos tells of it (at most WINDOW_BYTES - 10
  // bytes are ever pending, so win_pos never comes round to flush_pos).
  uint32_t win_full;        // 1: every window byte has been written (or cleared)
  uint32_t in_place;        // 1: the window is out_buf itself (decodes_in_place)
  uint32_t recent_dist[4];  // ring of the last four match distances
  uint32_t recent_next;     // distances stored so far; next slot is recent_next % 4
  uint32_t rep_len;         // length of the last match, bonuses included, in bytes
  uint32_t rep_dist;        // distance of the last match, in bytes

  // Audio predictor.
  AudioChannel audio_channels[AUDIO_CHANNELS_MAX];  // one record per channel
  int32_t channel_delta;                            // step of the last byte produced on any channel

  // Giving a damaged entry up (kept behind the fields the loops use all the time).
  // Index in pack_buf just past the last byte of the entry's packed data that the fills put
  // there: 8192 while the data goes on, less once a read came up short, negative once the
  // bytes that refills kept are all past the data's end.
  int32_t data_end;
  uint32_t given_up;        // 1: the entry was given up (and logged); the loops stop
  uint32_t idle_steps;      // steps in a row that wrote nothing
  int32_t idle_dest;        // dest_size at the last of them
  uint32_t buffer_defined;  // 1: every byte of pack_buf was written in this call
};

extern UnpackState unpack_state;

// Counts rar_extract calls (unpack_state_begin_call). A call must not read what an earlier one
// left in the state; rather than clear it all at every call, the few places that a call can
// read before it writes them are made to read as at program start where they are first used:
// the input buffer's bytes behind a short first fill (refill_input), the places of a table's
// `symbols` past its coded symbols at the table's first build (build_decode_table), and the
// whole state for an entry that continues the state of an entry before it when no entry of
// this call came before (unpack_state_clear, from the driver). Everything else an entry
// without FLAG_SOLID_ENTRY writes before it reads: its reset clears positions, matches, the
// predictor and the previous lengths, its first table block builds the tables of its mode,
// and a block of the other mode builds that mode's before they are used.
extern uint32_t decoder_call;

// ---------------------------------------------------------------- bit input (bitin.cpp)
// Where the bit input's bytes come from: reads up to count bytes of the entry's packed data
// to dest and returns how many it read (fewer at the data's end). Set by unpack_entry.
typedef uint32_t (*PackedReader)(unsigned char* dest, uint32_t count);
extern PackedReader packed_reader;
void refill_input(int first);

// The next 16 bits at (pos, bit) of buf, first bit in the most significant place.
// The three bytes at pos are read with one 32-bit big-endian load; its fourth byte (at most
// pack_buf[8192], inside the padding) is shifted out.
inline uint32_t bits_peek(const uint8_t* buf, uint32_t pos, uint32_t bit) {
  uint32_t v;
  std::memcpy(&v, buf + pos, sizeof v);
  v = __builtin_bswap32(v);
  return (v >> (16 - bit)) & 0xFFFF;
}

inline void bits_skip(uint32_t& pos, uint32_t& bit, uint32_t count_bits) {
  bit += count_bits;
  pos += bit >> 3;
  bit &= 7;
}

// An n-bit field (n = 0..16): 0 bits read nothing and give 0.
inline uint32_t bits_field(const uint8_t* buf, uint32_t& pos, uint32_t& bit, uint32_t n) {
  const uint32_t v = bits_peek(buf, pos, bit) >> (16 - n);
  bits_skip(pos, bit, n);
  return v;
}

inline uint32_t peek_bits() {
  return bits_peek(unpack_state.pack_buf, unpack_state.pack_pos, unpack_state.pack_bit);
}

inline void skip_bits(uint32_t count_bits) {
  bits_skip(unpack_state.pack_pos, unpack_state.pack_bit, count_bits);
}

inline uint32_t read_bits_field(uint32_t n) {
  return bits_field(unpack_state.pack_buf, unpack_state.pack_pos, unpack_state.pack_bit, n);
}

// ---------------------------------------------------------------- register bit reader
// The decoding loops read through a 64-bit register rather than peeking at pack_buf for every
// field: one load tops the register up to 56 or more bits, enough for a whole LZ step after its
// main symbol (5 + 15 + 16 bits), and a symbol is found from the register's top bits with no
// load of packed bytes on the way. The reader always mirrors pack_buf: the loops hand its
// position back to pack_pos/pack_bit before anything that moves or reads the buffer
// (refill_input, read_code_tables) and start a new reader after it.
//
// `next * 8 - count` is the stream position of the first unread bit, and `next * 8` always
// falls on a byte boundary: a top-up loads the eight bytes at `next` behind the valid bits and
// counts only the whole bytes that fit below 64 bits, so `count` becomes 56..63. The bits below
// the valid ones are the stream's own or zero, which the next top-up's OR leaves correct.
struct BitReader {
  uint64_t bits;   // unread bits, the first in the most significant place
  uint32_t count;  // how many of them are valid, 0..63
  uint32_t next;   // index in pack_buf of the first byte not yet counted in `bits`
};

inline uint64_t load_be64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return v;
#else
  return __builtin_bswap64(v);
#endif
}

// Reads pack_buf[next .. next + 7].
inline void reader_top_up(BitReader& r, const uint8_t* buf) {
  r.bits |= load_be64(buf + r.next) >> r.count;
  r.next += (63 - r.count) >> 3;
  r.count |= 56;
}

// A reader at byte pos, bit (0..7) of buf, with 49 or more valid bits.
inline BitReader reader_at(const uint8_t* buf, uint32_t pos, uint32_t bit) {
  BitReader r{0, 0, pos};
  reader_top_up(r, buf);
  r.bits <<= bit;
  r.count -= bit;
  return r;
}

inline uint32_t reader_position(const BitReader& r) { return r.next * 8 - r.count; }

// Hands a bit position in pack_buf back to the module-level pack_pos and pack_bit.
inline void set_pack_position(uint32_t bit_position) {
  unpack_state.pack_pos = bit_position >> 3;
  unpack_state.pack_bit = bit_position & 7;
}

inline void reader_consume(BitReader& r, uint32_t n) {
  r.bits <<= n;
  r.count -= n;
}

// An n-bit field (n = 0..16) from the valid bits; 0 bits give 0.
inline uint32_t reader_field(BitReader& r, uint32_t n) {
  const uint32_t v = static_cast<uint32_t>((r.bits >> (63 - n)) >> 1);
  reader_consume(r, n);
  return v;
}

// ---------------------------------------------------------------- Huffman (huffman.cpp)
// Builds table from count length bytes (only the low four bits of each are a length), and
// its direct lookup: table.quick, or with entries, entries[i] = entry_parts[symbol] + code
// length where quick[i] would hold that symbol and length, and 0 where it would hold 0
// (table.quick is then left as it was). The lookup entries of searched_symbol (if it is
// below N) are 0 too, so that only the limit search ever gives it. Instantiated for the five
// alphabet sizes.
template <uint32_t N>
void build_decode_table(const uint8_t* lengths, DecodeTable<N>& table, uint32_t count,
                        const uint32_t* entry_parts = nullptr, uint32_t* entries = nullptr,
                        uint32_t searched_symbol = N);

// The code length of the masked peek value v: the smallest k in 1..14 with v < limit[k],
// else 15. A fixed chain of at most four comparisons; limit[15] is never consulted.
inline uint32_t code_length_of(const uint32_t* limit, uint32_t v) {
  if (v < limit[8]) {
    if (v < limit[4]) {
      if (v < limit[2]) return v < limit[1] ? 1 : 2;
      return v < limit[3] ? 3 : 4;
    }
    if (v < limit[6]) return v < limit[5] ? 5 : 6;
    return v < limit[7] ? 7 : 8;
  }
  if (v < limit[12]) {
    if (v < limit[10]) return v < limit[9] ? 9 : 10;
    return v < limit[11] ? 11 : 12;
  }
  if (v < limit[14]) return v < limit[13] ? 13 : 14;
  return 15;
}

// The limit search on a peeked value: the symbol, and its code length in `length`. The
// decoding loops use it where the direct lookup has no entry (codes longer than QUICK_BITS).
template <uint32_t N>
inline uint32_t decode_long_code(const DecodeTable<N>& t, uint32_t peeked, uint32_t& length) {
  const uint32_t v = peeked & 0xFFFE;
  // k is 1..15; the mask changes nothing but lets g++ see that (it warns of index 16 in a
  // sanitizer build otherwise).
  const uint32_t k = code_length_of(t.limit, v) & 15;
  length = k;
  const uint32_t index = ((v - t.limit[k - 1]) >> (16 - k)) + t.first[k];
  return index < t.num_symbols ? t.symbols[index] : t.symbols[0];
}

// The plain decode through the limit search, from a peeked value; consumes the code.
template <uint32_t N>
inline uint32_t decode_from_limits(const DecodeTable<N>& t, uint32_t peeked, uint32_t& pos,
                                   uint32_t& bit) {
  uint32_t length;
  const uint32_t symbol = decode_long_code(t, peeked, length);
  bits_skip(pos, bit, length);
  return symbol;
}

// The decode used everywhere: the direct lookup for short codes, the limit search for the
// rest. Gives exactly what decode_from_limits gives for every peek value.
template <uint32_t N>
inline uint32_t decode_at(const DecodeTable<N>& t, const uint8_t* buf, uint32_t& pos,
                          uint32_t& bit) {
  const uint32_t peeked = bits_peek(buf, pos, bit);
  const uint32_t entry = t.quick[peeked >> (16 - DecodeTable<N>::quick_bits)];
  if (entry != 0) {
    bits_skip(pos, bit, entry & QUICK_LENGTH_MASK);
    return entry >> QUICK_SYMBOL_SHIFT;
  }
  return decode_from_limits(t, peeked, pos, bit);
}

// One symbol from the reader through the table's quick lookup, which must hold 15 or more
// valid bits.
template <uint32_t N>
inline uint32_t reader_decode(const DecodeTable<N>& t, BitReader& r) {
  const uint32_t entry = t.quick[r.bits >> (64 - DecodeTable<N>::quick_bits)];
  if (entry != 0) {
    reader_consume(r, entry & QUICK_LENGTH_MASK);
    return entry >> QUICK_SYMBOL_SHIFT;
  }
  uint32_t length;
  const uint32_t symbol = decode_long_code(t, static_cast<uint32_t>(r.bits >> 48), length);
  reader_consume(r, length);
  return symbol;
}

template <uint32_t N>
inline uint32_t decode_symbol(const DecodeTable<N>& table) {
  return decode_at(table, unpack_state.pack_buf, unpack_state.pack_pos, unpack_state.pack_bit);
}

// ---------------------------------------------------------------- huffman.cpp (LZ tables)
// Builds the main, distance and recent-length tables from a table block's code lengths (in
// that order), with main_entries, dist_entries and recent_entries (lookup_entries.h).
void build_lz_tables(const uint8_t* lengths);
// The next main-table symbol at the module-level bit position, from main_entries or the
// limit search; consumes its code (not its extra bits).
uint32_t decode_main_symbol();

// ---------------------------------------------------------------- give_up.cpp
// Gives the current entry up: logs the reason (the call fails with it) and stops the loops,
// which test given_up after every refill and table block.
void give_up_entry(const char* reason, unsigned line);
// Counts a step that wrote nothing; dest is the byte count after it. True when that made too
// many in a row: the entry has then been given up.
bool note_idle_step(int32_t dest);

// ---------------------------------------------------------------- tables.cpp
void read_code_tables();
void check_trailing_tables();

// ---------------------------------------------------------------- window.cpp (and window.h)
// Whether every window place holds a byte written in this call (see win_full), given the
// flush position that goes with win_pos.
inline bool window_all_written(uint32_t win_pos, uint32_t flush_pos) {
  return unpack_state.win_full != 0 || win_pos < flush_pos;
}
// Hands the window bytes from flush_pos to win_pos to out_buf (when the entry is the
// requested one). final_flush chooses the log lines of the flush after the decoding loop.
void flush_window(int final_flush = 0);

// ---------------------------------------------------------------- lz.cpp
// The last match and the ring of recent distances, for every kind of match.
inline void record_match(UnpackState& s, uint32_t length, uint32_t distance) {
  s.rep_len = length;
  s.rep_dist = distance;
  s.recent_dist[s.recent_next & 3] = distance;
  s.recent_next += 1;
}
// Runs LZ steps while dest_size is not negative and the block stays in LZ mode; returns after
// the step that read a table block of audio mode. wide: the AVX2 + BMI2 build of the loop.
void decode_lz(bool wide);

// ---------------------------------------------------------------- audio.cpp
// Runs audio steps while dest_size is not negative and the block stays in audio mode; returns
// after the step that read a table block of LZ mode (or of another channel count).
void decode_audio_steps();

// ---------------------------------------------------------------- entry.cpp
// Sets the state up for the current entry (file_header): an entry without FLAG_SOLID_ENTRY
// starts afresh, a solid one continues the entry before.
void reset_unpack_state();
