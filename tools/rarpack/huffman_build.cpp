// Code lengths by the two-queue Huffman construction over the sorted counts. When the
// longest code exceeds the limit, the counts are halved (rounding up, never below 1) and
// the code is built again: each halving flattens the distribution, and equal counts give
// a balanced code of at most 9 bits for the largest alphabet (298 symbols), so the loop
// ends. The loss against an optimal length-limited code is small in practice, since only
// very skewed tables ever reach 16 bits.
#include "huffman_build.h"

#include <algorithm>

void huff_build_lengths(const uint32_t* counts, int symbol_count, int max_bits,
                        uint8_t* lengths_out) {
  // Leaves sorted by (count, symbol): the count in the high bits, the symbol in the low 10.
  constexpr int MAX_SYMBOLS = 1024;
  uint64_t leaf[MAX_SYMBOLS];
  uint64_t weight[MAX_SYMBOLS];
  int leaves = 0;
  for (int i = 0; i < symbol_count && i < MAX_SYMBOLS; ++i) {
    lengths_out[i] = 0;
    if (counts[i] != 0) weight[leaves++] = i;
  }
  if (leaves == 0) return;
  if (leaves == 1) {
    lengths_out[weight[0]] = 1;
    return;
  }
  for (int i = 0; i < leaves; ++i) {
    const int s = static_cast<int>(weight[i]);
    weight[i] = counts[s];
    leaf[i] = s;
  }
  uint64_t node_weight[2 * MAX_SYMBOLS];
  int parent[2 * MAX_SYMBOLS];
  int depth[2 * MAX_SYMBOLS];
  uint64_t key[MAX_SYMBOLS];
  for (;;) {
    for (int i = 0; i < leaves; ++i) key[i] = weight[i] << 10 | leaf[i];
    std::sort(key, key + leaves);
    for (int i = 0; i < leaves; ++i) node_weight[i] = key[i] >> 10;
    // Leaves are queue one (ascending); internal nodes are made in ascending order of
    // weight, so they form queue two. Each step joins the two lightest fronts.
    int leaf_next = 0, inner_next = leaves, inner_end = leaves;
    auto take = [&]() {
      if (leaf_next < leaves &&
          (inner_next >= inner_end || node_weight[leaf_next] <= node_weight[inner_next]))
        return leaf_next++;
      return inner_next++;
    };
    while (inner_end < 2 * leaves - 1) {
      const int a = take();
      const int b = take();
      node_weight[inner_end] = node_weight[a] + node_weight[b];
      parent[a] = inner_end;
      parent[b] = inner_end;
      ++inner_end;
    }
    const int root = inner_end - 1;
    depth[root] = 0;
    int longest = 0;
    for (int i = root - 1; i >= 0; --i) {  // parents come after their children
      depth[i] = depth[parent[i]] + 1;
      if (i < leaves) longest = std::max(longest, depth[i]);
    }
    if (longest <= max_bits) {
      for (int i = 0; i < leaves; ++i) lengths_out[key[i] & 1023] = static_cast<uint8_t>(depth[i]);
      return;
    }
    for (int i = 0; i < leaves; ++i) {  // halve the counts, then sort again
      leaf[i] = key[i] & 1023;
      weight[i] = ((key[i] >> 10) + 1) / 2;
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
