// Table blocks (the code-length array, plain or against the previous one) and the
// symbols of each block, written as the decoder reads them.
#include "rar20_internal.h"

namespace rar20 {

// ---------------------------------------------------------------- table blocks

struct LenSym {
  uint8_t sym;    // 0..18
  uint8_t extra;  // run field for 16, 17, 18
};
constexpr int RUN_FIELD_BITS[3] = {2, 3, 7};

// The code-length array as symbols, each handed to emit: base is the previous array (keep
// bit) or zeros.
template <class Emit>
void length_symbols(const uint8_t* cur, const uint8_t* base, int entries, Emit&& emit) {
  int i = 0;
  while (i < entries) {
    const uint8_t v = cur[i];
    int run = 1;
    while (i + run < entries && cur[i + run] == v) ++run;
    if (v == 0 && run >= 11) {
      const int n = std::min(run, 138);
      emit(LenSym{18, static_cast<uint8_t>(n - 11)});
      i += n;
      continue;
    }
    if (v == 0 && run >= 3) {
      const int n = std::min(run, 10);
      emit(LenSym{17, static_cast<uint8_t>(n - 3)});
      i += n;
      continue;
    }
    if (i > 0 && cur[i - 1] == v && run >= 3 && v != base[i]) {
      const int n = std::min(run, 6);
      emit(LenSym{16, static_cast<uint8_t>(n - 3)});
      i += n;
      continue;
    }
    emit(LenSym{static_cast<uint8_t>((v - base[i]) & 15), 0});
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

// The table block's bits from its symbols' counts and run fields.
uint64_t table_bits(const uint32_t* counts, uint64_t extra, bool audio, uint8_t* bitlen_len) {
  huff_build_lengths(counts, BITLEN_SYMBOLS, MAX_CODE_BITS, bitlen_len);
  return 2 + (audio ? 2 : 0) + 4 * BITLEN_SYMBOLS + extra +
         huff_cost_bits(counts, bitlen_len, BITLEN_SYMBOLS);
}

void plan_table(const uint8_t* cur, const uint8_t* base, int entries, bool audio, TablePlan& plan) {
  plan.syms.clear();
  uint32_t counts[BITLEN_SYMBOLS] = {};
  uint64_t extra = 0;
  length_symbols(cur, base, entries, [&](LenSym s) {
    plan.syms.push_back(s);
    counts[s.sym] += 1;
    if (s.sym >= 16) extra += RUN_FIELD_BITS[s.sym - 16];
  });
  plan.bits = table_bits(counts, extra, audio, plan.bitlen_len);
}

const uint8_t ZERO_LENGTHS[LENGTH_ARRAY_BYTES] = {};

// Table-block bits without the keep bit: the estimate used while choosing blocks (thousands
// of times an entry, so the symbols are only counted, never stored). Against zeros,
// length_symbols codes each run of equal lengths the same way wherever it lies: a run of
// zeros as 18s of up to 138, then a 17 for what is left of 3 to 10, else single zeros; a
// run of another length as that length, then 16s of up to 6 while 3 or more are left, then
// single ones. So each run is counted at once, not position by position (the scans of the
// same run from every position were most of this function).
uint64_t table_bits_plain(const uint8_t* arr, int entries, bool audio) {
  uint32_t counts[BITLEN_SYMBOLS] = {};
  uint64_t extra = 0;
  for (int i = 0; i < entries;) {
    const uint8_t v = arr[i];
    int run = 1;
    while (i + run < entries && arr[i + run] == v) ++run;
    i += run;
    if (v == 0) {
      for (; run >= 11; run -= std::min(run, 138)) counts[18] += 1;
      if (run >= 3) {
        counts[17] += 1;
        run = 0;
      }
      counts[0] += static_cast<uint32_t>(run);
      continue;
    }
    counts[v] += 1;
    for (run -= 1; run >= 3; run -= std::min(run, 6)) counts[16] += 1;
    counts[v] += static_cast<uint32_t>(run);
  }
  extra = uint64_t{counts[16]} * RUN_FIELD_BITS[0] + uint64_t{counts[17]} * RUN_FIELD_BITS[1] +
          uint64_t{counts[18]} * RUN_FIELD_BITS[2];
  uint8_t bitlen_len[BITLEN_SYMBOLS];
  return table_bits(counts, extra, audio, bitlen_len);
}

// Writes the switch symbol (unless the decoder is about to read a table block anyway),
// the table block, and the block's symbols.
void EncoderState::write_block(const Block& b, bool first_of_entry, bool continues) {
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
void EncoderState::write_trailing_symbol() {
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


}  // namespace rar20
