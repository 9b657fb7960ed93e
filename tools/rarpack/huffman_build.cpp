// Code lengths by the two-queue Huffman construction over the sorted counts (computed in
// place, see below). When the
// longest code exceeds the limit, the counts are halved (rounding up, never below 1) and
// the code is built again: each halving flattens the distribution, and equal counts give
// a balanced code of at most 9 bits for the largest alphabet (298 symbols), so the loop
// ends. The loss against an optimal length-limited code is small in practice, since only
// very skewed tables ever reach 16 bits.
#include "huffman_build.h"

#include <algorithm>
#include <bit>

// The leaves are put in order of (count, symbol) by a stable radix sort of the counts, 8
// bits a pass, from symbol order: one pass while every count is below 256, two below 65536.
// A comparison sort of the same keys gave the same order, but its branches follow the
// counts and mispredict about every other time; the encoder builds these codes thousands
// of times per entry to price its choices. Up to SMALL_SORT leaves (the distance, length
// and code-length alphabets) a stable insertion sort gives that order in fewer steps than
// the radix passes' 257 buckets each.
void huff_build_lengths(const uint32_t* counts, int symbol_count, int max_bits,
                        uint8_t* lengths_out) {
  constexpr int MAX_SYMBOLS = 1024;
  constexpr int SMALL_SORT = 48;
  uint32_t count[MAX_SYMBOLS];    // by symbol: the count, halved as often as needed
  uint16_t symbols[MAX_SYMBOLS];  // the symbols with a count, in symbol order
  int leaves = 0;
  const int n = std::min(symbol_count, MAX_SYMBOLS);
  std::fill(lengths_out, lengths_out + n, uint8_t{0});
  for (int i = 0; i < n; ++i) {  // without a branch: most counts of a block are small
    count[i] = counts[i];
    symbols[leaves] = static_cast<uint16_t>(i);
    leaves += counts[i] != 0;
  }
  if (leaves == 0) return;
  if (leaves == 1) {
    lengths_out[symbols[0]] = 1;
    return;
  }
  uint16_t order[MAX_SYMBOLS], scratch[MAX_SYMBOLS];
  uint64_t node_weight[MAX_SYMBOLS];
  for (;;) {
    uint32_t largest = 0;
    for (int i = 0; i < leaves; ++i) {
      order[i] = symbols[i];
      largest = std::max(largest, count[symbols[i]]);
    }
    uint16_t* from = order;
    uint16_t* to = scratch;
    if (leaves <= SMALL_SORT) {
      for (int i = 1; i < leaves; ++i) {
        const uint16_t sym = order[i];
        const uint32_t c = count[sym];
        int j = i;
        for (; j > 0 && count[order[j - 1]] > c; --j) order[j] = order[j - 1];
        order[j] = sym;
      }
      largest = 0;  // sorted: no radix pass
    }
    // The counts' bits split evenly over the passes: counts below 4096 take two passes of
    // 64 buckets rather than one of 256 and one of 16, and the buckets' clearing and sums
    // were most of a pass. Any split gives the same order (each pass is stable).
    const int width = static_cast<int>(std::bit_width(largest));
    const int passes = (width + 7) / 8;
    const int digit = passes > 0 ? (width + passes - 1) / passes : 8;
    const uint32_t buckets = 1u << digit, mask = buckets - 1;
    // A digit's histogram does not depend on the order, so those of every pass are taken
    // in one reading of the counts before the first pass moves anything.
    uint32_t start[4][257];
    for (int p = 0; p < passes; ++p) std::fill(start[p], start[p] + buckets + 1, 0u);
    if (passes == 2) {
      for (int i = 0; i < leaves; ++i) {
        const uint32_t c = count[from[i]];
        start[0][(c & mask) + 1] += 1;
        start[1][((c >> digit) & mask) + 1] += 1;
      }
    } else {
      for (int i = 0; i < leaves; ++i) {
        const uint32_t c = count[from[i]];
        for (int p = 0; p < passes; ++p) start[p][((c >> (p * digit)) & mask) + 1] += 1;
      }
    }
    for (int p = 0; p < passes; ++p) {
      uint32_t* st = start[p];
      for (uint32_t d = 0; d < buckets; ++d) st[d + 1] += st[d];
      const int shift = p * digit;
      for (int i = 0; i < leaves; ++i) to[st[(count[from[i]] >> shift) & mask]++] = from[i];
      std::swap(from, to);
    }
    // The code lengths in place over the sorted weights (Moffat and Katajainen): the first
    // pass joins the two lightest of the leaves not yet taken and the inner nodes made so
    // far, a leaf first among equals, and leaves each inner node's parent in its slot; the
    // second turns those into depths; the third hands the depths out to the leaves, the
    // deepest to the lightest. That is the tree of the two-queue construction (nodes are
    // taken in order of weight, so a node taken earlier never lies shallower), without its
    // parent and depth arrays.
    uint64_t* a = node_weight;
    for (int i = 0; i < leaves; ++i) a[i] = count[from[i]];
    a[0] += a[1];
    int root = 0, leaf = 2;
    for (int next = 1; next < leaves - 1; ++next) {
      if (leaf >= leaves || a[root] < a[leaf]) {
        a[next] = a[root];
        a[root++] = static_cast<uint64_t>(next);
      } else {
        a[next] = a[leaf++];
      }
      if (leaf >= leaves || (root < next && a[root] < a[leaf])) {
        a[next] += a[root];
        a[root++] = static_cast<uint64_t>(next);
      } else {
        a[next] += a[leaf++];
      }
    }
    a[leaves - 2] = 0;
    for (int next = leaves - 3; next >= 0; --next) a[next] = a[a[next]] + 1;
    int available = 1, used = 0, level = 0, next = leaves - 1;
    root = leaves - 2;
    while (available > 0) {
      while (root >= 0 && a[root] == static_cast<uint64_t>(level)) {
        ++used;
        --root;
      }
      while (available > used) {
        a[next--] = static_cast<uint64_t>(level);
        --available;
      }
      available = 2 * used;
      ++level;
      used = 0;
    }
    if (a[0] <= static_cast<uint64_t>(max_bits)) {  // the lightest leaf lies deepest
      for (int i = 0; i < leaves; ++i) lengths_out[from[i]] = static_cast<uint8_t>(a[i]);
      return;
    }
    for (int i = 0; i < leaves; ++i) {  // halve the counts, then sort again
      uint32_t& c = count[symbols[i]];
      c = (c + 1) / 2;
    }
  }
}

void huff_build_codes(const uint8_t* lengths, int symbol_count, uint16_t* codes_out) {
  int count_of[MAX_CODE_BITS + 1] = {};
  for (int i = 0; i < symbol_count; ++i) count_of[lengths[i] & 15] += 1;
  count_of[0] = 0;
  uint32_t next[MAX_CODE_BITS + 1] = {};
  uint32_t code = 0;
  for (int k = 1; k <= MAX_CODE_BITS; ++k) {
    next[k] = code;
    code = (code + count_of[k]) << 1;
  }
  for (int i = 0; i < symbol_count; ++i) {
    const int len = lengths[i] & 15;
    codes_out[i] = len ? static_cast<uint16_t>(next[len]++) : 0;
  }
}

uint64_t huff_cost_bits(const uint32_t* counts, const uint8_t* lengths, int symbol_count) {
  uint64_t bits = 0;
  for (int i = 0; i < symbol_count; ++i) bits += uint64_t{counts[i]} * lengths[i];
  return bits;
}
