// The match finder's searches: the chain walk of the optimal parse, kept per entry, and
// the count of repeated strings that the probes use.
#include "rar20_internal.h"

namespace rar20 {

// The new matches at pos that the optimal parse prices: from the hash chain, nearest
// first, each longer than every nearer one, at most limit bytes long; the walk ends at a
// match of nice_length or limit, and searches a quarter of the rest of the chain once one
// reaches GOOD_LENGTH. Returns the count and points found at the list.
//
// Every position of an entry is parsed several times at -m5 (both passes over its segment,
// then the passes over its block), each time with the finder holding the same positions
// before it, so the walk, which is most of the parse's time, gives the same list: the
// lists are kept for the entry (when it is not too large for the memory they take) and
// used again wherever the limit is the same.
size_t EncoderState::new_matches(size_t pos, size_t limit, const FoundMatch*& found) {
  const bool keep = pos >= memo_base && pos - memo_base < memo_at.size();
  if (keep) {
    const size_t k = pos - memo_base;
    if (memo_limit[k] == limit) {
      found = memo_found.data() + memo_at[k];
      return memo_count[k];
    }
  }
  const size_t start = memo_found.size();
  const unsigned char* cur = data + pos;
  int32_t p = finder.head[MatchFinder::hash3(cur)];
  int depth = params.chain_depth;
  bool good_found = false;
  size_t longest = 2;
  const size_t nice = static_cast<size_t>(params.nice_length);
  while (p >= 0 && depth-- > 0) {
    const uint32_t d = static_cast<uint32_t>(pos - static_cast<size_t>(p));
    if (static_cast<size_t>(p) >= pos || d > WINDOW_BYTES) break;
    const unsigned char* cand = data + p;
    if (cand[longest] == cur[longest] && cand[0] == cur[0]) {
      const int bonus = new_bonus(d);
      const size_t len = common_length(cur, cand, std::min<size_t>(limit, MAX_NEW_CODED + 3 + bonus));
      if (len > longest) {
        memo_found.push_back({d, static_cast<uint32_t>(len)});
        longest = len;
        if (len >= nice || len >= limit) break;
        if (len >= GOOD_LENGTH && !good_found) {
          good_found = true;
          depth /= 4;
        }
      }
    }
    p = finder.chain[static_cast<size_t>(p) & (WINDOW_BYTES - 1)];
  }
  const size_t count = memo_found.size() - start;
  found = memo_found.data() + start;
  if (keep) {
    const size_t k = pos - memo_base;
    memo_at[k] = static_cast<uint32_t>(start);
    memo_count[k] = static_cast<uint16_t>(count);
    memo_limit[k] = static_cast<uint16_t>(limit);
  } else {
    memo_found.resize(start);  // the list stays readable until the next call
  }
  return count;
}

// Starts keeping the walks' lists for the positions of [begin, end), at -m5.
constexpr size_t MEMO_MAX_BYTES = 16u << 20;

void EncoderState::memo_reset(size_t begin, size_t end) {
  memo_found.clear();
  memo_base = begin;
  const size_t n = params.optimal && end - begin <= MEMO_MAX_BYTES ? end - begin : 0;
  memo_at.assign(n, 0);
  memo_count.assign(n, 0);
  memo_limit.assign(n, 0);  // 0: no list yet (a limit is at least 3)
}

// About how many positions of [from, to) start a four-byte string seen before: inside the
// stretch (every position, in a small table of recent strings) or in what the finder
// holds (every 16th position against its newest candidate, counted 16 times).
size_t EncoderState::repeats(size_t from, size_t to) {
  std::vector<uint32_t> seen(4096, 0);
  size_t count = 0;
  for (size_t i = from; i + 4 <= to; ++i) {
    uint32_t v;
    std::memcpy(&v, data + i, 4);
    uint32_t& slot = seen[(v * 2654435761u) >> 20];
    count += slot == v;
    slot = v;
  }
  for (size_t i = from; i + 4 <= to; i += 16) {
    const int32_t c = finder.ways ? finder.bucket_of(data + i)[0] : finder.head[MatchFinder::hash3(data + i)];
    if (c >= 0 && static_cast<size_t>(c) < i && i - static_cast<size_t>(c) <= WINDOW_BYTES &&
        std::memcmp(data + c, data + i, 4) == 0)
      count += 16;
  }
  return count;
}


}  // namespace rar20
