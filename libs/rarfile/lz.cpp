// The RAR 2.0 decompressor's LZ loop: the steps of LZ blocks into the 1 MiB ring window.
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
// In audio mode (audio.cpp) each symbol of the current channel's table is a prediction error
// (256: a table block follows) that becomes the output byte; channels are interleaved byte by
// byte. The entry driver (entry.cpp) runs the two loops in turn.
//
// Damaged data: every step reads at least one bit, but steps that write nothing (a repeat of a
// match of length 0, a table block) do not count down the bytes owed, and the input never
// runs dry (old bytes are read again). So an entry is given up, and the call fails, once the
// decoder has read more than PACKED_OVERREAD_MAX_BYTES past the entry's packed data (checked
// at each refill and after the last step) or after IDLE_STEPS_MAX steps in a row that wrote
// nothing (unpack_state.h, give_up.cpp). The loops test given_up where they test for a refill.
//
// Output: bytes are written to the window and handed on in bulk (window.cpp). Before each
// step, when fewer than FLUSH_MARGIN (270) places are free before the oldest byte not yet
// handed on, the pending bytes are flushed; the rest goes at the end of the entry. One step's
// match writes at most MATCH_MAX_BYTES (260); the ahead copy (window.h) stores up to
// AHEAD_BYTES (32) more past it, but only while the entry chain has not come round the window,
// when every place from the window position on is unwritten and no pending byte lies there.
// A flush that would pass the entry's unpacked size copies nothing and ends the loop.
//
// Map of the fast paths. Each gives exactly what the plain rules above give, step by step;
// the plain code is the reference decoder of the tests (tests/unit/rarfile/reference/
// reference_decoder.cpp, reference::Decoder), which the differential test runs against both
// builds of these loops on bytes, log lines and the whole state.
//   decode_lz_steps (decode_lz, called by unpack_entry while the block is in LZ mode; also
//   built for AVX2 + BMI2 as decode_lz_steps_wide, see wide_loops.h). Keeps in registers: the
//   bit reader r (BitReader: 64 bits, their count, the next byte), the window position wpos,
//   the flush position flushed, the byte count dest, the next step's lookup entry and
//   stretch_left. It hands them back to the module-level state (set_pack_position, win_pos,
//   dest_size) around everything that works on that state: refill_input, flush_window,
//   read_code_tables. Plain form: per step, refill check, flush check, decode_symbol on
//   main_table, then the symbol's extra bits and distance as in the format notes.
//     - a stretch: the steps between two refill and flush checks, counted so that the
//       checks still come out true at the very same steps (stretch_left);
//     - literal runs: a literal step, and the literal steps right after it while the
//       stretch, the owed bytes and the window before its end last, run in an inner loop of
//       their own through a pointer, three literals a round with one top-up of the reader.
//       Plain form: one step per literal;
//     - lookup entries (main_entries, dist_entries, recent_entries; lookup_entries.h, built
//       by huffman.cpp): a symbol's code, extra bits and base in one 32-bit entry, for codes
//       of up to the lookup's bits; longer codes take the limit search (entry_by_search).
//       Plain form: decode_symbol, then the extra-bit field;
//     - copy_match (window.h), the one match copy, with its own map of paths there. Plain
//       form: the byte-by-byte copy with the mask over a window cleared at the chain's start.
#include <cstring>

#include "lookup_entries.h"
#include "unpack_state.h"
#include "wide_loops.h"
#include "window.h"

// ---------------------------------------------------------------- reading lookup entries
static inline bool is_literal_entry(uint32_t entry) { return static_cast<int32_t>(entry) < 0; }
// The valid bits that the LZ loop's reader holds at the top of every step: a main code of up
// to 15 bits and the next symbol's lookup behind it.
constexpr uint32_t STEP_START_BITS = MAX_CODE_BITS + MAIN_LOOKUP_BITS;
static_assert(56 - 3 * MAX_CODE_BITS >= MAIN_LOOKUP_BITS &&
                  56 - 2 * MAX_CODE_BITS >= STEP_START_BITS,
              "the literal runs' budget");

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

// ---------------------------------------------------------------- the loop
// Runs steps while dest_size is not negative and the block is in LZ mode; returns after the
// step that read a table block of audio mode (as decode_audio_steps does the other way).
//
// Invariants at the top of a step: pos <= REFILL_ABOVE_LOOP after the refill check, so the
// step's peeks stay inside pack_buf; at least FLUSH_MARGIN window places are free after the
// flush check, so the step's match (at most MATCH_MAX_BYTES) does not reach pending bytes
// (nor do the ahead copy's stores past it: see FLUSH_MARGIN).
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
      uint32_t budget =
          stretch_left < static_cast<uint32_t>(dest) ? stretch_left : static_cast<uint32_t>(dest);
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
      length =
          (len_entry >> DIST_BASE_SHIFT) + take_entry(r, len_entry) + recent_match_bonus(distance);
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
    wpos = copy_match(win, wpos, length, distance, flushed);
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

void decode_lz(bool wide) {
#if RAR_WIDE_LOOPS
  if (wide) return decode_lz_steps_wide();
#endif
  (void)wide;
  decode_lz_steps();
}
