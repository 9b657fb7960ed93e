// The RAR 2.0 decompressor's main loop: LZ and audio symbols into a 1 MiB ring window, and
// the window's output to the requested entry's buffer.
//
// Format notes (LZ mode, symbols of the main table)
//   0..255    literal byte
//   256       repeat the last match (its length and distance)
//   257..260  match at the 1st..4th most recent distance; length from the recent-length table
//             (LEN_BASE + 2 + extra bits), +1 at distances >= 0x101, 0x2000 and 0x40000 each
//   261..268  two-byte match at a short distance (SHORT_BASE + 1 + extra bits)
//   269       a table block follows
//   270..297  new match: length code 0..27 (LEN_BASE + 3 + extra bits), then a distance symbol
//             (DIST_BASE + 1 + extra bits); +1 at distances >= 0x2000 and 0x40000 each
//   Every match stores its distance in the ring of recent distances and becomes the last match.
// In audio mode each symbol of the current channel's table is a prediction error (256: a table
// block follows) that audio.cpp turns into the output byte; channels are interleaved byte by
// byte.
//
// Damaged data: every step reads at least one bit, but steps that write nothing (a repeat of a
// match of length 0, a table block) do not count down the bytes owed, and the input never
// runs dry (old bytes are read again). So an entry is given up, and the call fails, once the
// decoder has read more than PACKED_OVERREAD_MAX_BYTES past the entry's packed data (checked
// at each refill and after the last step) or after IDLE_STEPS_MAX steps in a row that wrote
// nothing (unpack_state.h). The loops test given_up where they test for a refill.
//
// Output: bytes are written to the window and handed on in bulk. Before each step, when fewer
// than 270 places are free before the oldest byte not yet handed on, the pending bytes are
// flushed (one step writes at most 260); the rest goes at the end of the entry. A flush that
// would pass the entry's unpacked size copies nothing and ends the loop.
//
// Map of the fast paths. Each gives exactly what the plain rules above give, step by step;
// the plain code is the reference decoder of the tests (tests/unit/decoder_review/
// reference_decoder.cpp, reference::Decoder), which the differential review runs against
// both builds of these loops on bytes, log lines and the whole state.
//   decode_lz_steps (unpack_entry, while the block is in LZ mode; also built for AVX2 + BMI2
//   as decode_lz_steps_wide, see wide_loops.h). Keeps in registers: the bit reader r
//   (BitReader: 64 bits, their count, the next byte), the window position wpos, the flush
//   position flushed, the byte count dest, the next step's lookup entry and stretch_left.
//   It hands them back to the module-level state (set_pack_position, win_pos, dest_size)
//   around everything that works on that state: refill_input, flush_window,
//   read_code_tables. Plain form: per step, refill check, flush check, decode_symbol on
//   main_table, then the symbol's extra bits and distance as in the format notes.
//     - a stretch: the steps between two refill and flush checks, counted so that the
//       checks still come out true at the very same steps (stretch_left);
//     - literal runs: a literal step, and the literal steps right after it while the
//       stretch, the owed bytes and the window before its end last, run in an inner loop of
//       their own through a pointer, three literals a round with one top-up of the reader.
//       Plain form: one step per literal;
//     - lookup entries (main_entries, dist_entries, recent_entries): a symbol's code, extra
//       bits and base in one 32-bit entry, for codes of up to the lookup's bits; longer codes
//       take the limit search (entry_by_search). Plain form: decode_symbol, then the
//       extra-bit field;
//     - window_copy_ahead: while the chain has not come round the window, whole pieces that
//       may run past the match's end; window_copy otherwise: matches of at most 16 bytes with
//       the source wholly behind them, one blended 16-byte store (copy_short_blended); other
//       matches that neither wrap nor start before the entry chain, fixed-size pieces; the
//       rest, window_copy_wrapping, byte by byte with the mask, giving 0 for places the call
//       has not written (win_full). Plain form: the byte-by-byte copy with the mask over a
//       window cleared at the chain's start.
#include <cstring>

#include "unpack_state.h"
#include "wide_loops.h"

UnpackState unpack_state;

// ---------------------------------------------------------------- constant tables
// The length, distance and two-byte match tables are the format's (rar_format.h).
static_assert(MATCH_MAX_BYTES < FLUSH_MARGIN);

// ---------------------------------------------------------------- lookup entries
// The LZ loop finds main and distance symbols in lookups of its own, derived from the tables'
// direct lookups (`quick`). An entry also tells how many extra bits follow the symbol's code
// and what they are added to, so that the code and its extra bits are consumed together:
//   bits 0..4    bits taken: the code length plus the extra bits (at most 15 + 16)
//   bits 5..9    extra bits (0..16)
//   main table:  bits 10..21 the symbol; bits 22..30 the base, 0 for symbols without extra
//                bits: a new match's length base + 3, a two-byte match's distance base + 1;
//                bit 31 set for a literal (ENTRY_LITERAL)
//   distance:    bits 12..31 the distance base + 1
// An entry is 0 where the code is longer than the lookup (and before any table was built);
// the limit search finds the symbol and the same entry is made from it. So a main entry is a
// literal's, ready to use, exactly when it is negative as a signed number: the literal loop's
// one test.
constexpr uint32_t ENTRY_TAKEN_MASK = 31;
constexpr uint32_t ENTRY_EXTRA_SHIFT = 5;
constexpr uint32_t MAIN_SYMBOL_SHIFT = 10;
constexpr uint32_t MAIN_BASE_SHIFT = 22;
constexpr uint32_t MAIN_BASE_MASK = 511;
constexpr uint32_t ENTRY_LITERAL = 1u << 31;
constexpr uint32_t DIST_BASE_SHIFT = 12;
static inline bool is_literal_entry(uint32_t entry) { return static_cast<int32_t>(entry) < 0; }
// The valid bits that the LZ loop's reader holds at the top of every step: a main code of up
// to 15 bits and the next symbol's lookup behind it.
constexpr uint32_t STEP_START_BITS = MAX_CODE_BITS + MAIN_LOOKUP_BITS;
static_assert(56 - 3 * MAX_CODE_BITS >= MAIN_LOOKUP_BITS && 56 - 2 * MAX_CODE_BITS >= STEP_START_BITS,
              "the literal runs' budget");

// What an entry holds besides the code length, per symbol.
template <uint32_t N>
struct EntryParts {
  uint32_t of[N];
};
static constexpr uint32_t entry_part(uint32_t extra_bits, uint32_t value, uint32_t value_shift) {
  return extra_bits | extra_bits << ENTRY_EXTRA_SHIFT | value << value_shift;
}
static constexpr EntryParts<MAIN_SYMBOLS> make_main_parts() {
  EntryParts<MAIN_SYMBOLS> p{};
  for (uint32_t sym = 0; sym < MAIN_SYMBOLS; ++sym) {
    uint32_t extra = 0;
    uint32_t base = 0;
    if (sym >= SYMBOL_LENGTH_FIRST) {
      extra = LEN_BITS[sym - SYMBOL_LENGTH_FIRST];
      base = LEN_BASE[sym - SYMBOL_LENGTH_FIRST] + 3u;
    } else if (sym >= SYMBOL_SHORT_FIRST && sym < SYMBOL_LZ_TABLES) {
      extra = SHORT_BITS[sym - SYMBOL_SHORT_FIRST];
      base = SHORT_BASE[sym - SYMBOL_SHORT_FIRST] + 1u;
    }
    p.of[sym] = entry_part(extra, 0, 0) | sym << MAIN_SYMBOL_SHIFT | base << MAIN_BASE_SHIFT |
                (sym < static_cast<uint32_t>(SYMBOL_REPEAT_MATCH) ? ENTRY_LITERAL : 0);
  }
  return p;
}
static constexpr EntryParts<DIST_SYMBOLS> make_dist_parts() {
  EntryParts<DIST_SYMBOLS> p{};
  for (uint32_t d = 0; d < DIST_SYMBOLS; ++d)
    p.of[d] = entry_part(DIST_BITS[d], DIST_BASE[d] + 1u, DIST_BASE_SHIFT);
  return p;
}
// A recent-distance match's length symbol: LEN_BASE + 2 and its extra bits, in the same
// places as a distance entry's value and fields.
static constexpr EntryParts<RECENT_LEN_SYMBOLS> make_recent_parts() {
  EntryParts<RECENT_LEN_SYMBOLS> p{};
  for (uint32_t l = 0; l < RECENT_LEN_SYMBOLS; ++l)
    p.of[l] = entry_part(LEN_BITS[l], LEN_BASE[l] + 2u, DIST_BASE_SHIFT);
  return p;
}
static constexpr EntryParts<MAIN_SYMBOLS> MAIN_PARTS = make_main_parts();
static constexpr EntryParts<DIST_SYMBOLS> DIST_PARTS = make_dist_parts();
static constexpr EntryParts<RECENT_LEN_SYMBOLS> RECENT_PARTS = make_recent_parts();
static_assert(MAIN_SYMBOLS <= (1u << (MAIN_BASE_SHIFT - MAIN_SYMBOL_SHIFT)));
static_assert(LEN_BASE[27] + 3u <= MAIN_BASE_MASK && SHORT_BASE[7] + 1u <= MAIN_BASE_MASK);
static_assert((MAIN_BASE_MASK << MAIN_BASE_SHIFT & ENTRY_LITERAL) == 0);
static_assert(DIST_BASE[47] + 1u < (1u << (32 - DIST_BASE_SHIFT)));
static_assert(MAX_CODE_BITS + 16 <= ENTRY_TAKEN_MASK);

void build_lz_tables(const uint8_t* lengths) {
  UnpackState& s = unpack_state;
  build_decode_table(lengths, s.main_table, MAIN_SYMBOLS, MAIN_PARTS.of, s.main_entries);
  build_decode_table(lengths + MAIN_SYMBOLS, s.dist_table, DIST_SYMBOLS, DIST_PARTS.of,
                     s.dist_entries);
  build_decode_table(lengths + MAIN_SYMBOLS + DIST_SYMBOLS, s.recent_len_table,
                     RECENT_LEN_SYMBOLS, RECENT_PARTS.of, s.recent_entries);
}

uint32_t decode_main_symbol() {
  UnpackState& s = unpack_state;
  const uint32_t peeked = peek_bits();
  const uint32_t entry = s.main_entries[peeked >> (16 - MAIN_LOOKUP_BITS)];
  uint32_t length;
  uint32_t symbol;
  if (entry != 0) {
    symbol = (entry >> MAIN_SYMBOL_SHIFT) & 0xFFF;
    length = (entry & ENTRY_TAKEN_MASK) - ((entry >> ENTRY_EXTRA_SHIFT) & 31);
  } else {
    symbol = decode_long_code(s.main_table, peeked, length);
  }
  skip_bits(length);
  return symbol;
}

// The entry of a code longer than the lookup at the reader's position, made from the symbol
// that the limit search finds. The reader must hold 15 or more valid bits.
template <uint32_t N>
static inline uint32_t entry_by_search(const DecodeTable<N>& table, const EntryParts<N>& parts,
                                       const BitReader& r) {
  uint32_t length;
  const uint32_t symbol = decode_long_code(table, static_cast<uint32_t>(r.bits >> 48), length);
  return parts.of[symbol] + length;
}

// The entry of the symbol at the reader's position, which must hold 15 or more valid bits.
template <uint32_t N>
static inline uint32_t entry_at(const DecodeTable<N>& table, const uint32_t* entries,
                                const EntryParts<N>& parts, const BitReader& r) {
  const uint32_t entry = entries[r.bits >> (64 - DecodeTable<N>::quick_bits)];
  return entry != 0 ? entry : entry_by_search(table, parts, r);
}

// Consumes an entry's code and extra bits; returns the extra bits' value.
static inline uint32_t take_entry(BitReader& r, uint32_t entry) {
  const uint32_t taken = entry & ENTRY_TAKEN_MASK;  // 1 or more: every code has a bit
  const uint32_t extra_bits = (entry >> ENTRY_EXTRA_SHIFT) & 31;
  const uint32_t field = static_cast<uint32_t>(r.bits >> (64 - taken));
  reader_consume(r, taken);
  return field & ((1u << extra_bits) - 1);
}

// The literal loop keeps the reader in three locals and counts its valid bits only modulo
// 64: it subtracts a literal's whole entry, whose bits above the sixth (the symbol) change
// nothing below them, and bits 4 and 5 of a literal's entry are 0, so its low six bits are the
// code length. That saves a mask a literal; the top-up, once every three literals, masks
// instead. The bit register shifts by the entry as it is (x86-64 shifts by the low six bits
// of the count anyway), which keeps a mask off the chain from one literal's lookup to the next.
static_assert(ENTRY_EXTRA_SHIFT == 5 && ENTRY_TAKEN_MASK == 31);
struct LiteralReader {
  uint64_t bits;
  uint32_t count;  // the valid bits, in the low six bits only
  uint32_t next;
};

static inline void consume_literal(LiteralReader& r, uint32_t entry) {
  r.bits <<= entry & 63;
  r.count -= entry;
}

static inline void literal_top_up(LiteralReader& r, const uint8_t* buf) {
  const uint32_t count = r.count & 63;
  r.bits |= load_be64(buf + r.next) >> count;
  r.next += (63 - count) >> 3;
  r.count = count | 56;
}

// ---------------------------------------------------------------- matches
template <size_t N>
static inline void copy_piece(unsigned char* dst, const unsigned char* src) {
  std::memcpy(dst, src, N);
}

// Sixteen bytes as one vector (GCC and Clang vector extensions: SSE2 on x86-64).
typedef unsigned char Bytes16 __attribute__((vector_size(16)));

// BYTE_MASKS[n]: the first n bytes 0xFF, the rest 0.
struct ByteMasks {
  unsigned char m[17][16];
};
static constexpr ByteMasks make_byte_masks() {
  ByteMasks t{};
  for (int n = 0; n <= 16; ++n)
    for (int i = 0; i < 16; ++i) t.m[n][i] = i < n ? 0xFF : 0;
  return t;
}
static constexpr ByteMasks BYTE_MASKS = make_byte_masks();

// A match of at most 16 bytes whose source lies wholly before its destination (or at least
// 16 bytes back), with 16 window bytes from dst: one 16-byte store that takes the match's
// bytes from the source and keeps the window's own bytes behind it.
static inline void copy_short_blended(unsigned char* dst, const unsigned char* src,
                                      uint32_t length) {
  Bytes16 from, kept, mask;
  std::memcpy(&from, src, 16);
  std::memcpy(&kept, dst, 16);
  std::memcpy(&mask, BYTE_MASKS.m[length], 16);
  const Bytes16 out = (from & mask) | (kept & ~mask);
  std::memcpy(dst, &out, 16);
}

// The copy that wraps: its source reaches back past the window's start or past the entry
// chain's first byte, or its destination runs past the window's end, or the distance is 0.
// Byte by byte with the mask; a source place that this call has not written yet gives 0 (see
// win_full in unpack_state.h). `full`: every place has been written.
static uint32_t window_copy_wrapping(unsigned char* win, uint32_t wpos, uint32_t length,
                                     uint32_t distance, bool full) {
  for (uint32_t i = 0; i < length; ++i) {
    const uint32_t from = (wpos - distance) & WINDOW_MASK;
    win[wpos] = full || from < wpos ? win[from] : 0;
    wpos = (wpos + 1) & WINDOW_MASK;
    full = full || wpos == 0;
  }
  return wpos;
}

// Copies length bytes from distance back to wpos, as a byte-by-byte copy with the mask would
// (a distance below the length repeats the last distance bytes; a distance of 0 or of the
// whole window copies bytes onto themselves), reading 0 where the call has not written yet.
// flushed is the flush position that goes with wpos. Returns the new window position.
static inline uint32_t window_copy(unsigned char* win, uint32_t wpos, uint32_t length,
                                   uint32_t distance, uint32_t flushed) {
  // Most matches in text are short and come first, with as few tests as possible (their
  // branches were a large part of decoding text): at most 16 bytes whose source lies wholly
  // behind them (or 16 or more bytes back), neither wrapping, with 16 window bytes from the
  // destination. One blended 16-byte store. (distance - 1 < wpos is 0 < distance <= wpos.)
  const uint32_t blend_limit = distance < 16 ? distance : 16;
  if (distance - 1 < wpos && wpos <= WINDOW_BYTES - 16 && length <= blend_limit) {
    copy_short_blended(win + wpos, win + wpos - distance, length);
    return (wpos + length) & WINDOW_MASK;
  }
  if (distance <= wpos && wpos + length <= WINDOW_BYTES && distance != 0 && length >= 2) {
    // Neither the source nor the destination wraps. The match is moved in pieces of p bytes
    // in increasing order, the last one ending exactly at the match's end (overlapping the
    // one before). With distance >= p every piece reads only bytes that are already final:
    // bytes before the match, or bytes that earlier pieces wrote; a byte written twice gets
    // the same value both times. So this writes what the byte-by-byte copy writes, and
    // nothing past the match.
    //
    // The other short matches take no jumps that depend on their length, since a mix of
    // lengths would mispredict them: four 4-byte pieces whose places are chosen without
    // branches.
    unsigned char* dst = win + wpos;
    const unsigned char* src = dst - distance;
    if (length <= 16 && distance >= 4) {
      if (length >= 4) {  // 4-byte pieces at 0, min(4, n - 4), min(8, n - 4) and n - 4
        const uint32_t last = length - 4;
        const uint32_t second = last < 4 ? last : 4;
        const uint32_t third = last < 8 ? last : 8;
        copy_piece<4>(dst, src);
        copy_piece<4>(dst + second, src + second);
        copy_piece<4>(dst + third, src + third);
        copy_piece<4>(dst + last, src + last);
      } else {  // 2-byte pieces at 0 and n - 2
        copy_piece<2>(dst, src);
        copy_piece<2>(dst + length - 2, src + length - 2);
      }
    } else if (distance >= 16) {
      for (uint32_t i = 0; i + 16 < length; i += 16) copy_piece<16>(dst + i, src + i);
      copy_piece<16>(dst + length - 16, src + length - 16);
    } else if (distance >= 8) {
      for (uint32_t i = 0; i + 8 < length; i += 8) copy_piece<8>(dst + i, src + i);
      copy_piece<8>(dst + length - 8, src + length - 8);
    } else if (distance == 1) {
      std::memset(dst, dst[-1], length);
    } else {
      for (uint32_t i = 0; i < length; ++i) dst[i] = src[i];
    }
    return (wpos + length) & WINDOW_MASK;
  }
  return window_copy_wrapping(win, wpos, length, distance, window_all_written(wpos, flushed));
}

// While the entry chain has not come round the window (see win_full), every place from the
// window position on is one that the chain has not written yet: nothing reads it before it is
// written (a match reaching back past the chain's start takes window_copy_wrapping, which gives
// 0 there without reading it), and no byte waiting for a flush lies there. In place (the
// window is the output buffer), the same holds up to the buffer's slack. A copy may then write
// past its match's end, where the bytes that follow will go, and move whole pieces with no
// branch on the length: the matches of the tunes mostly take two 16-byte pieces and no other
// test. Needs 0 < distance <= wpos and 32 places behind the match.
static constexpr uint32_t AHEAD_BYTES = 32;  // the most a copy here writes past its match
static_assert(IN_PLACE_SLACK >= MATCH_MAX_BYTES + AHEAD_BYTES);
static inline uint32_t window_copy_ahead(unsigned char* win, uint32_t wpos, uint32_t length,
                                         uint32_t distance) {
  unsigned char* const dst = win + wpos;
  const unsigned char* const src = dst - distance;
  if (distance >= 16) {  // each piece reads only bytes before its own place
    copy_piece<16>(dst, src);
    copy_piece<16>(dst + 16, src + 16);
    for (uint32_t i = 32; i < length; i += 16) copy_piece<16>(dst + i, src + i);
  } else if (distance >= 8) {
    for (uint32_t i = 0; i < 32; i += 8) copy_piece<8>(dst + i, src + i);
    for (uint32_t i = 32; i < length; i += 8) copy_piece<8>(dst + i, src + i);
  } else if (distance == 1) {
    const Bytes16 same = Bytes16{} + dst[-1];
    std::memcpy(dst, &same, 16);
    std::memcpy(dst + 16, &same, 16);
    for (uint32_t i = 32; i < length; i += 16) std::memcpy(dst + i, &same, 16);
  } else {
    for (uint32_t i = 0; i < length; ++i) dst[i] = src[i];
  }
  return wpos + length;
}

// The last match and the ring of recent distances, for every kind of match.
static inline void record_match(UnpackState& s, uint32_t length, uint32_t distance) {
  s.rep_len = length;
  s.rep_dist = distance;
  s.recent_dist[s.recent_next & 3] = distance;
  s.recent_next += 1;
}

void copy_match(uint32_t length, uint32_t distance) {
  UnpackState& s = unpack_state;
  record_match(s, length, distance);
  dest_size -= static_cast<int32_t>(length);
  s.win_pos = window_copy(s.window, s.win_pos, length, distance, s.flush_pos);
}

// ---------------------------------------------------------------- output
// The overrun explains why the entry then fails its CRC check, so it is logged as the reason.
static void report_overrun(unsigned line) {
  log_failure("Fatal! Buffer overrun during decompression!", line);
  dest_size = -1;
}

void flush_window(int final_flush) {
  UnpackState& s = unpack_state;
  if (s.win_pos < s.flush_pos) s.win_full = 1;  // the pending bytes wrap: see win_full
  if (!is_target) {
    s.flush_pos = s.win_pos;
    return;
  }
  const uint64_t done = *out_count;
  if (s.win_pos >= s.flush_pos) {
    const uint32_t run = s.win_pos - s.flush_pos;
    if (done + run > file_header.unpacked_size) {
      report_overrun(final_flush ? LINE_OVERRUN_FINAL : LINE_OVERRUN_LOOP);
    } else {
      // In place, the window's bytes are the output's already (done == flush_pos there).
      if (!s.in_place) std::memcpy(out_buf + done, s.window + s.flush_pos, run);
      *out_count += run;
    }
  } else {
    // The pending bytes wrap past the window's end: two runs, in order.
    const uint32_t tail = WINDOW_BYTES - s.flush_pos;
    const uint32_t head = s.win_pos;
    if (done + tail + head > file_header.unpacked_size) {
      report_overrun(final_flush ? LINE_OVERRUN_FINAL_WRAP : LINE_OVERRUN_LOOP_WRAP);
    } else {
      std::memcpy(out_buf + done, s.window + s.flush_pos, tail);
      std::memcpy(out_buf + done + tail, s.window, head);
      *out_count += tail + head;
    }
  }
  s.flush_pos = s.win_pos;
}

// ---------------------------------------------------------------- entry set-up
void reset_unpack_state() {
  UnpackState& s = unpack_state;
  s.pack_pos = 0;
  s.pack_bit = 0;
  if (file_header.flags & FLAG_SOLID_ENTRY) return;  // continue the entry before

  s.cur_channel = 0;
  s.channel_delta = 0;
  std::memset(s.audio_channels, 0, sizeof s.audio_channels);
  std::memset(s.recent_dist, 0, sizeof s.recent_dist);
  s.recent_next = 0;
  s.rep_dist = 0;
  s.rep_len = 0;
  s.win_pos = 0;
  s.flush_pos = 0;
  s.win_full = 0;  // the window reads as cleared: nothing of it is this entry's yet
  std::memset(s.prev_lengths, 0, sizeof s.prev_lengths);
}

void window_cleared() { unpack_state.win_full = 1; }

void give_up_entry(const char* reason, unsigned line) {
  if (unpack_state.given_up) return;  // one reason an entry
  log_failure(reason, line);
  unpack_state.given_up = 1;
}

bool note_idle_step(int32_t dest) {
  UnpackState& s = unpack_state;
  if (dest != s.idle_dest) {  // a step in between wrote bytes (every byte counts dest down)
    s.idle_dest = dest;
    s.idle_steps = 0;
  }
  if (++s.idle_steps <= IDLE_STEPS_MAX) return false;
  give_up_entry("Fatal! No progress during decompression!", LINE_NO_PROGRESS);
  return true;
}

uint32_t decoder_call = 0;

void unpack_state_begin_call() {
  decoder_call += 1;
  unpack_state.buffer_defined = 0;
}

void unpack_state_clear() { std::memset(&unpack_state, 0, sizeof unpack_state); }

// ---------------------------------------------------------------- decoding loops
// Both loops run steps while dest_size is not negative and their mode holds; each returns
// after the step that read a table block of the other mode.
//
// Invariants at the top of a step: pos <= REFILL_ABOVE_LOOP after the refill check, so the
// step's peeks stay inside pack_buf; at least FLUSH_MARGIN window places are free after the
// flush check, so the step's writes (at most MATCH_MAX_BYTES) do not reach pending bytes.
static void decode_lz_steps() {
  UnpackState& s = unpack_state;
  unsigned char* const win = s.window;
  const uint8_t* const buf = s.pack_buf;
  const uint32_t* const main_entries = s.main_entries;
  BitReader r = reader_at(buf, s.pack_pos, s.pack_bit);
  uint32_t wpos = s.win_pos;
  uint32_t flushed = s.flush_pos;  // changed only by flush_window
  int32_t dest = dest_size;
  // The main table's lookup entry at the reader's position, looked up one step ahead: after a
  // literal it comes from the bits left behind the literal's code, before the reader is topped
  // up, so that finding a symbol never waits for a load of packed bytes.
  //
  // Bit budget: at the top of every step the reader holds STEP_START_BITS (26) or more valid
  // bits, so 11 or more (a lookup's worth) are left after a main code of up to 15 bits, and 5
  // or more after a code with its extra bits (at most 15 + 6). The literal runs top the reader
  // up once every three literals (see there); a match that reads a second symbol tops it up
  // before that symbol's code and bits (at most 15 + 16), and every match tops it up at its
  // end when fewer than STEP_START_BITS are left.
  uint32_t entry = main_entries[r.bits >> (64 - MAIN_LOOKUP_BITS)];
  // Steps that may still run before the refill and flush tests can come out true: each step
  // reads at most LZ_STEP_BITS and writes at most MATCH_MAX_BYTES, so after a step where both
  // tests were made, the next ones are passed over while the budget lasts. The tests run at
  // the same steps with the same outcome as testing every step. Those steps are a stretch; a
  // table block ends it.
  uint32_t stretch_left = 0;  // steps of the stretch still to run, this one included

  while (dest >= 0) {
    if (stretch_left == 0) {
      if (reader_position(r) > REFILL_ABOVE_LOOP * 8 + 7) {
        set_pack_position(reader_position(r));
        refill_input(0);
        r = reader_at(buf, s.pack_pos, s.pack_bit);
        entry = main_entries[r.bits >> (64 - MAIN_LOOKUP_BITS)];
      }
      // Given up by this refill or by one inside the table block that ended the last stretch.
      if (s.given_up) break;
      // Flush when fewer than FLUSH_MARGIN places are free before the oldest pending byte,
      // that is, when more than WINDOW_BYTES - FLUSH_MARGIN bytes are pending (none pending:
      // the whole window is free).
      if (((wpos - flushed) & WINDOW_MASK) > WINDOW_BYTES - FLUSH_MARGIN) {
        s.win_pos = wpos;
        dest_size = dest;
        flush_window(0);
        dest = dest_size;
        flushed = s.flush_pos;
      }
      const uint32_t bits_left = REFILL_ABOVE_LOOP * 8 + 7 - reader_position(r);
      const uint32_t room = WINDOW_BYTES - FLUSH_MARGIN - ((wpos - flushed) & WINDOW_MASK);
      const uint32_t by_bits = bits_left / LZ_STEP_BITS;
      const uint32_t by_room = room / MATCH_MAX_BYTES;
      stretch_left = (by_bits < by_room ? by_bits : by_room) + 1;  // + 1: this step
    }
    stretch_left -= 1;

    if (entry == 0) entry = entry_by_search(s.main_table, MAIN_PARTS, r);
    // Literals first: they are most of ordinary data (half the bytes of the tunes' LZ
    // blocks, nine steps in ten). A run of literals stays in this inner loop while the
    // stretch and the owed bytes last, and up to the window's end: a literal step after this
    // one needs a step of the stretch left, dest >= 0 after this literal and a window place
    // before the end (so the run's bytes go to consecutive places, without the mask).
    if (is_literal_entry(entry)) {
      uint32_t budget = stretch_left < static_cast<uint32_t>(dest)
                            ? stretch_left : static_cast<uint32_t>(dest);
      if (budget > WINDOW_MASK - wpos) budget = WINDOW_MASK - wpos;
      unsigned char* const first = win + wpos;
      unsigned char* const last = first + budget;  // the latest place of the run's last literal
      unsigned char* out = first;
      LiteralReader lr{r.bits, r.count, r.next};
      // Three literals a round, the reader topped up after the first only: it then holds 56
      // or more valid bits, 26 or more after the third code (at most 15 bits each), which is
      // what a step starts with; and 11 or more after the next round's first code, enough
      // for the lookup in front of its top-up.
      for (;;) {
        consume_literal(lr, entry);
        *out = static_cast<unsigned char>(entry >> MAIN_SYMBOL_SHIFT);
        entry = main_entries[lr.bits >> (64 - MAIN_LOOKUP_BITS)];
        literal_top_up(lr, buf);
        if (out == last || !is_literal_entry(entry)) break;
        ++out;
        consume_literal(lr, entry);
        *out = static_cast<unsigned char>(entry >> MAIN_SYMBOL_SHIFT);
        entry = main_entries[lr.bits >> (64 - MAIN_LOOKUP_BITS)];
        if (out == last || !is_literal_entry(entry)) break;
        ++out;
        consume_literal(lr, entry);
        *out = static_cast<unsigned char>(entry >> MAIN_SYMBOL_SHIFT);
        entry = main_entries[lr.bits >> (64 - MAIN_LOOKUP_BITS)];
        if (out == last || !is_literal_entry(entry)) break;
        ++out;
      }
      r = BitReader{lr.bits, lr.count & 63, lr.next};
      const uint32_t more = static_cast<uint32_t>(out - first);  // literal steps after the first
      wpos = (wpos + more + 1) & WINDOW_MASK;
      stretch_left -= more;
      dest -= static_cast<int32_t>(more + 1);
      continue;
    }
    const uint32_t symbol = (entry >> MAIN_SYMBOL_SHIFT) & 0xFFF;
    if (symbol == SYMBOL_LZ_TABLES) {
      reader_consume(r, entry & ENTRY_TAKEN_MASK);
      set_pack_position(reader_position(r));
      read_code_tables();
      r = reader_at(buf, s.pack_pos, s.pack_bit);
      entry = main_entries[r.bits >> (64 - MAIN_LOOKUP_BITS)];
      stretch_left = 0;
      const bool stalled = note_idle_step(dest);
      if (stalled || s.audio_block) break;
      continue;
    }
    // The kinds of match, by symbol: 270.. new, 261..268 short, 257..260 recent, 256 repeat.
    // Bits: STEP_START_BITS or more at the top of the step; the main code and its extra bits
    // take at most 15 + 6; a kind that reads a second symbol tops the reader up first (56 or
    // more), and that symbol takes at most 15 + 16; STEP_START_BITS are restored below.
    const uint32_t extra = take_entry(r, entry);
    const uint32_t near = ((entry >> MAIN_BASE_SHIFT) & MAIN_BASE_MASK) + extra;
    uint32_t length;
    uint32_t distance;
    if (symbol >= SYMBOL_LENGTH_FIRST) {
      reader_top_up(r, buf);
      const uint32_t dist_entry = entry_at(s.dist_table, s.dist_entries, DIST_PARTS, r);
      distance = (dist_entry >> DIST_BASE_SHIFT) + take_entry(r, dist_entry);
      length = near + new_match_bonus(distance);
    } else if (symbol >= SYMBOL_SHORT_FIRST) {
      distance = near;
      length = 2;
    } else if (symbol >= SYMBOL_RECENT_FIRST) {
      reader_top_up(r, buf);
      distance = s.recent_dist[(s.recent_next - symbol) & 3];
      const uint32_t len_entry = entry_at(s.recent_len_table, s.recent_entries, RECENT_PARTS, r);
      length = (len_entry >> DIST_BASE_SHIFT) + take_entry(r, len_entry) + recent_match_bonus(distance);
    } else {
      length = s.rep_len;
      distance = s.rep_dist;
      if (length == 0) {
        // No match has been made since the reset: the repeat stores its distance and writes
        // nothing.
        record_match(s, 0, distance);
        if (note_idle_step(dest)) break;
        if (r.count < STEP_START_BITS) reader_top_up(r, buf);
        entry = main_entries[r.bits >> (64 - MAIN_LOOKUP_BITS)];
        continue;
      }
    }
    record_match(s, length, distance);
    dest -= static_cast<int32_t>(length);
    if (!window_all_written(wpos, flushed) && distance - 1 < wpos &&
        wpos + length <= WINDOW_BYTES - AHEAD_BYTES)
      wpos = window_copy_ahead(win, wpos, length, distance);
    else
      wpos = window_copy(win, wpos, length, distance, flushed);
    if (r.count < STEP_START_BITS) reader_top_up(r, buf);
    entry = main_entries[r.bits >> (64 - MAIN_LOOKUP_BITS)];
  }
  set_pack_position(reader_position(r));
  s.win_pos = wpos;
  dest_size = dest;
}

#if RAR_WIDE_LOOPS
RAR_WIDE_TARGET static void decode_lz_steps_wide() { decode_lz_steps(); }
#endif

static void decode_lz(bool wide) {
#if RAR_WIDE_LOOPS
  if (wide) return decode_lz_steps_wide();
#endif
  (void)wide;
  decode_lz_steps();
}

// In place (see decodes_in_place), the entry runs exactly as through the window: its steps
// write at most MATCH_MAX_BYTES past the bytes owed, so the window position never reaches a
// flush (and the bytes never wrap), and the one flush, at the end, finds them all in place.
static_assert(IN_PLACE_MAX_BYTES + MATCH_MAX_BYTES < WINDOW_BYTES - FLUSH_MARGIN);

bool unpack_entry(unsigned char* window_bytes, bool in_place) {
  UnpackState& s = unpack_state;
  s.window = window_bytes;
  s.in_place = in_place ? 1 : 0;
  s.given_up = 0;
  reset_unpack_state();
  refill_input(1);
  if (!(file_header.flags & FLAG_SOLID_ENTRY)) read_code_tables();

  // dest_size becomes one less than the bytes owed, so the loop ends once they are produced,
  // or once a match has run past them, or once a flush has refused its bytes (-1). The count
  // is a 32-bit register's: a size of 2^31 or more is negative here, and 2^31 itself wraps
  // round to 2^31 - 1 (computed unsigned, so that the wrap is defined).
  dest_size = static_cast<int32_t>(static_cast<uint32_t>(dest_size) - 1u);
  s.idle_steps = 0;
  s.idle_dest = dest_size;
  const bool wide = wide_loops_enabled();
  while (dest_size >= 0 && !s.given_up) {
    if (s.audio_block)
      decode_audio_steps();
    else
      decode_lz(wide);
  }
  // Data that ran out without a refill since: the last steps read past it.
  if (!s.given_up && static_cast<int32_t>(s.pack_pos) > s.data_end + PACKED_OVERREAD_MAX_BYTES)
    give_up_entry("Fatal! Read past the packed data during decompression!", LINE_PACKED_END_FINAL);
  if (s.given_up) return false;
  check_trailing_tables();
  flush_window(1);
  return true;
}
