// What the parsers weigh: symbol prices from code lengths, and the decode charges.
#include "rar20_internal.h"

namespace rar20 {

void Prices::set_defaults() {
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
void Prices::set_from(const LzCounts& counts) {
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

// The decoding time charged for a parse's symbols (DecodeWeights::symbol_sixteenths), in bits.
uint64_t EncoderState::charge_bits(const LzCounts& counts) const {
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


}  // namespace rar20
