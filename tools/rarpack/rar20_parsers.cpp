// The LZ parses: greedy or lazy over best_at's choice per position, and the optimal
// parse, a shortest path over every match of every kind.
#include "rar20_internal.h"

namespace rar20 {

// Whether the last match repeats at cur: exactly its length, within the history that the
// decoder's window holds and the avail bytes left.
bool repeat_fits(const LzState& st, const unsigned char* cur, size_t history, size_t avail) {
  return st.rep_dist != 0 && st.rep_len != 0 && st.rep_dist <= history && st.rep_len <= avail &&
         common_length(cur, cur - st.rep_dist, st.rep_len) == st.rep_len;
}

// The matches at the recent distances from cur: for each distance of the ring, newest
// first, each distance once, within the history, that repeats at least 2 + its length
// bonus bytes: found(slot, distance, bonus, length), the length at most avail and the
// longest a recent match codes.
template <class Found>
void for_each_recent(const LzState& st, const unsigned char* cur, size_t history, size_t avail,
                     Found&& found) {
  // The ring newest first, read once: each distance is compared with the newer ones.
  uint32_t ring[4];
  for (int k = 0; k < 4; ++k) ring[k] = st.recent_at(k);
  for (int k = 0; k < 4; ++k) {
    const uint32_t d = ring[k];
    if (d == 0 || d > history) continue;
    if ((k > 0 && ring[0] == d) || (k > 1 && ring[1] == d) || (k > 2 && ring[2] == d)) continue;
    const int bonus = recent_bonus(d);
    const size_t max_len = std::min<size_t>(avail, MAX_RECENT_CODED + 2 + bonus);
    const size_t len = common_length(cur, cur - d, max_len);
    if (len < static_cast<size_t>(2 + bonus)) continue;
    found(k, d, bonus, len);
  }
}

Choice EncoderState::best_at(size_t pos, const LzState& st) {
  Choice best;
  const size_t avail = entry_end - pos;
  if (avail < 2) return best;
  const unsigned char* cur = data + pos;
  // The byte pair's entry is read last, after the searches: asked for now, its cache miss
  // overlaps with theirs.
  __builtin_prefetch(&finder.last_pair[cur[0] << 8 | cur[1]]);
  // Scores count what a literal would have cost, decoding time included (charge).
  const int32_t lit = prices.literal_avg + charge[0];
  const size_t history = pos;  // bytes before pos that the decoder's window holds

  // The last match again: exactly rep_len bytes at rep_dist.
  if (repeat_fits(st, cur, history, avail)) {
    const int32_t s =
        static_cast<int32_t>(st.rep_len) * lit - (prices.main[SYMBOL_REPEAT_MATCH] + charge[1]);
    if (s > best.score) best = {1, st.rep_len, st.rep_dist, 0, s};
  }
  // The four recent distances.
  for_each_recent(st, cur, history, avail, [&](int k, uint32_t d, int bonus, size_t n) {
    const int r = len_code(static_cast<uint32_t>(n - 2 - bonus));
    const int32_t s =
        static_cast<int32_t>(n) * lit - (prices.main[SYMBOL_RECENT_FIRST + k] +
                                         prices.recent_len[r] + LEN_BITS[r] * 16 + charge[2]);
    if (s > best.score) best = {2, static_cast<uint32_t>(n), d, k, s};
  });
  // A new match of n bytes at distance d, scored against the best so far; lengths start at
  // 3 plus the distance's bonus.
  auto price_new = [&](size_t n, uint32_t d, int bonus) {
    if (n < static_cast<size_t>(3 + bonus)) return;
    const int c = len_code(static_cast<uint32_t>(n - 3 - bonus));
    const int dc = dist_code(d - 1);
    const int32_t s =
        static_cast<int32_t>(n) * lit - (prices.main[SYMBOL_LENGTH_FIRST + c] + LEN_BITS[c] * 16 +
                                         prices.dist[dc] + DIST_BITS[dc] * 16 + charge[4]);
    if (s > best.score) best = {4, static_cast<uint32_t>(n), d, 0, s};
  };
  // New matches from the bucket table (fast levels), nearest first.
  if (finder.ways && avail >= 4) {
    // The next positions' rows are wanted soon (the lazy parse looks one on, a literal
    // moves one on): fetching them now hides most of their cache misses.
    if (avail >= 6) {
      __builtin_prefetch(finder.bucket_of(cur + 1));
      __builtin_prefetch(finder.bucket_of(cur + 2));
    }
    const uint32_t h = MatchFinder::hash4(cur);
    const uint32_t* bucket = finder.row_of(h);
    const uint32_t tag = finder.tag_of(h);
    size_t longest = 3;
    const size_t limit = std::min<size_t>(avail, MAX_NEW_CODED + 3 + 2);
    // Every candidate's bytes are fetched before any is compared, so that their misses
    // (anywhere in the 1 MiB window) overlap instead of following one another; those
    // whose tag differs cannot share four bytes with cur and are never fetched.
    uint32_t near[MatchFinder::MAX_WAYS];
    int n_near = 0;
    for (int w = 0; w < finder.ways; ++w) {
      const uint32_t d = MatchFinder::way_distance(bucket[w], pos);
      if (d - 1 >= WINDOW_BYTES || d > pos) break;
      if (bucket[w] >> MatchFinder::POS_BITS != tag) continue;
      __builtin_prefetch(cur - d + longest);
      near[n_near++] = d;
    }
    for (int k = 0; k < n_near; ++k) {
      const uint32_t d = near[k];
      const unsigned char* cand = cur - d;
      if (cand[longest] != cur[longest]) continue;
      const int bonus = new_bonus(d);
      const size_t n = common_length(cur, cand, std::min<size_t>(limit, MAX_NEW_CODED + 3 + bonus));
      if (n <= longest) continue;
      longest = n;
      price_new(n, d, bonus);
      if (n >= static_cast<size_t>(params.nice_length) || n >= limit) break;
    }
  }
  // New matches from the hash chain, nearest first: a candidate is priced only when it is
  // longer than every nearer one.
  if (!finder.ways && avail >= 3) {
    const uint32_t h = MatchFinder::hash3(cur);
    int32_t p = finder.head[h];
    int depth = params.chain_depth;
    bool good_found = false;
    size_t longest = 2;
    const size_t limit = std::min<size_t>(avail, MAX_NEW_CODED + 3 + 2);
    while (p >= 0 && depth-- > 0) {
      const uint32_t d = static_cast<uint32_t>(pos - static_cast<size_t>(p));
      if (d > WINDOW_BYTES || static_cast<size_t>(p) >= pos) break;
      const unsigned char* cand = data + p;
      if (cand[longest] == cur[longest] && cand[0] == cur[0]) {
        const int bonus = new_bonus(d);
        const size_t n =
            common_length(cur, cand, std::min<size_t>(limit, MAX_NEW_CODED + 3 + bonus));
        if (n > longest) {
          longest = n;
          price_new(n, d, bonus);
          if (n >= static_cast<size_t>(params.nice_length) || n >= limit) break;
          if (n >= GOOD_LENGTH && !good_found) {
            good_found = true;
            depth /= 4;
          }
        }
      }
      p = finder.chain[static_cast<size_t>(p) & (WINDOW_BYTES - 1)];
    }
  }
  // Two bytes at a short distance.
  if (best.len < 3) {
    const int32_t p = finder.last_pair[cur[0] << 8 | cur[1]];
    if (p >= 0 && static_cast<size_t>(p) < pos && pos - static_cast<size_t>(p) <= 256) {
      const uint32_t d = static_cast<uint32_t>(pos - static_cast<size_t>(p));
      const int c = short_code(d - 1);
      const int32_t s =
          2 * lit - (prices.main[SYMBOL_SHORT_FIRST + c] + SHORT_BITS[c] * 16 + charge[3]);
      if (s > best.score) best = {3, 2, d, 0, s};
    }
  }
  return best;
}

void add_match(Block& b, const Choice& m, LzState& st) {
  LzToken t{};
  switch (m.kind) {
    case 1: t.sym = SYMBOL_REPEAT_MATCH; break;
    case 2: {
      const int bonus = recent_bonus(m.dist);
      const uint32_t coded = m.len - 2 - bonus;
      const int r = len_code(coded);
      t.bonus = static_cast<uint8_t>(bonus) & 15;
      t.sym = static_cast<uint16_t>(SYMBOL_RECENT_FIRST + m.recent);
      t.sub = static_cast<uint8_t>(r);
      t.bits1 = LEN_BITS[r] & 15;
      t.extra1 = static_cast<uint8_t>(coded - LEN_BASE[r]);
      b.lz_counts.recent_len[r] += 1;
      break;
    }
    case 3: {
      const int c = short_code(m.dist - 1);
      t.sym = static_cast<uint16_t>(SYMBOL_SHORT_FIRST + c);
      t.bits1 = SHORT_BITS[c] & 15;
      t.extra1 = static_cast<uint8_t>(m.dist - 1 - SHORT_BASE[c]);
      break;
    }
    default: {
      const int bonus = new_bonus(m.dist);
      const uint32_t coded = m.len - 3 - bonus;
      const int c = len_code(coded);
      const int dc = dist_code(m.dist - 1);
      t.bonus = static_cast<uint8_t>(bonus) & 15;
      t.sym = static_cast<uint16_t>(SYMBOL_LENGTH_FIRST + c);
      t.bits1 = LEN_BITS[c] & 15;
      t.extra1 = static_cast<uint8_t>(coded - LEN_BASE[c]);
      t.sub = static_cast<uint8_t>(dc);
      t.bits2 = DIST_BITS[dc];
      t.extra2 = static_cast<uint16_t>(m.dist - 1 - DIST_BASE[dc]);
      b.lz_counts.dist[dc] += 1;
      break;
    }
  }
  b.lz_counts.main[t.sym] += 1;
  b.lz_counts.extra_bits += t.bits1 + t.bits2;
  b.lz.push_back(t);
  st.push(m.len, m.dist);
}

constexpr uint32_t SKIP_INSIDE_MATCH = 4;

// With the tree, the optimal parse asks the finder only for the nearest earlier copy of
// each position's two bytes (the short-distance matches), and every parse of a position
// gets the same answer: it is found once here for the entry, so the parses neither enter
// positions nor, when a block is parsed again, rewind the finder and log and undo what
// they entered (6% of -m5's instructions on the tunes). The finder is still filled once,
// a segment at a time, for the probes of incompressible stretches.
void EncoderState::pairs_reset(size_t begin, size_t end) {
  if (!memo_full) {
    memo_pair.clear();
    return;
  }
  memo_pair.assign(end - begin, 0);
  std::vector<int32_t> last(65536, -1);
  for (size_t p = begin >= 256 ? begin - 256 : 0; p < end && p + 1 < size; ++p) {
    const uint32_t pair = uint32_t{data[p]} << 8 | data[p + 1];
    if (p >= begin && last[pair] >= 0 && p - static_cast<size_t>(last[pair]) <= 256)
      memo_pair[p - begin] = static_cast<uint16_t>(p - static_cast<size_t>(last[pair]));
    last[pair] = static_cast<int32_t>(p);
  }
}

// The widest step of the thinned search: a run of sampled sound a megabyte long would
// otherwise be searched every 250th byte, and a match that starts in it found up to as
// many bytes late.
constexpr size_t MAX_STRIDE = 32;

// Parses from begin until a symbol boundary at or past seg_end (a match may run past it,
// never past the entry's end).
size_t EncoderState::parse_lz(size_t begin, size_t seg_end, LzState& st, Block& b) {
  size_t pos = begin;
  finder.insert_until(pos);
  Choice cur = best_at(pos, st);
  // Positions searched in vain since the last match: from the segment before where the
  // level carries the thinning over (carry_misses).
  size_t misses = params.carry_misses ? carried_misses : 0;
  while (pos < seg_end) {
    if (cur.score <= 0) {
      add_literal(b, data[pos]);
      ++pos;
      ++misses;
      // In a long run without matches (sampled sound, mostly) ever fewer positions are
      // searched: after skip_after_misses misses every second, after twice as many every
      // third, and so on, up to every MAX_STRIDE-th. The bytes passed over are coded as
      // literals and still entered.
      const size_t every = static_cast<size_t>(params.skip_after_misses);
      if (every > 0 && misses >= every) {
        const size_t stride = std::min(misses / every, MAX_STRIDE);
        for (size_t k = 1; k < stride && pos < seg_end; ++k, ++pos) add_literal(b, data[pos]);
      }
      finder.insert_until(pos);
      if (pos < seg_end) cur = best_at(pos, st);
      continue;
    }
    // Sampled sound holds chance matches of a few bytes (four-byte strings that recur in
    // smooth stretches): one found deep in a run, where the search has thinned out, leaves
    // the thinning as it was where the level says so, rather than searching every position
    // again from the start.
    const size_t deep = 2 * static_cast<size_t>(params.skip_after_misses);
    if (cur.len > static_cast<uint32_t>(params.short_in_run) || misses < deep) misses = 0;
    if (params.lazy && cur.len < static_cast<uint32_t>(params.nice_length) && pos + 1 < entry_end) {
      finder.insert_until(pos + 1);
      const Choice next = best_at(pos + 1, st);
      if (next.score > cur.score + prices.literal_avg / 2) {
        add_literal(b, data[pos]);
        ++pos;
        cur = next;
        continue;
      }
    }
    add_match(b, cur, st);
    pos += cur.len;
    // The next search starts at the match's end: its row is fetched while the positions
    // inside the match are entered.
    if (finder.ways && pos + 4 <= finder.size) __builtin_prefetch(finder.bucket_of(data + pos));
    // The greedy level enters only the first bytes of a long match in its table: the
    // strings inside it mostly come back as the same match again.
    if (!params.lazy && finder.ways && cur.len > SKIP_INSIDE_MATCH) {
      finder.insert_until(pos - cur.len + SKIP_INSIDE_MATCH);
      finder.skip_to(pos);
    }
    finder.insert_until(pos);
    if (pos < seg_end) cur = best_at(pos, st);
  }
  b.audio = false;
  carried_misses = misses;
  // Positions inside the last match must be in the chains before the next segment.
  finder.insert_until(pos);
  return pos;
}

// Optimal parse of [begin, seg_end): a shortest path over positions, where each step is a
// literal or a match of any kind and length, weighed with the current prices. The state
// that decides which matches exist (recent distances, last match) travels with the best
// path into each position. A match of nice_length or more is taken at once and the
// positions it covers are not expanded, which bounds the work on very repetitive data.
// The segment ends where the chosen path ends: at seg_end or inside the match that crosses
// it.
size_t EncoderState::parse_optimal(size_t begin, size_t seg_end, LzState& st, Block& b) {
  const size_t n = seg_end - begin;  // positions expanded
  // Matches may run past the segment's end, by one longest match at most.
  const size_t n_ext = std::min(entry_end, seg_end + MATCH_MAX_BYTES) - begin;
  nodes.resize(n_ext + 1);
  for (Node& x : nodes) x.cost = UINT32_MAX;
  nodes[0].cost = 0;
  nodes[0].len = 0;
  nodes[0].st = st;
  const size_t nice = static_cast<size_t>(params.nice_length);
  size_t skip_until = 0;  // positions below this lie inside a long match: not expanded
  // The price of each coded length, length code and its extra bits, once per parse: the
  // loops below price every length of every match they find.
  uint32_t new_len_price[MAX_NEW_CODED + 1], recent_len_price[MAX_RECENT_CODED + 1];
  for (int v = 0; v <= MAX_NEW_CODED; ++v) {
    const int c = len_code(static_cast<uint32_t>(v));
    new_len_price[v] =
        static_cast<uint32_t>(prices.main[SYMBOL_LENGTH_FIRST + c] + LEN_BITS[c] * 16);
    recent_len_price[v] = static_cast<uint32_t>(prices.recent_len[c] + LEN_BITS[c] * 16);
  }

  const bool pairs_kept = memo_full;  // memo_pair answers for the finder (pairs_reset)
  for (size_t i = 0; i < n; ++i) {
    const size_t pos = begin + i;
    if (!pairs_kept) finder.insert_until(pos);
    if (i < skip_until || nodes[i].cost == UINT32_MAX) continue;
    const uint32_t base = nodes[i].cost;
    // The state of the cheapest way in: the step's source was expanded before, so its
    // state is final; made here once instead of copied by every step that improves on it.
    if (i > 0) {
      const Node& in = nodes[i];
      nodes[i].st = nodes[i - in.len].st;
      if (in.kind != 0) nodes[i].st.push(in.len, in.dist);
    }
    const LzState& s = nodes[i].st;
    const unsigned char* cur = data + pos;
    auto relax = [&](size_t len, uint32_t price, uint32_t dist, int kind, int k) {
      Node& t = nodes[i + len];
      const uint32_t cost = base + price;
      if (cost < t.cost) {
        t.cost = cost;
        t.len = static_cast<uint32_t>(len);
        t.dist = dist;
        t.kind = static_cast<uint8_t>(kind);
        t.recent = static_cast<uint8_t>(k);
      }
    };
    relax(1, prices.main[*cur] + charge[0], 0, 0, 0);
    const size_t avail = n_ext - i;
    if (avail < 2) continue;
    size_t longest_found = 0;  // longest match of any kind from here
    size_t longest_dist = 0;
    int longest_kind = 0, longest_k = 0;
    uint32_t longest_price = 0;

    if (repeat_fits(s, cur, pos, avail)) {
      const uint32_t price = prices.main[SYMBOL_REPEAT_MATCH] + charge[1];
      relax(s.rep_len, price, s.rep_dist, 1, 0);
      if (s.rep_len > longest_found) {
        longest_found = s.rep_len;
        longest_dist = s.rep_dist;
        longest_kind = 1;
        longest_price = price;
      }
    }
    for_each_recent(s, cur, pos, avail, [&](int k, uint32_t d, int bonus, size_t len) {
      const size_t min_len = 2 + bonus;
      const int32_t head = prices.main[SYMBOL_RECENT_FIRST + k] + charge[2];
      auto price_of = [&](size_t l) {
        return static_cast<uint32_t>(head) + recent_len_price[l - 2 - bonus];
      };
      for (size_t l = min_len; l <= std::min(len, nice); ++l) relax(l, price_of(l), d, 2, k);
      if (len > nice) relax(len, price_of(len), d, 2, k);
      if (len > longest_found) {
        longest_found = len;
        longest_dist = d;
        longest_kind = 2;
        longest_k = k;
        longest_price = price_of(len);
      }
    });
    {  // two bytes at a short distance
      uint32_t d = 0;
      if (pairs_kept) {
        d = memo_pair[pos - memo_base];
      } else {
        const int32_t p = finder.last_pair[cur[0] << 8 | cur[1]];
        if (p >= 0 && static_cast<size_t>(p) < pos && pos - static_cast<size_t>(p) <= 256)
          d = static_cast<uint32_t>(pos - static_cast<size_t>(p));
      }
      if (d != 0) {
        const int c = short_code(d - 1);
        relax(2, prices.main[SYMBOL_SHORT_FIRST + c] + SHORT_BITS[c] * 16 + charge[3], d, 3, 0);
      }
    }
    if (avail >= 3) {  // new matches, nearest first; each longer one adds its new lengths
      const size_t limit = std::min<size_t>(avail, MAX_NEW_CODED + 3 + 2);
      const FoundMatch* found = nullptr;
      const size_t count = new_matches(pos, limit, found);
      size_t longest = 2;
      for (size_t m = 0; m < count; ++m) {
        const uint32_t d = found[m].dist;
        const size_t len = found[m].len;
        const int bonus = new_bonus(d);
        const int dc = dist_code(d - 1);
        const int32_t dist_price = prices.dist[dc] + DIST_BITS[dc] * 16 + charge[4];
        auto price_of = [&](size_t l) {
          return new_len_price[l - 3 - bonus] + static_cast<uint32_t>(dist_price);
        };
        const size_t from = std::max<size_t>(longest + 1, 3 + bonus);
        for (size_t l = from; l <= std::min(len, nice); ++l) relax(l, price_of(l), d, 4, 0);
        if (len > nice && len >= from) relax(len, price_of(len), d, 4, 0);
        longest = len;
        if (len >= from && len > longest_found) {
          longest_found = len;
          longest_dist = d;
          longest_kind = 4;
          longest_price = price_of(len);
        }
      }
    }
    if (longest_found >= nice || (longest_found >= 3 && longest_found == avail)) {
      // Take the long match (or one that covers the rest of the segment) from here;
      // nothing inside it is worth expanding.
      relax(longest_found, longest_price, static_cast<uint32_t>(longest_dist), longest_kind,
            longest_k);
      skip_until = i + longest_found;
    }
  }

  // The end: of the positions reached at or past the segment's end, the cheapest once the
  // bytes beyond the segment are credited at the average literal price.
  size_t end = n;
  int64_t end_cost = INT64_MAX;
  for (size_t j = n; j <= n_ext; ++j) {
    if (nodes[j].cost == UINT32_MAX) continue;
    const int64_t c =
        int64_t{nodes[j].cost} - static_cast<int64_t>(j - n) * (prices.literal_avg + charge[0]);
    if (c < end_cost) {
      end_cost = c;
      end = j;
    }
  }
  // Walk back from the end, then emit forwards.
  std::vector<size_t> steps;
  for (size_t j = end; j > 0; j -= nodes[j].len) steps.push_back(j);
  for (size_t k = steps.size(); k-- > 0;) {
    const Node& t = nodes[steps[k]];
    if (t.kind == 0) {
      add_literal(b, data[begin + steps[k] - 1]);
    } else {
      Choice c;
      c.kind = t.kind;
      c.len = t.len;
      c.dist = t.dist;
      c.recent = t.recent;
      add_match(b, c, st);
    }
  }
  b.audio = false;
  finder.insert_until(begin + end);
  return begin + end;
}


}  // namespace rar20
