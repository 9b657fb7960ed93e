// The plain RAR 2.0 decompressor of the tests (see reference_decoder.h).
#include "reference_decoder.h"

#include <cstring>

namespace reference {

namespace {

// Length slots: slot c covers kLenBase[c] plus a kLenBits[c]-bit field, and lz_step adds 2 or 3 on
// top. For example, slot 8 has base 8 and 1 bit, giving 8 or 9, so 11 or 12 for a new match.
const uint32_t kLenBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                               24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
const uint32_t kLenBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                               2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// Distance slots: base plus a kDistBits[d]-bit field, and lz_step adds 1. For example, slot 10 has
// base 32 and 4 bits, so the distances are 33 to 48.
const uint32_t kDistBase[48] = {
    0,      1,      2,      3,      4,      6,      8,      12,     16,     24,     32,     48,
    64,     96,     128,    192,    256,    384,    512,    768,    1024,   1536,   2048,   3072,
    4096,   6144,   8192,   12288,  16384,  24576,  32768,  49152,  65536,  98304,  131072, 196608,
    262144, 327680, 393216, 458752, 524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
const uint32_t kDistBits[48] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                7,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14,
                                15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
// Distances for the length-2 symbols 261 to 268. For example, symbol 263 gives c = 2, base 8 and 3
// bits, so the distance is 9 to 16.
const uint32_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
const uint32_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// The texts logged by give_up and flush_window, each paired with a number from the call site.
const char kOverrun[] = "Fatal! Buffer overrun during decompression!";
const char kPastData[] = "Fatal! Read past the packed data during decompression!";
const char kNoProgress[] = "Fatal! No progress during decompression!";
// An entry is given up when the decoder has consumed more than this many bytes past the end
// of its packed data, or after this many steps in a row that wrote nothing.
const int32_t kOverreadMax = 32;
const uint32_t kIdleStepsMax = 65536;

// Reads the low 8 bits as a two's-complement byte. For example, 0x1FE keeps 0xFE = 254 and gives
// -2, while 127 stays 127.
int32_t as_signed_byte(int32_t v) {
  const int32_t low = v & 0xFF;
  return low >= 128 ? low - 256 : low;
}

int32_t absolute(int32_t v) { return v < 0 ? -v : v; }

}  // namespace

// The window and the input buffer start zeroed, so bytes that were never read or written read as
// 0.
Decoder::Decoder() : window(kWindowBytes, 0) { std::memset(pack_buf, 0, sizeof pack_buf); }

// First clamps count to packed_left, so reads stop at the header's packed size. The copy then
// happens in full or not at all. For example, with packed_left 100 and 50 image bytes left, a
// request of 8192 becomes 100, which exceeds 50, so it returns 0 and packed_left stays 100.
uint32_t Decoder::read_packed(uint8_t* dest, uint32_t count) {
  uint32_t result = 0;
  if (count != 0) {
    if (count > packed_left) count = packed_left;
    // With no image, it returns 0 before packed_left is touched.
    if (arc_data == nullptr) return 0;
    // The image read: all or nothing.
    if (count != 0 && arc_offset <= arc_size && count <= arc_size - arc_offset) {
      for (uint32_t i = 0; i < count; ++i) dest[i] = arc_data[arc_offset + i];
      arc_offset += count;
      result = count;
    }
    packed_left -= result;
  }
  return result;
}

// The first call fills the whole buffer and marks the data end there. Later calls keep the last 32
// bytes (8160 to 8191) at the front and read up to 8160 more behind them. Every caller refills
// only past 8160, so pack_pos - 8160 stays non-negative.
void Decoder::refill_input(bool first) {
  if (first) {
    pack_end = read_packed(pack_buf, 8192);
    data_end = static_cast<int32_t>(pack_end);
    pack_pos = 0;
    return;
  }
  // The bytes from data_end on are not the entry's: consumed more than kOverreadMax of them?
  if (static_cast<int32_t>(pack_pos) > data_end + kOverreadMax) give_up(1349, kPastData);
  for (uint32_t i = 0; i < 32; ++i) pack_buf[i] = pack_buf[8160 + i];
  pack_pos = pack_pos - 8160;
  const uint32_t n = read_packed(pack_buf + 32, 8160);
  // When nothing more arrives, pack_end drops to pack_pos, so check_trailing_tables sees fewer
  // than 5 bytes left.
  if (n > 0)
    pack_end = n + 32;
  else
    pack_end = pack_pos;
  // The end moves down with the kept bytes, and a full read puts it back at 8192.
  data_end = data_end - 8160 + static_cast<int32_t>(n);
}

// Only the first reason is logged. Later calls do nothing until unpack clears given_up for the
// next entry.
void Decoder::give_up(unsigned line, const char* reason) {
  if (given_up) return;
  log.emplace_back(line, reason);
  given_up = true;
}

// A step that wrote nothing; a step that wrote bytes in between has moved dest_size.
void Decoder::idle_step() {
  // dest_size has moved since the last idle step, so the run restarts and this step counts as the
  // first.
  if (dest_size != idle_dest) {
    idle_dest = dest_size;
    idle_steps = 0;
  }
  idle_steps += 1;
  // The entry is given up on the 65537th idle step in a row.
  if (idle_steps > kIdleStepsMax) give_up(1391, kNoProgress);
}

// Takes three bytes (24 bits) from pack_pos and drops the pack_bit bits already used, leaving the
// next 16 bits left-justified. It returns 0 once pack_pos reaches 8190.
uint32_t Decoder::peek_bits() {
  // The readers' refill rule keeps the three bytes inside the buffer; note it if not.
  if (pack_pos + 2 >= 8192) {
    peek_outside = true;
    return 0;
  }
  const uint32_t v = (uint32_t{pack_buf[pack_pos]} << 16) |
                     (uint32_t{pack_buf[pack_pos + 1]} << 8) | uint32_t{pack_buf[pack_pos + 2]};
  return (v >> (8 - pack_bit)) & 0xFFFF;
}

// Whole bytes carry into pack_pos. For example, bit 6 plus 5 bits gives 11, so pack_pos moves on 1
// byte and the bit becomes 3.
void Decoder::skip_bits(uint32_t n) {
  pack_bit += n;
  pack_pos += pack_bit / 8;
  pack_bit = pack_bit % 8;
}

// Returns the next n bits, for n up to 16. For n = 0 (a slot with no extra bits) it returns 0 and
// consumes nothing.
uint32_t Decoder::field(uint32_t n) {
  if (n == 0) return 0;
  const uint32_t v = peek_bits() >> (16 - n);
  skip_bits(n);
  return v;
}

// Builds a canonical Huffman table. limit[k] is the left-justified 16-bit bound of all codes of
// length k or less, and first[k] is the index in symbols of the first length-k symbol. For
// example, with lengths {1,2,2}: limit[1] = 0x8000, limit[2] = 0x10000 clamped to 0xFFFF, first[2]
// = 1, and symbols holds 0, 1, 2.
void Decoder::build_decode_table(const uint8_t* lengths, Table& table, uint32_t count) {
  uint32_t n[16] = {};
  for (uint32_t i = 0; i < count; ++i) n[lengths[i] & 15] += 1;
  // Length 0 means the symbol has no code, so it takes no place in the counts.
  n[0] = 0;
  table.limit[0] = 0;
  table.first[0] = 0;
  uint32_t c = 0;
  for (uint32_t k = 1; k <= 15; ++k) {
    c = c + n[k];
    const uint64_t shifted = uint64_t{c} << (16 - k);
    // The clamp keeps a complete code's 0x10000 at 0xFFFF. decode_symbol clears the low bit of the
    // value it peeks, so that value, at most 0xFFFE, stays below the clamped bound.
    table.limit[k] = shifted > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(shifted);
    // Doubling moves the running count of codes one bit longer for the next length.
    c = 2 * c;
    table.first[k] = table.first[k - 1] + n[k - 1];
  }
  uint32_t next[16];
  next[0] = 0;
  for (uint32_t k = 1; k <= 15; ++k) next[k] = table.first[k];
  // Within one length, symbols are placed in ascending order. That order fixes which code each
  // symbol gets.
  for (uint32_t i = 0; i < count; ++i) {
    if (lengths[i] != 0) {
      const uint32_t L = lengths[i] & 15;
      table.symbols[next[L]] = i;
      next[L] += 1;
    }
  }
  table.num_symbols = count;
}

// Finds the shortest length k whose limit exceeds the peeked value, falling back to 15. The
// value's distance above limit[k-1], counted in length-k codes, plus first[k] gives the index. For
// example, with the {1,2,2} table, 0x9000 gives k = 2 and index (0x1000 >> 14) + 1 = 1, so the
// symbol is 1.
uint32_t Decoder::decode_symbol(const Table& table) {
  const uint32_t v = peek_bits() & ~1u;
  const uint32_t* limit = table.limit;
  uint32_t k;
  if (v < limit[8]) {
    if (v < limit[4]) {
      if (v < limit[2])
        k = v < limit[1] ? 1 : 2;
      else
        k = v < limit[3] ? 3 : 4;
    } else {
      if (v < limit[6])
        k = v < limit[5] ? 5 : 6;
      else
        k = v < limit[7] ? 7 : 8;
    }
  } else {
    if (v < limit[12]) {
      if (v < limit[10])
        k = v < limit[9] ? 9 : 10;
      else
        k = v < limit[11] ? 11 : 12;
    } else {
      if (v < limit[14])
        k = v < limit[13] ? 13 : 14;
      else
        k = 15;
    }
  }
  skip_bits(k);
  const uint32_t index = ((v - limit[k - 1]) >> (16 - k)) + table.first[k];
  // An index past the alphabet decodes as symbols[0].
  if (index < table.num_symbols) return table.symbols[index];
  return table.symbols[0];
}

// Two header bits: the top one selects audio, and when the next is 0 the previous lengths are
// cleared. Audio blocks then give a 2-bit channel count minus 1 and 257 lengths per channel;
// otherwise there are 374 = 298 + 48 + 28 lengths. Each length is coded with a 19-symbol code.
void Decoder::read_code_tables() {
  if (pack_pos > 8167) refill_input(false);
  const uint32_t v = peek_bits();
  audio_block = (v >> 15) & 1;
  if (((v >> 14) & 1) == 0) std::memset(prev_lengths, 0, sizeof prev_lengths);
  skip_bits(2);
  uint32_t entries = 374;
  if (audio_block) {
    channels = static_cast<int32_t>((v >> 12) & 3) + 1;
    // The current channel carries over unless the new channel count no longer includes it.
    if (!(cur_channel < channels)) cur_channel = 0;
    skip_bits(2);
    entries = static_cast<uint32_t>(channels) * 257;
  }
  uint8_t bit_lengths[19];
  for (uint32_t i = 0; i < 19; ++i) bit_lengths[i] = static_cast<uint8_t>(field(4));
  build_decode_table(bit_lengths, bitlen_table, 19);

  // The working array starts zeroed (the team's choice), and a repeat at entry 0 repeats 0.
  uint8_t work[1028];
  std::memset(work, 0, sizeof work);
  uint32_t i = 0;
  while (i < entries) {
    if (pack_pos > 8187) refill_input(false);
    const uint32_t s = decode_symbol(bitlen_table);
    if (s < 16) {
      // A length is coded as a change modulo 16 from the previous tables. For example, previous 5
      // with s = 14 gives (5 + 14) & 15 = 3.
      work[i] = static_cast<uint8_t>((prev_lengths[i] + s) & 15);
      i += 1;
    } else if (s == 16) {
      // Symbol 16 repeats the last length 3 to 6 times, symbol 17 writes 3 to 10 zeros, and symbol
      // 18 writes 11 to 138 zeros. A run that reaches entries is cut short there.
      uint32_t n = field(2) + 3;
      while (n > 0 && i < entries) {
        work[i] = i == 0 ? 0 : work[i - 1];
        i += 1;
        n -= 1;
      }
    } else if (s == 17) {
      uint32_t n = field(3) + 3;
      while (n > 0 && i < entries) {
        work[i] = 0;
        i += 1;
        n -= 1;
      }
    } else {
      uint32_t n = field(7) + 11;
      while (n > 0 && i < entries) {
        work[i] = 0;
        i += 1;
        n -= 1;
      }
    }
  }
  if (audio_block) {
    // Each channel's table comes from its own consecutive 257-byte slice.
    for (int32_t c = 0; c < channels; ++c) build_decode_table(work + 257 * c, audio_tables[c], 257);
  } else {
    build_decode_table(work, main_table, 298);
    build_decode_table(work + 298, dist_table, 48);
    build_decode_table(work + 346, recent_len_table, 28);
  }
  // All 1028 bytes are kept for the next tables' changes. Slots past entries are zero, because
  // work started zeroed.
  std::memcpy(prev_lengths, work, sizeof prev_lengths);
}

// With at least 5 bytes left before pack_end, one more symbol is decoded after the entry's last
// byte. If it is the table change, the new tables are read; they then stay for a following solid
// entry, because unpack skips read_code_tables for one.
void Decoder::check_trailing_tables() {
  if (pack_end < pack_pos + 5) return;
  if (audio_block) {
    if (decode_symbol(audio_tables[cur_channel]) == 256) read_code_tables();
  } else {
    if (decode_symbol(main_table) == 269) read_code_tables();
  }
}

// The bit position always restarts. A solid entry keeps the window, the tables, the match history
// and the audio state from the entry before.
void Decoder::reset_unpack_state() {
  pack_pos = 0;
  pack_bit = 0;
  if (flags & kSolidEntry) return;
  cur_channel = 0;
  channel_delta = 0;
  for (Channel& c : channels_state) c = Channel{};
  for (uint32_t& d : recent_dist) d = 0;
  recent_next = 0;
  rep_dist = 0;
  rep_len = 0;
  win_pos = 0;
  flush_pos = 0;
  std::memset(prev_lengths, 0, sizeof prev_lengths);
  for (uint8_t& b : window) b = 0;
}

// Records the match as the repeat and in the ring of four recent distances. It copies byte by
// byte, so an overlapping source repeats the newly written bytes: distance 1 with length 4 writes
// the last byte four times.
void Decoder::copy_match(uint32_t length, uint32_t distance) {
  rep_len = length;
  rep_dist = distance;
  recent_dist[recent_next % 4] = distance;
  recent_next += 1;
  // dest_size may go below zero here, which ends unpack's loop after this match.
  dest_size -= static_cast<int32_t>(length);
  for (uint32_t i = 0; i < length; ++i) {
    // The unsigned subtraction wraps modulo the window. For example, win_pos 0 and distance 1 read
    // index 0xFFFFF.
    window[win_pos] = window[(win_pos - distance) % kWindowBytes];
    win_pos = (win_pos + 1) % kWindowBytes;
  }
}

// Copies the window bytes written since flush_pos into out_buf, in one run or in two when the
// writes wrapped past the window's end. On an overrun it logs, copies nothing and sets dest_size
// to -1, which stops the loop. Entries that are not the target only move flush_pos.
void Decoder::flush_window(bool final_flush) {
  if (!is_target) {
    flush_pos = win_pos;
    return;
  }
  if (!(win_pos < flush_pos)) {
    const uint32_t run = win_pos - flush_pos;
    if (uint64_t{out_count} + run > unpacked_size) {
      log.emplace_back(final_flush ? 1541u : 1377u, kOverrun);
      dest_size = -1;
    } else {
      for (uint32_t i = 0; i < run; ++i) out_buf[out_count + i] = window[flush_pos + i];
      out_count += run;
    }
  } else {
    const uint32_t first_run = kWindowBytes - flush_pos;
    const uint32_t second_run = win_pos;
    if (uint64_t{out_count} + first_run + second_run > unpacked_size) {
      log.emplace_back(final_flush ? 1523u : 1357u, kOverrun);
      dest_size = -1;
    } else {
      for (uint32_t i = 0; i < first_run; ++i) out_buf[out_count + i] = window[flush_pos + i];
      out_count += first_run;
      for (uint32_t i = 0; i < second_run; ++i) out_buf[out_count + i] = window[i];
      out_count += second_run;
    }
  }
  flush_pos = win_pos;
}

// Shifts the history: the new history[0] is the last step, and history[1] is that step minus the
// old history[0]. The weighted sum is added to 8 times the last output, divided by 8 rounding
// down, and the low byte is the prediction. The output is the prediction minus the symbol. Every
// 32 bytes, the smallest of the 11 error sums moves one weight by 1, within -17 to 16.
int32_t predict(Channel& R, int32_t& channel_delta, int32_t s) {
  R.count += 1;
  const int32_t h0 = R.history[0], h1 = R.history[1], h2 = R.history[2];
  R.history[3] = h2;
  R.history[2] = h1;
  R.history[1] = R.last_step - h0;
  R.history[0] = R.last_step;
  const int32_t sum = R.weights[0] * R.history[0] + R.weights[1] * R.history[1] +
                      R.weights[2] * R.history[2] + R.weights[3] * R.history[3] +
                      R.weights[4] * channel_delta;
  // Rounding down: floor division by 8 written out, not a shift.
  const int32_t total = 8 * R.last_out + sum;
  int32_t floor8 = total / 8;
  // For example, total -9: -9 / 8 truncates to -1, the remainder is nonzero and negative, so the
  // result is -2, which is the floor of -1.125.
  if (total % 8 != 0 && total < 0) floor8 -= 1;
  const int32_t prediction = floor8 & 0xFF;
  const int32_t out = prediction - s;
  // The symbol read as a signed byte and scaled by 8. Each pair of error sums measures it against
  // plus and minus one predictor input.
  const int32_t d = as_signed_byte(s) * 8;
  R.error_sums[0] += static_cast<uint32_t>(absolute(d));
  R.error_sums[1] += static_cast<uint32_t>(absolute(d - R.history[0]));
  R.error_sums[2] += static_cast<uint32_t>(absolute(d + R.history[0]));
  R.error_sums[3] += static_cast<uint32_t>(absolute(d - R.history[1]));
  R.error_sums[4] += static_cast<uint32_t>(absolute(d + R.history[1]));
  R.error_sums[5] += static_cast<uint32_t>(absolute(d - R.history[2]));
  R.error_sums[6] += static_cast<uint32_t>(absolute(d + R.history[2]));
  R.error_sums[7] += static_cast<uint32_t>(absolute(d - R.history[3]));
  R.error_sums[8] += static_cast<uint32_t>(absolute(d + R.history[3]));
  R.error_sums[9] += static_cast<uint32_t>(absolute(d - channel_delta));
  R.error_sums[10] += static_cast<uint32_t>(absolute(d + channel_delta));
  // The step is the change in the output read as a signed byte. For example, out 10 after last_out
  // 250 gives -240, whose low byte is 16.
  const int32_t step = as_signed_byte(out - R.last_out);
  R.last_step = step;
  channel_delta = step;
  R.last_out = out;
  // Ties go to the lower index, because only a strictly smaller sum wins. When sum 0 wins, no
  // weight changes.
  if ((R.count & 31) == 0) {
    uint32_t best = 0;
    uint32_t least = R.error_sums[0];
    for (uint32_t i = 1; i <= 10; ++i) {
      if (R.error_sums[i] < least) {
        least = R.error_sums[i];
        best = i;
      }
    }
    for (uint32_t& e : R.error_sums) e = 0;
    switch (best) {
      case 1:
        if (R.weights[0] >= -16) R.weights[0] -= 1;
        break;
      case 2:
        if (R.weights[0] < 16) R.weights[0] += 1;
        break;
      case 3:
        if (R.weights[1] >= -16) R.weights[1] -= 1;
        break;
      case 4:
        if (R.weights[1] < 16) R.weights[1] += 1;
        break;
      case 5:
        if (R.weights[2] >= -16) R.weights[2] -= 1;
        break;
      case 6:
        if (R.weights[2] < 16) R.weights[2] += 1;
        break;
      case 7:
        if (R.weights[3] >= -16) R.weights[3] -= 1;
        break;
      case 8:
        if (R.weights[3] < 16) R.weights[3] += 1;
        break;
      case 9:
        if (R.weights[4] >= -16) R.weights[4] -= 1;
        break;
      case 10:
        if (R.weights[4] < 16) R.weights[4] += 1;
        break;
      default: break;
    }
  }
  return out;
}

void Decoder::audio_step() {
  // Symbol 256 changes the tables. Any other symbol gives one predicted byte, and the channels
  // take turns byte by byte.
  const uint32_t s = decode_symbol(audio_tables[cur_channel]);
  if (s == 256) {
    read_code_tables();
    // A table change writes nothing, so it counts as an idle step.
    idle_step();
    return;
  }
  const int32_t out = predict(channels_state[cur_channel], channel_delta, static_cast<int32_t>(s));
  window[win_pos] = static_cast<uint8_t>(out & 0xFF);
  win_pos = (win_pos + 1) % kWindowBytes;
  cur_channel += 1;
  if (cur_channel == channels) cur_channel = 0;
  dest_size -= 1;
}

void Decoder::lz_step() {
  // Symbols 0 to 255 are literals, 256 repeats the last match, 257 to 260 reuse a recent distance,
  // 261 to 268 are length-2 matches, 269 changes the tables, and 270 and up give a length slot and
  // then a distance.
  const uint32_t s = decode_symbol(main_table);
  if (s <= 255) {
    window[win_pos] = static_cast<uint8_t>(s);
    win_pos = (win_pos + 1) % kWindowBytes;
    dest_size -= 1;
  } else if (s == 256) {
    copy_match(rep_len, rep_dist);
    // With no earlier match, rep_len is 0, nothing is written, and the step counts as idle.
    if (rep_len == 0) idle_step();
  } else if (s <= 260) {
    // 256 is a multiple of 4, so 257 selects the last distance stored and 260 the one stored four
    // matches back.
    const uint32_t distance = recent_dist[(recent_next - s) % 4];
    const uint32_t r = decode_symbol(recent_len_table);
    uint32_t length = kLenBase[r] + 2 + field(kLenBits[r]);
    // Longer distances lengthen the match. For example, distance 0x2000 adds 2.
    if (distance >= 0x101) length += 1;
    if (distance >= 0x2000) length += 1;
    if (distance >= 0x40000) length += 1;
    copy_match(length, distance);
  } else if (s <= 268) {
    const uint32_t c = s - 261;
    const uint32_t distance = kShortBase[c] + 1 + field(kShortBits[c]);
    copy_match(2, distance);
  } else if (s == 269) {
    read_code_tables();
    idle_step();
  } else {
    const uint32_t c = s - 270;
    // c runs from 0 to 27 for the 298-symbol alphabet. For example, symbol 278 gives c = 8 and a
    // length of 8 + 3 + one bit, so 11 or 12.
    uint32_t length = kLenBase[c] + 3 + field(kLenBits[c]);
    const uint32_t d = decode_symbol(dist_table);
    const uint32_t distance = kDistBase[d] + 1 + field(kDistBits[d]);
    if (distance >= 0x2000) length += 1;
    if (distance >= 0x40000) length += 1;
    copy_match(length, distance);
  }
}

bool Decoder::unpack(const EntryInput& entry) {
  // The driver's part.
  flags = entry.flags;
  unpacked_size = entry.unpacked_size;
  is_target = entry.is_target;
  arc_data = entry.data;
  arc_size = entry.available;
  arc_offset = 0;
  packed_left = entry.packed_size;
  dest_size = static_cast<int32_t>(entry.unpacked_size);
  if (is_target) {
    out_buf.assign(entry.unpacked_size, 0);
    out_count = 0;
  }
  // unpack_entry.
  given_up = false;
  reset_unpack_state();
  refill_input(true);
  if (!(flags & kSolidEntry)) read_code_tables();
  // unpacked_size - 1 in 32-bit arithmetic, so the loop runs while bytes are still owed. For
  // example, size 3 gives 2, which reaches -1 after three literals, and size 0 gives -1, so no
  // steps run.
  dest_size = static_cast<int32_t>(static_cast<uint32_t>(dest_size) - 1u);  // 32-bit wrap
  idle_steps = 0;
  idle_dest = dest_size;
  while (dest_size >= 0 && !given_up) {
    // Refills once pack_pos passes 8162, that is, once 29 or fewer bytes remain.
    if (pack_pos > 8162) {
      refill_input(false);
      if (given_up) break;
    }
    // (flush_pos - win_pos) modulo the window is the room left before writes reach bytes not yet
    // flushed. Under 270 bytes, the window is flushed first. The longest match is 224 + 31 + 3 + 2
    // = 260 bytes.
    if (flush_pos != win_pos && (flush_pos - win_pos) % kWindowBytes < 270) flush_window(false);
    if (audio_block)
      audio_step();
    else
      lz_step();
  }
  // The overread check runs again at the end, since the last refill may lie several steps back.
  if (static_cast<int32_t>(pack_pos) > data_end + kOverreadMax) give_up(1511, kPastData);
  if (given_up) return false;
  check_trailing_tables();
  // After a successful decode, the remaining bytes are flushed with the final-flush tags.
  flush_window(true);
  return true;
}

}  // namespace reference
