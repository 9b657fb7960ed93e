// The RAR 2.0 decompressor's audio mode: the decoding loop for audio blocks. The predictor
// arithmetic itself is in audio_predictor.h, shared with the archiver (its plain step on the
// module-level state, for the tests, is in rarfile_testing.h); the loops here run it in a
// rearranged form that is exact for every state the predictor can reach (see `FastChannel`).
//
// Map of the fast paths. The plain code is predict_audio() (rarfile_testing.h: the
// audio_predict_begin/end of audio_predictor.h, one byte of the current channel on the
// module-level record) and the reference decoder of the tests
// (tests/unit/rarfile/reference/reference_decoder.cpp), which the differential test runs
// against both builds of these loops.
//   decode_audio_steps (entry.cpp's unpack_entry, while the block is in audio mode) chooses:
//     - decode_audio_run_plain: records outside the 16-bit ranges (fits_16; only a test can
//       build them): the 32-bit per-byte steps of audio_predictor.h on local copies;
//     - decode_audio_run_fast<true> (one channel, and channel_delta is the channel's own
//       last step) or <false> (otherwise); each also built for AVX2 + BMI2 (..._wide, see
//       wide_loops.h). Per stretch (the bytes between two refill and flush checks, counted
//       so that the checks come true at the same bytes; state in Stretch) it runs
//         run_single: one channel, the record in registers (FastChannel); the pairs of
//           bytes between adaptations in single_pairs, or in the wide build in
//           single_pairs_wide, hand-written 256-bit AVX2 code (history, step lanes, error
//           sums and magnitudes in ymm registers, last_out modulo 256);
//         run_pairs: two channels from channel 0, both records in registers, whole rounds;
//         run_rounds<3>, run_rounds<4>: three or four channels the same way;
//         the general loop: one byte at a time, the records indexed by channel, until
//           channel 0 (or for one byte of a one-channel block after other channels).
//       Registers: the bit reader (BitReader), the output place and count (Stretch), the
//       records (FastChannel), channel_delta and its lanes. They go back to unpack_state
//       around refill_input, flush_window and read_code_tables.
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "wide_loops.h"
#if RAR_WIDE_LOOPS
#include <immintrin.h>
#endif

#include "unpack_state.h"

namespace {

// ---------------------------------------------------------------- the error sums in 16 bits
// Eight 16-bit lanes (GCC and Clang vector extensions: SSE2 on x86-64, the target's own
// vectors or plain code elsewhere).
typedef int16_t Lanes16 __attribute__((vector_size(16)));
typedef uint16_t SumLanes16 __attribute__((vector_size(16)));

// Why 16 bits are enough. Every term added to an error sum is |d +- x|, with d eight times
// the symbol read as a signed 8-bit value (|d| <= 1024) and x one of history[0] and
// channel_delta (-128..127) or history[1..3] (-255..255): each term is at most
// 1024 + 255 = 1279, and d +- x itself fits a signed 16-bit lane. A sum is cleared at every
// 32nd byte of its channel, right after it was compared, so it never holds more than 32
// terms: 32 x 1279 = 40928 <= 65535. The sums are therefore kept as unsigned 16-bit lanes
// (compared unsigned), widened back to the 32-bit fields when the loop ends. A record whose
// fields lie outside these ranges (not one the predictor can produce; only a test can build
// it) goes through the 32-bit loop instead.
constexpr int32_t TERM_MAX = 1024 + 255;
constexpr int32_t SUM_PERIOD = 32;
static_assert(SUM_PERIOD * TERM_MAX <= 0xFFFF);

// Lane by lane: SSE2 has no absolute value of 16-bit lanes, and GCC makes this the maximum
// of v and -v there; with SSSE3 (the AVX2 build of the loops) it is one instruction.
inline Lanes16 abs16(Lanes16 v) { return v < 0 ? -v : v; }

// Per symbol: the error lanes (-d, d, d, -d, d, -d, d, -d), with d the symbol read as
// signed 8 bits, times 8. Per step byte: the step lanes (-L, -L, L, L, 0, 0, 0, 0) with L
// the byte read as signed 8 bits. One 16-byte load replaces the sign extension, the
// negations and the lane shuffles on every byte (see FastChannel for the lane order).
struct LaneTables {
  alignas(16) int16_t error[256][8];
  alignas(16) int16_t step[256][8];
};

constexpr LaneTables make_lane_tables() {
  LaneTables t{};
  for (int i = 0; i < 256; ++i) {
    const int32_t v = i < 128 ? i : i - 256;
    for (int k = 0; k < 8; ++k) {
      const bool negative = k == 0 || (k > 1 && (k & 1) != 0);
      t.error[i][k] = static_cast<int16_t>(negative ? -8 * v : 8 * v);
    }
    t.step[i][0] = t.step[i][1] = static_cast<int16_t>(-v);
    t.step[i][2] = t.step[i][3] = static_cast<int16_t>(v);
  }
  return t;
}

constexpr LaneTables LANE_TABLES = make_lane_tables();

inline Lanes16 load_lanes(const int16_t (&lanes)[8]) {
  Lanes16 v;
  std::memcpy(&v, lanes, sizeof v);
  return v;
}

inline Lanes16 error_lanes(uint32_t symbol) { return load_lanes(LANE_TABLES.error[symbol]); }
inline Lanes16 step_lanes(uint32_t step_byte) { return load_lanes(LANE_TABLES.step[step_byte]); }

// One channel's record in the loops' form.
//   history:  the record's history, each value twice, the first negated:
//             (-h0, -h0, h1, h1, h2, h2, h3, h3). The shift of a byte is then one lane shift
//             and one addition: moved up two lanes it reads (0, 0, -h0, -h0, h1, h1, h2, h2),
//             and the step lanes (-L, -L, L, L, 0, ...) of the last step L turn it into the
//             new (-L, -L, L - h0, L - h0, h1, h1, h2, h2).
//             With the error lanes (-d, d, d, -d, d, -d, d, -d) one subtraction gives
//             h0 - d, d + h0, d - h1, -d - h1, ...: |-d - h| = |d + h|, so the lanes are the
//             terms of error_sums[1..8] in order.
//   sums:     error_sums[1..8];  others: error_sums[9], [10] in lanes 0 and 1 and [0] in
//             lane 4: the error lanes minus the step lanes of the byte before (any channel's,
//             the channel_delta cd) give cd - d, d + cd and d there; lanes 2, 3, 5..7 are
//             scratch, cleared with the rest at each adaptation and never read.
//   With one channel, and a run that starts with channel_delta equal to the record's
//   last_step, cd is on every byte the history[0] of that byte's shift, so error_sums[9] and
//   [10] grow by exactly the terms of [1] and [2]. The one-channel loop then keeps in others
//   only the differences [9] - [1] and [10] - [2] as they were at its start (modulo 2^16;
//   the true sums are below 2^16, so adding back gives them exactly), and [0] in lane 4 of
//   magnitudes, which adds the absolute error lanes (|d| in every lane) on every byte: two
//   vector instructions, where a scalar sum took a table load and kept a register.
//   The weighted sum is split so that the step of the byte before is the only input that is
//   not known a byte earlier (and with one channel the only one at all):
//     sum = w0 h0' + w1 h1' + w2 h2' + w3 h3' + w4 cd,  after the shift h0' = L (the last
//     step), h1' = L - h0, h2' = h1, h3' = h2, so
//     sum = (w0 + w1) L + (w2 h1 + w3 h2 - w1 h0) + w4 cd       = lead L + rest + w4 cd,
//   and rest is one multiply-add of the history lanes, moved down one lane so that lanes 0
//   and 1 hold -h0 and h1 and lanes 2 and 3 h1 and h2, with rest_weights: the first two
//   32-bit sums of the products are -w1 h0 + w2 h1 and w3 h2.
//   The one-channel loop starts only where cd is L (see decode_audio_steps), and then cd
//   stays the channel's own last step: lead takes w4 too, and nothing else reads cd.
//   With one channel nothing but the chain from step to step limits the loop, and rest on
//   the lanes lengthens it: the next rest waited on this byte's shift, which waited on the
//   step lanes (a table load) of the byte before. The one-channel step therefore forms the
//   next rest from the history before its shift: with h the lanes before and L the last step,
//     next rest = -w1 L + w2 (L - h0) + w3 h1 = rest_lead L + (w3 h1 - w2 h0),
//   rest_lead = w2 - w1, and the bracket one multiply-add of the same lanes moved down one
//   lane, with part_weights. That part waits only on the shift of the byte before.
//   Values stay small (weights -17..16, inputs -255..255): every product and sum is exact.
struct FastChannel {
  SumLanes16 sums;        // error_sums[1..8], 16 bits each
  SumLanes16 others;      // error_sums[9], [10] in lanes 0, 1 and [0] in lane 4 (one channel:
                          // [9] - [1] and [10] - [2] as at the run's start; [0] in magnitudes)
  Lanes16 history;        // (-h0, -h0, h1, h1, h2, h2, h3, h3) of the record's history
  Lanes16 step;           // the step lanes (-L, -L, L, L, 0, 0, 0, 0) of last_step L
  Lanes16 rest_weights;   // (w1, w2, 0, w3, 0, 0, 0, 0): rest in one multiply-add
  int32_t weights[5];     // the record's weights w0..w4, -17..16
  int32_t last_step;      // the record's last_step, -128..127
  int32_t last_out;       // the record's last_out (the wide one-channel pairs: modulo 256)
  uint32_t count;         // the record's byte count; it adapts when count % 32 == 0
  int32_t lead;           // w0 + w1 (one channel: + w4), the weight of the last step
  int32_t rest;           // w2 h1 + w3 h2 - w1 h0 for the next byte
  int32_t rest_lead;      // one channel: w2 - w1, the last step's share of the next rest
  Lanes16 part_weights;   // one channel: (w2, w3, 0, 0, 0, 0, 0, 0) for the next rest's part
  SumLanes16 magnitudes;  // one channel: error_sums[0] in lane 4; the other lanes scratch
};

// w2 h1 + w3 h2 - w1 h0 from the history lanes.
inline int32_t rest_of(Lanes16 history, Lanes16 rest_weights) {
#if defined(__SSE2__)
  __m128i p = _mm_madd_epi16(_mm_srli_si128(reinterpret_cast<__m128i>(history), 2),
                             reinterpret_cast<__m128i>(rest_weights));
  p = _mm_add_epi32(p, _mm_shuffle_epi32(p, 0x55));
  return _mm_cvtsi128_si32(p);
#else
  return rest_weights[0] * history[0] + rest_weights[1] * history[2] + rest_weights[3] * history[4];
#endif
}

// w3 h1 - w2 h0 from the history lanes (see FastChannel).
inline int32_t part_of(Lanes16 history, Lanes16 part_weights) {
#if defined(__SSE2__)
  const __m128i p = _mm_madd_epi16(_mm_srli_si128(reinterpret_cast<__m128i>(history), 2),
                                   reinterpret_cast<__m128i>(part_weights));
  return _mm_cvtsi128_si32(p);
#else
  return part_weights[0] * history[1] + part_weights[1] * history[2];
#endif
}

template <bool ONE_CHANNEL>
inline void set_weights(FastChannel& c) {
  const int32_t* w = c.weights;
  c.lead = w[0] + w[1] + (ONE_CHANNEL ? w[4] : 0);
  const Lanes16 rest_weights = {static_cast<int16_t>(w[1]),
                                static_cast<int16_t>(w[2]),
                                0,
                                static_cast<int16_t>(w[3]),
                                0,
                                0,
                                0,
                                0};
  c.rest_weights = rest_weights;
  c.rest_lead = w[2] - w[1];
  const Lanes16 part_weights = {
      static_cast<int16_t>(w[2]), static_cast<int16_t>(w[3]), 0, 0, 0, 0, 0, 0};
  c.part_weights = part_weights;
}

// Whether the record is one the 16-bit form holds exactly: inputs in their ranges and no sum
// that could pass 65535 before it is next cleared.
inline bool fits_16(const AudioChannel& r) {
  const auto within = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
  if (!within(r.last_step, -128, 127) || !within(r.history[0], -128, 127)) return false;
  for (int k = 1; k < 4; ++k)
    if (!within(r.history[k], -255, 255)) return false;
  for (int32_t w : r.weights)
    if (!within(w, -17, 16)) return false;
  const uint32_t room = 0xFFFFu - (SUM_PERIOD - (r.count & (SUM_PERIOD - 1))) * TERM_MAX;
  for (uint32_t e : r.error_sums)
    if (e > room) return false;
  return true;
}

template <bool ONE_CHANNEL>
inline void load_channel(FastChannel& c, const AudioChannel& r) {
  std::memcpy(c.weights, r.weights, sizeof c.weights);
  c.last_step = r.last_step;
  c.step = step_lanes(static_cast<uint8_t>(r.last_step));
  c.last_out = r.last_out;
  c.count = r.count;
  SumLanes16 sums;
  for (int i = 0; i < 8; ++i) sums[i] = static_cast<uint16_t>(r.error_sums[1 + i]);
  c.sums = sums;
  if (ONE_CHANNEL) {
    const SumLanes16 others = {static_cast<uint16_t>(r.error_sums[9] - r.error_sums[1]),
                               static_cast<uint16_t>(r.error_sums[10] - r.error_sums[2]),
                               0,
                               0,
                               0,
                               0,
                               0,
                               0};
    c.others = others;
    const SumLanes16 magnitudes = {0, 0, 0, 0, static_cast<uint16_t>(r.error_sums[0]), 0, 0, 0};
    c.magnitudes = magnitudes;
  } else {
    const SumLanes16 others = {static_cast<uint16_t>(r.error_sums[9]),
                               static_cast<uint16_t>(r.error_sums[10]),
                               0,
                               0,
                               static_cast<uint16_t>(r.error_sums[0]),
                               0,
                               0,
                               0};
    c.others = others;
    c.magnitudes = SumLanes16{};
  }
  Lanes16 history;
  for (int k = 0; k < 4; ++k) {
    history[2 * k] = static_cast<int16_t>(k == 0 ? -r.history[k] : r.history[k]);
    history[2 * k + 1] = history[2 * k];
  }
  c.history = history;
  set_weights<ONE_CHANNEL>(c);
  c.rest = rest_of(c.history, c.rest_weights);
}

// error_sums[9], [10] in lanes 0 and 1, [0] in lane 4.
template <bool ONE_CHANNEL>
inline SumLanes16 others_now(const FastChannel& c) {
  if (!ONE_CHANNEL) return c.others;
  const SumLanes16 low_two = {0xFFFF, 0xFFFF, 0, 0, 0, 0, 0, 0};
  SumLanes16 v = c.others + (c.sums & low_two);
  v[4] = c.magnitudes[4];
  return v;
}

template <bool ONE_CHANNEL>
inline void store_channel(AudioChannel& r, const FastChannel& c) {
  std::memcpy(r.weights, c.weights, sizeof r.weights);
  r.history[0] = -c.history[0];
  for (int k = 1; k < 4; ++k) r.history[k] = c.history[2 * k];
  r.last_step = c.last_step;
  r.last_out = c.last_out;
  r.count = c.count;
  const SumLanes16 others = others_now<ONE_CHANNEL>(c);
  r.error_sums[0] = others[4];
  for (int i = 0; i < 8; ++i) r.error_sums[1 + i] = c.sums[i];
  r.error_sums[9] = others[0];
  r.error_sums[10] = others[1];
}

// The adaptation at every 32nd byte of a channel: the least of the eleven sums in index
// order (strictly less replaces, so the lowest index wins ties). Inline, so that the wide
// build compiles it for its own target: an out-of-line copy is plain SSE code, and the wide
// loops called it with the upper halves of the AVX registers in use (the compiler puts no
// vzeroupper before a call that passes vectors), which the processor makes pay at every call
// of mixed SSE and AVX code (bench/notes.md#least-sum-inline).
inline int least_sum_index(SumLanes16 sums, SumLanes16 others) {
#if defined(__SSE2__)
  // The least value first, then the first lane that holds it. SSE2 compares 16-bit lanes as
  // signed only, so both vectors are offset by 0x8000, which keeps the unsigned order. The
  // lanes of others that hold no sum are set to 0xFFFF, above any sum (at most 40928).
  const SumLanes16 no_sum = {0, 0, 0xFFFF, 0xFFFF, 0, 0xFFFF, 0xFFFF, 0xFFFF};
  const __m128i offset = _mm_set1_epi16(-0x8000);
  const __m128i s = _mm_xor_si128(reinterpret_cast<__m128i>(sums), offset);
  const __m128i o = _mm_xor_si128(reinterpret_cast<__m128i>(others | no_sum), offset);
  __m128i least = _mm_min_epi16(s, o);
  least = _mm_min_epi16(least, _mm_shuffle_epi32(least, 0x4E));
  least = _mm_min_epi16(least, _mm_shuffle_epi32(least, 0xB1));
  least = _mm_min_epi16(least, _mm_shufflelo_epi16(least, 0xB1));
  least = _mm_shuffle_epi32(_mm_shufflelo_epi16(least, 0), 0);
  // Two mask bits a lane, put in index order: error_sums[0] (lane 4 of others) in bits 0
  // and 1, [1..8] (the lanes of sums) in bits 2..17, [9] and [10] (lanes 0 and 1 of others)
  // in bits 18..21. The least is one of them, so the mask is never 0.
  const uint32_t in_sums = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(s, least)));
  const uint32_t in_others = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(o, least)));
  const uint32_t in_order = (in_others >> 8 & 3) | in_sums << 2 | (in_others & 0xF) << 18;
  return static_cast<int>(__builtin_ctz(in_order) / 2);
#else
  uint32_t least = others[4];
  int best = 0;
  for (int i = 0; i < 8; ++i) {
    const uint32_t v = sums[i];
    best = v < least ? i + 1 : best;
    least = v < least ? v : least;
  }
  for (int i = 0; i < 2; ++i) {
    const uint32_t v = others[i];
    best = v < least ? 9 + i : best;
    least = v < least ? v : least;
  }
  return best;
#endif
}

// Then one weight moves by one: best 2k + 1 lowers weights[k] while it is -16 or more (so it
// can reach -17), best 2k + 2 raises it while it is below 16; best 0 changes nothing. The
// sums start again from zero.
template <bool ONE_CHANNEL>
inline void adapt(FastChannel& c) {
  const int best = least_sum_index(c.sums, others_now<ONE_CHANNEL>(c));
  for (int k = 0; k < 5; ++k) {  // constant indices: the weights need no memory
    const int32_t w = c.weights[k];
    if (best == 2 * k + 1 && w >= -16) c.weights[k] = w - 1;
    if (best == 2 * k + 2 && w < 16) c.weights[k] = w + 1;
  }
  c.sums = SumLanes16{};
  c.others = SumLanes16{};
  c.magnitudes = SumLanes16{};
  set_weights<ONE_CHANNEL>(c);
}

// The scalar half of a byte of channel c: the output value (-255..255) and the step's low 8
// bits, from the prediction; the caller stores them as last_out and last_step after the lane
// half (lane_step). cd is the channel_delta (the one-channel loop has it in lead).
//   LOW_OUT: the loop keeps last_out modulo 256 only (in the low 8 bits), and so is the
//   value returned; it makes last_out exact again with exact_last_out.
struct ScalarStep {
  int32_t out;
  uint32_t step_byte;
};

template <bool ONE_CHANNEL, bool LOW_OUT = false>
inline ScalarStep scalar_step(const FastChannel& c, int32_t cd, int32_t symbol) {
  int32_t sum = c.lead * c.last_step + c.rest;
  if (!ONE_CHANNEL) sum += c.weights[4] * cd;
  // (8 last_out + sum) >> 3 is last_out + (sum >> 3): 8 last_out is a multiple of 8.
  const int32_t shifted = sum >> 3;
  // The step is out - last_out modulo 256, and modulo 256 last_out cancels: the step
  // depends on the byte before only through sum, which keeps last_out off the chain from
  // one byte's step to the next.
  const int32_t out = ((c.last_out + shifted) & 0xFF) - symbol;
  const uint32_t step_byte = static_cast<uint8_t>(shifted - symbol);
  if (LOW_OUT)  // and modulo 256 the output is last_out plus the step
    return {static_cast<int32_t>(static_cast<uint32_t>(c.last_out) + step_byte), step_byte};
  return {out, step_byte};
}

#if RAR_WIDE_LOOPS
// The exact last_out (-255..255) from one kept modulo 256 and the symbol of the channel's
// last byte: that byte's prediction was (out + symbol) modulo 256, and out = prediction -
// symbol. (Only the wide loops keep last_out modulo 256.)
inline int32_t exact_last_out(int32_t low_out, uint32_t symbol) {
  return static_cast<int32_t>((static_cast<uint32_t>(low_out) + symbol) & 0xFF) -
         static_cast<int32_t>(symbol);
}
#endif

// The lane half of the same byte: the history's shift, the error sums and the new step lanes
// (see FastChannel). delta_lanes are the step lanes of cd; the one-channel loop needs none.
// The rest for the next byte is left to the caller, which may adapt first.
template <bool ONE_CHANNEL>
inline void lane_step(FastChannel& c, Lanes16 delta_lanes, uint32_t symbol, uint32_t step_byte) {
  const Lanes16 zero = {};
  const Lanes16 history = __builtin_shufflevector(c.history, zero, 8, 8, 0, 1, 2, 3, 4, 5) + c.step;
  const Lanes16 error = error_lanes(symbol);
  c.sums += reinterpret_cast<SumLanes16>(abs16(error - history));
  if (ONE_CHANNEL) {
    c.magnitudes += reinterpret_cast<SumLanes16>(abs16(error));
  } else {
    c.others += reinterpret_cast<SumLanes16>(abs16(error - delta_lanes));
  }
  c.history = history;
  c.step = step_lanes(step_byte);
}

// One byte of channel c, both halves: the symbol's output value (-255..255).
//   COUNTED: the byte counts towards the channel's adaptation. A loop that knows the next
//   adaptation lies beyond its bytes passes false and adds the bytes to count afterwards.
template <bool ONE_CHANNEL, bool COUNTED = true>
inline int32_t fast_step(FastChannel& c, int32_t cd, Lanes16 delta_lanes, int32_t symbol) {
  const int32_t last_step = c.last_step;
  const int32_t part = ONE_CHANNEL ? part_of(c.history, c.part_weights) : 0;
  // last_step and last_out are stored after the lane half, and scalar_step works out the
  // output before the step: in other orders GCC gives the two-channel loop about four more
  // register copies a round (measured with callgrind).
  const auto [out, step_byte] = scalar_step<ONE_CHANNEL>(c, cd, symbol);
  lane_step<ONE_CHANNEL>(c, delta_lanes, static_cast<uint32_t>(symbol), step_byte);
  c.last_step = static_cast<int8_t>(step_byte);
  c.last_out = out;
  if (COUNTED) {
    c.count += 1;
    if ((c.count & (SUM_PERIOD - 1)) == 0) [[unlikely]] {
      adapt<ONE_CHANNEL>(c);  // new weights: the rest from the shifted lanes
      c.rest = rest_of(c.history, c.rest_weights);
      return out;
    }
  }
  c.rest = ONE_CHANNEL ? c.rest_lead * last_step + part : rest_of(c.history, c.rest_weights);
  return out;
}

// A symbol through the 64-bit bit reader: false for the table-block symbol (`symbol` then
// keeps what it held), else true with the byte symbol (0..255) in `symbol`. The audio tables'
// lookups leave the table-block symbol to the limit search (see read_code_tables), so a
// symbol from the lookup is always a byte and only the search's result is tested.
//
// With TOP_UP the reader is topped up. The loops top it up at least on every other symbol,
// so it holds 56 or more valid bits after the top-up and, a code being at most 15 bits, 26 or
// more two codes later (49 or more fresh from reader_at): enough for a code and its 16-bit
// peek. The lookup therefore takes the top bits before this symbol's top-up: the top-up only
// fills bits below the valid ones, and the lookup waits on nothing but the shift of the
// symbol before. The top-up reads pack_buf[next .. next + 7], and next is at most 8 bytes
// past the position, which the loop keeps at most REFILL_ABOVE_LOOP: inside the buffer.
template <bool TOP_UP, uint32_t N>
[[gnu::always_inline]] inline bool decode_audio_byte(const DecodeTable<N>& t, const uint8_t* buf,
                                                     BitReader& r, uint32_t& symbol) {
  static_assert(REFILL_ABOVE_LOOP + 8 + 8 <= PACK_BUF_BYTES);
  const uint32_t entry = t.quick[r.bits >> (64 - DecodeTable<N>::quick_bits)];
  const uint32_t peeked = static_cast<uint32_t>(r.bits >> 48);
  if (TOP_UP) reader_top_up(r, buf);
  if (entry != 0) [[likely]] {
    // The shift takes the entry's low six bits, which are the code length (see QUICK_BITS).
    r.bits <<= entry & 63;
    r.count -= entry & QUICK_LENGTH_MASK;
    symbol = entry >> QUICK_SYMBOL_SHIFT;
    return true;
  }
  uint32_t length;
  const uint32_t found = decode_long_code(t, peeked, length);
  reader_consume(r, length);
  if (found == SYMBOL_AUDIO_TABLES) return false;  // symbol keeps the last byte's
  symbol = found;
  return true;
}

// Several channels: whole rounds of the channels in order, each on its own local copy of the
// record so that all of them stay in registers (an array indexed by the running channel
// number lives in memory, and every byte would load and store its record). A stretch of the
// general loop enters here at channel 0 and leaves at the end of the stretch or at a table
// block, with the channel of the next symbol.
//
// A stretch: the bytes that decode_audio_run_fast lets run between its refill and flush
// checks (they cannot come true inside it), all in consecutive window places. Stretch is
// what the loops over one stretch share and hand back.
struct Stretch {
  const uint8_t* buf;   // pack_buf
  unsigned char* out;   // the window place of the stretch's first byte
  BitReader reader;     // the bit reader, at the next symbol
  uint32_t done;        // bytes of the stretch written so far (out[0 .. done - 1])
  uint32_t run;         // bytes in the stretch: the loops stop when done reaches it
  int32_t delta;        // channel_delta: the step of the last byte of any channel
  Lanes16 delta_lanes;  // its step lanes
  int32_t channel;      // the channel of the next byte
  bool table_block;     // the stretch ended at a table-block symbol (consumed)
};

// Channel k's byte of a round; false when the stretch ends with it.
template <uint32_t K, uint32_t CH>
[[gnu::always_inline]] inline bool round_byte(Stretch& x, FastChannel& channel) {
  uint32_t symbol;
  if (!decode_audio_byte<true>(unpack_state.audio_tables[K], x.buf, x.reader, symbol)) {
    x.channel = K;
    x.table_block = true;
    return false;
  }
  const int32_t out =
      fast_step<false>(channel, x.delta, x.delta_lanes, static_cast<int32_t>(symbol));
  x.out[x.done] = static_cast<unsigned char>(out);
  x.delta = channel.last_step;
  x.delta_lanes = channel.step;
  if (++x.done == x.run) {
    x.channel = K + 1 == CH ? 0 : K + 1;
    return false;
  }
  return true;
}

template <uint32_t CH, uint32_t... K>
[[gnu::always_inline]] inline bool round_all(Stretch& x, FastChannel (&local)[CH],
                                             std::integer_sequence<uint32_t, K...>) {
  return (round_byte<K, CH>(x, local[K]) && ...);
}

template <uint32_t CH>
void run_rounds(Stretch& stretch, FastChannel* records) {
  FastChannel local[CH];
  for (uint32_t c = 0; c < CH; ++c) local[c] = records[c];
  Stretch x = stretch;
  while (round_all(x, local, std::make_integer_sequence<uint32_t, CH>{})) {}
  for (uint32_t c = 0; c < CH; ++c) records[c] = local[c];
  stretch = x;
}

#if RAR_WIDE_LOOPS
// Two groups of eight 16-bit lanes as one 256-bit vector, and back.
RAR_WIDE_TARGET inline __m256i lane_pair(Lanes16 low, Lanes16 high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(reinterpret_cast<__m128i>(low)),
                                 reinterpret_cast<__m128i>(high), 1);
}

RAR_WIDE_TARGET inline Lanes16 low_lanes(__m256i v) {
  return reinterpret_cast<Lanes16>(_mm256_castsi256_si128(v));
}

RAR_WIDE_TARGET inline Lanes16 high_lanes(__m256i v) {
  return reinterpret_cast<Lanes16>(_mm256_extracti128_si256(v, 1));
}
#endif

// Two channels, the common case (16-bit sound): the rounds of run_rounds, on two named
// records rather than an array of them, and most rounds without the per-byte bookkeeping.
// After a counted round (where either channel may adapt or the stretch may end), the number
// of rounds before either channel's next adaptation and before the stretch's end is known;
// those rounds run with only the table-block test, and the counts and the stretch position
// move on by whole rounds afterwards. That keeps the per-byte work to the two steps and
// frees the registers that the counts, the stretch position and the channel_delta copies
// took. Inside such a run each channel's channel_delta is the other channel's last step.
void run_pairs(Stretch& stretch, FastChannel* records) {
  const auto& table_a = unpack_state.audio_tables[0];
  const auto& table_b = unpack_state.audio_tables[1];
  FastChannel a = records[0];
  FastChannel b = records[1];
  Stretch x = stretch;
  while (round_byte<0, 2>(x, a) && round_byte<1, 2>(x, b)) {
    // Bytes of a channel whose count ends below a multiple of SUM_PERIOD do not adapt.
    const uint32_t safe_a = SUM_PERIOD - 1 - (a.count & (SUM_PERIOD - 1));
    const uint32_t safe_b = SUM_PERIOD - 1 - (b.count & (SUM_PERIOD - 1));
    uint32_t rounds = (x.run - x.done) / 2;
    if (safe_a < rounds) rounds = safe_a;
    if (safe_b < rounds) rounds = safe_b;
    // The loop keeps to registers: it runs on an output pointer and notes a table block in
    // a local, and the stretch learns both after it.
    unsigned char* const out = x.out + x.done;
    unsigned char* const out_end = out + 2 * rounds;
    unsigned char* at = out;
    uint32_t table_channel = 2;  // the channel whose symbol was a table block; 2: none
    const uint8_t* const buf = x.buf;
    BitReader reader = x.reader;
    while (at != out_end) {
      uint32_t symbol;
      if (!decode_audio_byte<true>(table_a, buf, reader, symbol)) {
        table_channel = 0;
        break;
      }
      at[0] = static_cast<unsigned char>(
          fast_step<false, false>(a, b.last_step, b.step, static_cast<int32_t>(symbol)));
      // One top-up a round: after channel 0's it holds 56 or more valid bits, 41 or more
      // after that code, and 26 or more after this one, which is still enough for the next
      // round's lookup (a code and its 16-bit peek).
      if (!decode_audio_byte<false>(table_b, buf, reader, symbol)) {
        table_channel = 1;
        break;
      }
      at[1] = static_cast<unsigned char>(
          fast_step<false, false>(b, a.last_step, a.step, static_cast<int32_t>(symbol)));
      at += 2;
    }
    x.reader = reader;
    const auto round = static_cast<uint32_t>(at - out) / 2;
    uint32_t bytes_a = round;  // bytes of this run, per channel
    const uint32_t bytes_b = round;
    if (table_channel != 2) {
      x.table_block = true;
      x.channel = static_cast<int32_t>(table_channel);
      bytes_a += table_channel;  // channel 0's byte of the round came before
    }
    a.count += bytes_a;
    b.count += bytes_b;
    x.done += bytes_a + bytes_b;
    // The next byte's channel_delta: the last step of the channel that went last.
    const FastChannel& last = bytes_a > bytes_b ? a : b;
    x.delta = last.last_step;
    x.delta_lanes = last.step;
    if (x.table_block) break;
    if (x.done == x.run) {
      x.channel = 0;
      break;
    }
  }
  records[0] = a;
  records[1] = b;
  stretch = x;
}

// run_pairs as a function of its own in each build of the loops. Inlined into the flattened whole,
// its loop shared the register allocation with everything around it and GCC spilled more of the two
// records; on its own it keeps more of them in registers (bench/notes.md#run-pairs).
__attribute__((noinline)) void run_pairs_plain(Stretch& stretch, FastChannel* records) {
  run_pairs(stretch, records);
}
#if RAR_WIDE_LOOPS
RAR_WIDE_TARGET __attribute__((noinline)) void run_pairs_wide(Stretch& stretch,
                                                              FastChannel* records) {
  run_pairs(stretch, records);
}
#endif

template <bool WIDE>
inline void run_pairs_of_build(Stretch& stretch, FastChannel* records) {
#if RAR_WIDE_LOOPS
  if constexpr (WIDE) return run_pairs_wide(stretch, records);
#endif
  run_pairs_plain(stretch, records);
}

// Uncounted pairs of bytes of the one channel from at up to out_end (an even number of
// bytes on), or up to a table block, which sets table_block. Returns where they stopped. One
// top-up of the reader a pair, as in run_pairs.
inline unsigned char* single_pairs(FastChannel& c, const uint8_t* buf, BitReader& reader,
                                   unsigned char* at, const unsigned char* out_end,
                                   bool& table_block) {
  const auto& table = unpack_state.audio_tables[0];
  const Lanes16 unused = {};
  while (at != out_end) {
    uint32_t symbol;
    if (!decode_audio_byte<true>(table, buf, reader, symbol)) {
      table_block = true;
      break;
    }
    at[0] = static_cast<unsigned char>(
        fast_step<true, false>(c, 0, unused, static_cast<int32_t>(symbol)));
    if (!decode_audio_byte<false>(table, buf, reader, symbol)) {
      table_block = true;
      at += 1;
      break;
    }
    at[1] = static_cast<unsigned char>(
        fast_step<true, false>(c, 0, unused, static_cast<int32_t>(symbol)));
    at += 2;
  }
  return at;
}

#if RAR_WIDE_LOOPS
// fast_step<true, false> on the vectors of single_pairs_wide, with last_out modulo 256.
RAR_WIDE_TARGET inline unsigned char single_byte_wide(FastChannel& c, __m256i& history,
                                                      __m256i& step, __m256i& sums,
                                                      uint32_t symbol) {
  const int32_t last_step = c.last_step;
  const int32_t part = part_of(low_lanes(history), c.part_weights);
  const auto [out, step_byte] = scalar_step<true, true>(c, 0, static_cast<int32_t>(symbol));
  c.last_step = static_cast<int8_t>(step_byte);
  c.last_out = out;
  history = _mm256_add_epi16(_mm256_slli_si256(history, 4), step);
  const __m256i error = _mm256_broadcastsi128_si256(reinterpret_cast<__m128i>(error_lanes(symbol)));
  sums = _mm256_add_epi16(sums, _mm256_abs_epi16(_mm256_sub_epi16(error, history)));
  step = _mm256_zextsi128_si256(reinterpret_cast<__m128i>(step_lanes(step_byte)));
  c.rest = c.rest_lead * last_step + part;
  return static_cast<unsigned char>(out);
}

// The same pairs with the error sums and magnitudes side by side in one 256-bit vector: the
// error lanes in both halves, the history in the low half and zeros in the high half, so
// that one absolute difference adds |d - h| to the sums and |d| to the magnitudes. The
// 128-bit byte shift of AVX2 keeps the high half of the history zero. last_out is kept
// modulo 256 (see scalar_step), which takes two instructions a byte off the loop.
RAR_WIDE_TARGET unsigned char* single_pairs_wide(FastChannel& c, const uint8_t* buf,
                                                 BitReader& reader, unsigned char* at,
                                                 const unsigned char* out_end, bool& table_block) {
  const auto& table = unpack_state.audio_tables[0];
  __m256i history = _mm256_zextsi128_si256(reinterpret_cast<__m128i>(c.history));
  __m256i step = _mm256_zextsi128_si256(reinterpret_cast<__m128i>(c.step));
  __m256i sums =
      lane_pair(reinterpret_cast<Lanes16>(c.sums), reinterpret_cast<Lanes16>(c.magnitudes));
  uint32_t symbol = 0;  // the last byte's, for exact_last_out
  unsigned char* const start = at;
  while (at != out_end) {
    if (!decode_audio_byte<true>(table, buf, reader, symbol)) {
      table_block = true;
      break;
    }
    at[0] = single_byte_wide(c, history, step, sums, symbol);
    if (!decode_audio_byte<false>(table, buf, reader, symbol)) {
      table_block = true;
      at += 1;
      break;
    }
    at[1] = single_byte_wide(c, history, step, sums, symbol);
    at += 2;
  }
  c.history = low_lanes(history);
  c.step = low_lanes(step);
  c.sums = reinterpret_cast<SumLanes16>(low_lanes(sums));
  c.magnitudes = reinterpret_cast<SumLanes16>(high_lanes(sums));
  if (at != start) c.last_out = exact_last_out(c.last_out, symbol);
  return at;
}
#endif

// One channel: bytes in pairs, with one top-up of the bit reader a pair (see run_pairs), in
// runs that end with the channel's next adaptation (or at the stretch's end). The bytes go
// through the uncounted step; the run then counts them and, when its last byte was the one
// that adapts, adapts and works out the next byte's rest with the new weights, as the
// counted step does after it adapts. With one channel there is no channel_delta to carry
// from byte to byte, so the runs need no counted byte between them. channel_delta is not
// kept here: the one-channel loop sets it from the record at its end.
template <bool WIDE>
void run_single(Stretch& stretch, FastChannel& record) {
  const auto& table = unpack_state.audio_tables[0];
  const Lanes16 unused = {};
  FastChannel c = record;
  Stretch x = stretch;
  while (x.done < x.run) {
    // Bytes up to and including the next one that adapts (1..SUM_PERIOD of them).
    const uint32_t to_adapt = SUM_PERIOD - (c.count & (SUM_PERIOD - 1));
    const uint32_t left = x.run - x.done;
    const uint32_t bytes_wanted = to_adapt < left ? to_adapt : left;
    const uint32_t pairs = bytes_wanted / 2;
    unsigned char* const out = x.out + x.done;
    unsigned char* at;
#if RAR_WIDE_LOOPS
    if constexpr (WIDE)
      at = single_pairs_wide(c, x.buf, x.reader, out, out + 2 * pairs, x.table_block);
    else
#endif
      at = single_pairs(c, x.buf, x.reader, out, out + 2 * pairs, x.table_block);
    uint32_t bytes = static_cast<uint32_t>(at - out);
    if (!x.table_block && bytes < bytes_wanted) {  // an odd byte at the end of the run
      uint32_t symbol;
      if (!decode_audio_byte<true>(table, x.buf, x.reader, symbol)) {
        x.table_block = true;
      } else {
        out[bytes] = static_cast<unsigned char>(
            fast_step<true, false>(c, 0, unused, static_cast<int32_t>(symbol)));
        bytes += 1;
      }
    }
    c.count += bytes;
    x.done += bytes;
    if (bytes == to_adapt) {
      adapt<true>(c);
      c.rest = rest_of(c.history, c.rest_weights);
    }
    if (x.table_block) break;
  }
  record = c;
  stretch = x;
}

}  // namespace

// The predictor records are copied to locals for the loop and back after it: window stores
// go through an unsigned char pointer, which may alias any module-level object, so with the
// records at module level every byte would reload and store them all again. The loop is
// chosen once per run of blocks with the same channel count: the one-channel loop hands each
// stretch to run_single, which keeps the record in registers; the general loop indexes a
// local array by channel up to channel 0, then runs whole rounds of channels on register
// copies (run_pairs for two channels, run_rounds for three and four). A table block that
// changes between one and several channels ends the run.
template <bool ONE_CHANNEL, bool WIDE>
static void decode_audio_run_fast() {
  UnpackState& s = unpack_state;
  unsigned char* const win = s.window;
  const uint8_t* const buf = s.pack_buf;
  uint32_t at = s.pack_pos * 8 + s.pack_bit;  // bit position in pack_buf
  uint32_t wpos = s.win_pos;
  uint32_t flushed = s.flush_pos;  // changed only by flush_window
  int32_t dest = dest_size;
  int32_t channel = s.cur_channel;
  int32_t channel_count = s.channels;
  int32_t delta = s.channel_delta;
  constexpr uint32_t RECORDS = ONE_CHANNEL ? 1 : AUDIO_CHANNELS_MAX;
  FastChannel records[RECORDS];
  for (uint32_t c = 0; c < RECORDS; ++c) load_channel<ONE_CHANNEL>(records[c], s.audio_channels[c]);
  const uint32_t count_before = records[0].count;
  Lanes16 delta_lanes = step_lanes(static_cast<uint8_t>(delta));

  while (dest >= 0) {
    if ((at >> 3) > REFILL_ABOVE_LOOP) {
      s.pack_pos = at >> 3;
      refill_input(0);
      at = s.pack_pos * 8 + (at & 7);
    }
    // Given up by this refill or by one inside the table block that ended the last stretch.
    if (s.given_up) break;
    if (flushed != wpos && ((flushed - wpos) & WINDOW_MASK) < FLUSH_MARGIN) {
      s.win_pos = wpos;
      dest_size = dest;
      flush_window(0);
      dest = dest_size;
      flushed = s.flush_pos;
    }
    // The three checks above cannot come true again for a while: the bytes left (dest counts
    // down to -1), the window room (free places shrink by one a byte; flushed == wpos means
    // the whole window is free), and the input (a symbol takes at most 15 bits, so after j
    // symbols the bit position is at most at + 15 j, and pos is that over 8). The inner loop
    // runs exactly that many bytes without them, so refills and flushes happen at the very
    // same bytes.
    const uint32_t room = flushed == wpos ? WINDOW_MASK + 1 : (flushed - wpos) & WINDOW_MASK;
    uint32_t run = static_cast<uint32_t>(dest) + 1;
    if (room >= FLUSH_MARGIN && room - (FLUSH_MARGIN - 1) < run) run = room - (FLUSH_MARGIN - 1);
    if (room < FLUSH_MARGIN) run = 1;
    const uint32_t input_run = (REFILL_ABOVE_LOOP * 8 + 7 - at) / MAX_CODE_BITS + 1;
    if (input_run < run) run = input_run;
    // Nor does the stretch pass the end of the window, so its bytes go to consecutive places.
    if (WINDOW_MASK + 1 - wpos < run) run = WINDOW_MASK + 1 - wpos;
    // One channel here means its channel_delta was not its own last step (see
    // decode_audio_steps): after one byte it is, and the one-channel loop takes over.
    if (!ONE_CHANNEL && channel_count == 1) run = 1;
    unsigned char* const stretch_out = win + wpos;
    uint32_t done = 0;
    bool table_block = false;
    BitReader reader = reader_at(buf, at >> 3, at & 7);
    if constexpr (ONE_CHANNEL) {
      Stretch x = {buf, stretch_out, reader, done, run, delta, delta_lanes, channel, false};
      run_single<WIDE>(x, records[0]);
      reader = x.reader;
      done = x.done;
      table_block = x.table_block;
    } else {
      for (;;) {
        if (channel == 0 && channel_count > 1) {
          Stretch x = {buf, stretch_out, reader, done, run, delta, delta_lanes, channel, false};
          if (channel_count == 2) run_pairs_of_build<WIDE>(x, records);
          if (channel_count == 3) run_rounds<3>(x, records);
          if (channel_count == 4) run_rounds<4>(x, records);
          reader = x.reader;
          done = x.done;
          delta = x.delta;
          delta_lanes = x.delta_lanes;
          channel = x.channel;
          table_block = x.table_block;
          break;
        }
        uint32_t symbol;
        if (!decode_audio_byte<true>(s.audio_tables[channel], buf, reader, symbol)) {
          table_block = true;
          break;
        }
        FastChannel& record = records[channel];
        const int32_t out =
            fast_step<false>(record, delta, delta_lanes, static_cast<int32_t>(symbol));
        stretch_out[done] = static_cast<unsigned char>(out);
        // The next byte's channel_delta is this byte's step.
        delta = record.last_step;
        delta_lanes = record.step;
        channel += 1;
        if (channel >= channel_count) channel = 0;
        if (++done == run) break;
      }
    }
    at = reader_position(reader);
    dest -= static_cast<int32_t>(done);
    wpos = (wpos + done) & WINDOW_MASK;
    if (table_block) {
      // A table block changes the tables, channels and cur_channel, never the records.
      set_pack_position(at);
      s.cur_channel = channel;
      read_code_tables();
      at = s.pack_pos * 8 + s.pack_bit;
      channel = s.cur_channel;
      channel_count = s.channels;
      if (note_idle_step(dest)) break;
      if (!s.audio_block || (channel_count == 1) != ONE_CHANNEL) break;
    }
    if (!ONE_CHANNEL && channel_count == 1) break;
  }
  if (ONE_CHANNEL && records[0].count != count_before) delta = records[0].last_step;
  for (uint32_t c = 0; c < RECORDS; ++c)
    store_channel<ONE_CHANNEL>(s.audio_channels[c], records[c]);
  set_pack_position(at);
  s.win_pos = wpos;
  s.cur_channel = channel;
  s.channel_delta = delta;
  dest_size = dest;
}

// The same loop on the records as they are, with the 32-bit steps of audio_predictor.h:
// for records outside the ranges the 16-bit form holds (see fits_16).
template <bool ONE_CHANNEL>
static void decode_audio_run_plain() {
  UnpackState& s = unpack_state;
  unsigned char* const win = s.window;
  const uint8_t* const buf = s.pack_buf;
  uint32_t pos = s.pack_pos;
  uint32_t bit = s.pack_bit;
  uint32_t wpos = s.win_pos;
  uint32_t flushed = s.flush_pos;  // changed only by flush_window
  int32_t dest = dest_size;
  int32_t channel = s.cur_channel;
  int32_t channel_count = s.channels;
  int32_t delta = s.channel_delta;
  AudioChannel records[AUDIO_CHANNELS_MAX];
  std::memcpy(records, s.audio_channels, sizeof records);

  while (dest >= 0) {
    if (pos > REFILL_ABOVE_LOOP) {
      s.pack_pos = pos;
      refill_input(0);
      pos = s.pack_pos;
    }
    if (s.given_up) break;
    if (flushed != wpos && ((flushed - wpos) & WINDOW_MASK) < FLUSH_MARGIN) {
      s.win_pos = wpos;
      dest_size = dest;
      flush_window(0);
      dest = dest_size;
      flushed = s.flush_pos;
    }

    const uint32_t symbol = decode_at(s.audio_tables[ONE_CHANNEL ? 0 : channel], buf, pos, bit);
    if (symbol == SYMBOL_AUDIO_TABLES) {
      // A table block changes the tables, channels and cur_channel, never the records.
      s.pack_pos = pos;
      s.pack_bit = bit;
      s.cur_channel = channel;
      read_code_tables();
      pos = s.pack_pos;
      bit = s.pack_bit;
      channel = s.cur_channel;
      channel_count = s.channels;
      if (note_idle_step(dest)) break;
      if (!s.audio_block || (channel_count == 1) != ONE_CHANNEL) break;
      continue;
    }
    AudioChannel& record = records[ONE_CHANNEL ? 0 : channel];
    const int32_t prediction = audio_predict_begin(record, delta);
    const int32_t out = audio_predict_end(record, delta, prediction, static_cast<int32_t>(symbol));
    win[wpos] = static_cast<unsigned char>(out);
    wpos = (wpos + 1) & WINDOW_MASK;
    if (!ONE_CHANNEL) {
      channel += 1;
      if (channel >= channel_count) channel = 0;
    }
    dest -= 1;
  }
  std::memcpy(s.audio_channels, records, sizeof records);
  s.pack_pos = pos;
  s.pack_bit = bit;
  s.win_pos = wpos;
  s.cur_channel = channel;
  s.channel_delta = delta;
  dest_size = dest;
}

#if RAR_WIDE_LOOPS
template <bool ONE_CHANNEL>
RAR_WIDE_TARGET static void decode_audio_run_wide() {
  decode_audio_run_fast<ONE_CHANNEL, true>();
}
#endif

template <bool ONE_CHANNEL>
static void decode_audio_run(bool wide) {
#if RAR_WIDE_LOOPS
  if (wide) return decode_audio_run_wide<ONE_CHANNEL>();
#endif
  (void)wide;
  decode_audio_run_fast<ONE_CHANNEL, false>();
}

void decode_audio_steps() {
  const UnpackState& s = unpack_state;
  const bool wide = wide_loops_enabled();
  const auto fits = [](uint32_t records) {
    const UnpackState& state = unpack_state;
    if (state.channel_delta < -128 || state.channel_delta > 127) return false;
    for (uint32_t c = 0; c < records; ++c)
      if (!fits_16(state.audio_channels[c])) return false;
    return true;
  };
  if (s.channels == 1) {
    // The one-channel loop needs channel_delta to be the record's own last step (see
    // FastChannel); after bytes of other channels it is not, and the general loop runs one
    // byte, which makes it so, and returns for the one-channel loop.
    if (s.channel_delta == s.audio_channels[0].last_step && fits(1))
      decode_audio_run<true>(wide);
    else if (fits(AUDIO_CHANNELS_MAX))
      decode_audio_run<false>(wide);
    else
      decode_audio_run_plain<true>();
  } else {
    if (fits(AUDIO_CHANNELS_MAX))
      decode_audio_run<false>(wide);
    else
      decode_audio_run_plain<false>();
  }
}
