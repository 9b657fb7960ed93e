// Blocks: their code lengths and costs, joining neighbours, cutting runs of segments
// by a shortest path, and parsing LZ blocks again with their own prices.
#include "rar20_internal.h"

namespace rar20 {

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

uint64_t block_cost(const Block& b) {
  uint8_t arr[LENGTH_ARRAY_BYTES];
  const int entries = block_lengths(b, arr);
  return table_bits_plain(arr, entries, b.audio) + block_data_bits(b, arr);
}

// Joins b onto a when one table codes both in fewer bits than their two tables and a
// table block's decoding time (table_block_bits). Their symbols stay as they are: joining
// never changes the decoder's state along the way.
bool join_if_cheaper(Block& a, const Block& b, uint64_t table_block_bits) {
  if (a.audio != b.audio || a.channels != b.channels) return false;
  Block joint;
  joint.audio = a.audio;
  joint.channels = a.channels;
  joint.lz_counts = a.lz_counts;
  joint.lz_counts.add(b.lz_counts);
  joint.audio_counts = a.audio_counts;
  joint.audio_counts.add(b.audio_counts);
  const uint64_t joint_bits = block_cost(joint);
  if (joint_bits >= a.cost_bits + b.cost_bits + table_block_bits) return false;
  a.lz.insert(a.lz.end(), b.lz.begin(), b.lz.end());
  a.audio_symbols.insert(a.audio_symbols.end(), b.audio_symbols.begin(), b.audio_symbols.end());
  a.lz_counts = joint.lz_counts;
  a.audio_counts = joint.audio_counts;
  a.literal_only = a.literal_only && b.literal_only;
  a.cost_bits = joint_bits;
  a.end = b.end;
  a.lz_after = b.lz_after;
  return true;
}

// The blocks were chosen one segment at a time, seeing only the block before. Looking back
// over the whole entry, two neighbours that join_if_cheaper finds cheaper as one are joined.
void merge_neighbours(std::vector<Block>& blocks, uint64_t table_block_bits) {
  bool changed = true;
  while (changed) {
    changed = false;
    for (size_t i = 0; i + 1 < blocks.size(); ++i) {
      if (!join_if_cheaper(blocks[i], blocks[i + 1], table_block_bits)) continue;
      blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      changed = true;
    }
  }
}

// Each segment was parsed with prices guessed from the statistics seen so far. Once the
// blocks are settled, every LZ block is parsed again over its whole range, in order, with
// prices from its own symbol counts (and, with more passes, from the counts of the parse
// before); the cheapest of these parses (the first one included while the match state at
// the block's start is unchanged) is kept. The ranges stay as they are, so audio blocks in
// between keep their symbols; the match state travels from block to block as the
// decoder's does. -m5 makes one pass: a second one coded the tunes 0.012% and the real
// modules 0.03% smaller, text 0.05% larger, for about a tenth of the time.
constexpr size_t REPARSE_PIECE = 64 * 1024;

void EncoderState::reparse_blocks(std::vector<Block>& blocks, size_t begin, const LzState& start) {
  // With the tree the parses leave the finder alone (pairs_reset): it already holds the
  // whole entry, as it must when this ends.
  const bool finder_used = !memo_full;
  if (finder_used) finder.rewind(begin >= WINDOW_BYTES ? begin - WINDOW_BYTES : 0, begin);
  const size_t saved_end = entry_end;
  LzState st = start;
  for (Block& b : blocks) {
    if (b.audio || b.literal_only) {  // literals only: the match state passes unchanged
      if (finder_used) finder.insert_until(b.end);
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
      if (finder_used) finder.mark();
      Block again;
      again.lz.reserve(b.end - b.begin);  // a symbol per byte at most
      LzState after = st;
      // In pieces, which bounds the parse's memory on long blocks; the block's range stays
      // (matches end inside each piece).
      for (size_t from = b.begin; from < b.end; from += REPARSE_PIECE) {
        entry_end = std::min(b.end, from + REPARSE_PIECE);
        parse_optimal(from, entry_end, after, again);
      }
      if (finder_used) finder.restore();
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
    if (finder_used) finder.insert_until(b.end);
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

// At most block_cost(b): the table block's fixed fields, and for the symbols the Shannon
// bound of each alphabet's counts (no prefix code does better), less a margin for the
// rounding of its terms (half a 1/256 bit each) and a bit, plus the extra bits.
uint64_t cost_floor(const Block& b) {
  uint64_t h = 0;  // 1/256 bit
  int symbols = 0;
  if (b.audio) {
    for (int c = 0; c < b.channels; ++c)
      h += entropy_bits_of(b.audio_counts.freq[c], AUDIO_SYMBOLS);
    symbols = b.channels * AUDIO_SYMBOLS;
  } else {
    h = entropy_bits_of(b.lz_counts.main, MAIN_SYMBOLS) +
        entropy_bits_of(b.lz_counts.dist, DIST_SYMBOLS) +
        entropy_bits_of(b.lz_counts.recent_len, RECENT_LEN_SYMBOLS);
    symbols = MAIN_SYMBOLS + DIST_SYMBOLS + RECENT_LEN_SYMBOLS;
  }
  const uint64_t margin = static_cast<uint64_t>(symbols + 3) / 2 + 256;
  const uint64_t table_fields = 2 + (b.audio ? 2 : 0) + 4 * BITLEN_SYMBOLS;
  return table_fields + (h > margin ? (h - margin) / 256 : 0) +
         (b.audio ? 0 : b.lz_counts.extra_bits);
}

// Segments join their open block greedily, one at a time, which misses where a run of
// segments would pay for a table of its own only together. So each run of segments coded in
// the same mode (and channel count) is cut again into blocks by a shortest path over the
// segment boundaries: a block costs its estimated bits plus table_block_bits. A block spans
// at most 48 segments (36 KiB at -m5), which bounds the work on long runs: against 96, the
// tunes, the real modules and text came out 2, 26 and 118 bytes smaller (a longer span
// seldom pays: its block's statistics blur), in 2%, 14% and 24% fewer instructions.
// Nor is every span priced: 1 to 8 segments, then steps of 2, 4 and 8, as the format's
// length codes grow (CUT_SPANS). Every span needs its Huffman codes, and on text, where
// the floor below seldom rules one out, pricing all 48 was 30% of -m5's instructions. The
// 18 spans give blocks within 0.05% of the 48's (tunes, text, real modules) in about two
// fifths of the work; 11 spans (1 to 4, then growing by a half or a third) came within
// 0.12%, but made the tune archive 0.07% larger (its entries are short: their spans are).
constexpr size_t CUT_SPANS[] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 48};

// Of the spans ending at a segment boundary, only the CUT_PRICED that look cheapest by an
// estimate get their Huffman codes: pricing every span that its floor did not rule out
// was two thirds of -m5's Huffman builds. The estimate is the floor (the Shannon bound)
// plus a few bits per symbol in use, for what each costs in the table block and in the
// code's excess over the bound: 4 per LZ symbol (a fit on the tunes' and text's blocks gave
// 0.7 to 4.5 for the table alone), 8 per audio symbol (2 to 12 gave the same tune
// archive within 20 bytes; 8 kept the tunes packed solid as small as with every span
// priced within 30 bytes, 2 made them 137 bytes larger). Pricing 4 spans instead of up to
// 18: the tunes 10% fewer instructions, the tunes, the real modules, text and the tune
// archive the same size or smaller (37, 11, 0 and 17 bytes); 3 spans saved 1.6% more but
// made the tune archive larger, 2 spans the tunes 170 and the modules 328 bytes larger.
constexpr int CUT_PRICED = 4;

// The symbols in use in a block's alphabets.
int symbols_used(const Block& b) {
  int used = 0;
  if (b.audio) {
    for (int c = 0; c < b.channels; ++c)
      for (int i = 0; i < AUDIO_SYMBOLS; ++i) used += b.audio_counts.freq[c][i] != 0;
    return used;
  }
  for (int i = 0; i < MAIN_SYMBOLS; ++i) used += b.lz_counts.main[i] != 0;
  for (int i = 0; i < DIST_SYMBOLS; ++i) used += b.lz_counts.dist[i] != 0;
  for (int i = 0; i < RECENT_LEN_SYMBOLS; ++i) used += b.lz_counts.recent_len[i] != 0;
  return used;
}

std::vector<Block> cut_runs(std::vector<Block>& pieces, uint64_t table_block_bits) {
  std::vector<Block> out;
  // The spans kept for pricing: their estimates and floors, where they start, and their
  // counts (in slots, so that a span entering the list copies its counts once).
  struct Kept {
    uint64_t estimate, floor;
    size_t b;
    int slot;
  };
  Block slot[CUT_PRICED];
  size_t i = 0;
  while (i < pieces.size()) {
    size_t j = i + 1;
    while (j < pieces.size() && pieces[j].audio == pieces[i].audio &&
           pieces[j].channels == pieces[i].channels)
      ++j;
    const size_t m = j - i;
    const bool audio = pieces[i].audio;
    const uint64_t per_symbol = audio ? 8 : 4;
    for (Block& s : slot) {
      s.audio = audio;
      s.channels = pieces[i].channels;
    }
    std::vector<uint64_t> best(m + 1, UINT64_MAX);
    std::vector<size_t> from(m + 1, 0);
    best[0] = 0;
    for (size_t e = 1; e <= m; ++e) {
      Block joint;
      joint.audio = audio;
      joint.channels = pieces[i].channels;
      Kept kept[CUT_PRICED];
      int kept_count = 0;
      size_t b = e;  // joint holds the counts of segments [b, e)
      for (const size_t span : CUT_SPANS) {
        if (span > e) break;
        for (; b > e - span; --b) {
          if (audio)
            joint.audio_counts.add(pieces[i + b - 1].audio_counts);
          else
            joint.lz_counts.add(pieces[i + b - 1].lz_counts);
        }
        const uint64_t floor = best[b] + table_block_bits + cost_floor(joint);
        const uint64_t estimate = floor + per_symbol * static_cast<uint64_t>(symbols_used(joint));
        // Kept in order of estimate, the shorter span first among equals; a span that
        // enters a full list takes the slot of the one it pushes out.
        if (kept_count == CUT_PRICED && estimate >= kept[CUT_PRICED - 1].estimate) continue;
        int at, use;
        if (kept_count < CUT_PRICED) {
          use = kept_count;
          at = kept_count++;
        } else {
          use = kept[CUT_PRICED - 1].slot;
          at = CUT_PRICED - 1;
        }
        for (; at > 0 && kept[at - 1].estimate > estimate; --at) kept[at] = kept[at - 1];
        kept[at] = {estimate, floor, b, use};
        slot[use].lz_counts = joint.lz_counts;
        slot[use].audio_counts = joint.audio_counts;
      }
      // Priced from the shortest span, so that among equal costs the shortest wins.
      for (int k = 1; k < kept_count; ++k)
        for (int q = k; q > 0 && kept[q - 1].b < kept[q].b; --q) std::swap(kept[q - 1], kept[q]);
      for (int k = 0; k < kept_count; ++k) {
        const size_t kb = kept[k].b;
        if (kept[k].floor >= best[e]) continue;
        const uint64_t cost = best[kb] + block_cost(slot[kept[k].slot]) + table_block_bits;
        if (cost < best[e]) {
          best[e] = cost;
          from[e] = kb;
        }
      }
    }
    std::vector<size_t> cuts;
    for (size_t e = m; e > 0; e = from[e]) cuts.push_back(e);
    size_t b = 0;
    for (size_t k = cuts.size(); k-- > 0;) {
      const size_t e = cuts[k];
      Block blk = std::move(pieces[i + b]);
      size_t tokens = blk.lz.size(), symbols = blk.audio_symbols.size();
      for (size_t q = b + 1; q < e; ++q) {
        tokens += pieces[i + q].lz.size();
        symbols += pieces[i + q].audio_symbols.size();
      }
      blk.lz.reserve(tokens);
      blk.audio_symbols.reserve(symbols);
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


}  // namespace rar20
