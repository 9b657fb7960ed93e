// The match finder's searches: the optimal parse's matches (from the binary tree, all of
// an entry's at once, on a helper thread where a core is spare, or from chain walks), kept
// per entry, and the count of repeated strings that the probes use.
#include <stdexcept>
#include <system_error>
#include <utility>

#include "rar20_internal.h"

namespace rar20 {

// The new matches at pos that the optimal parse prices: from the hash chain, nearest
// first, each longer than every nearer one, at most limit bytes long; the walk ends at a
// match of nice_length or limit, and searches a quarter of the rest of the chain once one
// reaches GOOD_LENGTH. Returns the count and points found at the list.
//
// Every position of an entry is parsed more than once at -m5 (the pass over its segment,
// then the passes over its block), each time with the finder holding the same positions
// before it, so the walk, which is most of the parse's time, gives the same list: the
// lists are kept for the entry (when it is not too large for the memory they take) and
// used again wherever the limit is the same. With the tree (params.tree), memo_reset makes
// every position's list before the parse, in one pass of insertions: a tree is searched
// only while a position is inserted, so it cannot be asked again later. That pass may run
// on a helper thread ahead of the parse, which then takes it over here when it reaches a
// list not yet made.
size_t EncoderState::new_matches(size_t pos, size_t limit, const FoundMatch*& found) {
  const bool keep = pos >= memo_base && pos - memo_base < memo_at.size();
  if (keep) {
    const size_t k = pos - memo_base;
    if (memo_full && k >= memo_seen) memo_wait(k);
    if (memo_limit[k] == limit) {
      found = memo_full ? memo_list(k) : memo_found.data() + memo_at[k];
      return memo_count[k];
    }
    if (memo_full) {
      // The list was made for the entry's end, and a re-parse in pieces asks for less: the
      // first match to reach the limit, cut to it, ends the list.
      const FoundMatch* all = memo_list(k);
      memo_clamped.clear();
      for (size_t m = 0; m < memo_count[k]; ++m) {
        const size_t len = std::min<size_t>(all[m].len, limit);
        memo_clamped.push_back({all[m].dist, static_cast<uint32_t>(len)});
        if (all[m].len >= limit) break;
      }
      found = memo_clamped.data();
      return memo_clamped.size();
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
      const size_t len =
          common_length(cur, cand, std::min<size_t>(limit, MAX_NEW_CODED + 3 + bonus));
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

// Starts keeping the walks' lists for the positions of [begin, end), at -m5; with the tree
// makes them all (the tree's search is its insertion, which has to happen in order).
// The tree finds matches a chain of 256 misses (it visits only the positions that share
// the most bytes with the current one): on the tunes -m5 codes 0.3% smaller, in a quarter
// less time (bench/notes.md#rarpack-levels).
constexpr size_t MEMO_MAX_BYTES = 16u << 20;
// The tree pass takes about two fifths of -m5's time, most of it cache misses, and needs
// nothing from the parse: on a spare core it runs ahead while the parse prices what it has
// published. Below this many bytes a thread's start and join are not worth it.
constexpr size_t MEMO_THREAD_MIN_BYTES = 16 * 1024;
// Positions per publication: the parse takes 1024 at a time, and a store every 512 costs
// nothing measurable. A parse that takes the pass over makes MEMO_LEAD positions' lists
// before it hands it back, so that the two do not trade it at every publication.
constexpr size_t MEMO_PUBLISH = 512;
constexpr size_t MEMO_LEAD = 8192;
// A list holds matches of strictly growing lengths up to the longest a match can be coded.
constexpr size_t MEMO_LIST_MAX = MAX_NEW_CODED + 3 + 2;

void EncoderState::memo_reset(size_t begin, size_t end) {
  memo_join();     // a solid entry's tree goes on from where the entry before left it
  memo_rethrow();  // a helper that failed after the last list the parse read
  memo_found.clear();
  memo_base = begin;
  const size_t n = params.optimal && end - begin <= MEMO_MAX_BYTES ? end - begin : 0;
  memo_at.assign(n, 0);
  memo_count.assign(n, 0);
  memo_limit.assign(n, 0);  // 0: no list yet (a limit is at least 3)
  memo_full = params.tree && n > 0;
  finder.chains = !memo_full;
  memo_seen = 0;
  memo_ready.store(0, std::memory_order_relaxed);
  if (!memo_full) return;
  // Room for the blocks that the worst case needs, so that the pass never moves this
  // array while the parse reads it; each block is allocated when it is first wanted, and
  // kept for the next entries. memo_at counts matches in 32 bits.
  const size_t blocks = std::min<size_t>(n * MEMO_LIST_MAX / (MEMO_BLOCK - MEMO_LIST_MAX) + 1,
                                         (size_t{1} << 32) >> MEMO_BLOCK_BITS);
  if (memo_blocks.size() < blocks) memo_blocks.resize(blocks);
  if (!memo_blocks[0]) memo_blocks[0] = std::make_unique_for_overwrite<FoundMatch[]>(MEMO_BLOCK);
  memo_next = memo_block = memo_used = 0;
  // The tree goes on from the entry before (solid) or starts a window before the entry.
  if (tree.data != data || tree.end != begin)
    tree.reset(data, size, begin >= WINDOW_BYTES ? begin - WINDOW_BYTES : 0);
  if (spare_cores && n >= MEMO_THREAD_MIN_BYTES && take_core(spare_cores)) {
    try {
      memo_helper = std::thread([this] { memo_helper_run(); });
      if (stats) stats->helper_entries += 1;
      return;
    } catch (const std::system_error&) {
      spare_cores->fetch_add(1, std::memory_order_relaxed);  // no thread: on this one
    }
  }
  while (memo_step()) {}
  memo_seen = n;
}

// One step of the tree's pass: up to MEMO_PUBLISH insertions that bring the tree to the
// entry's start, or the next MEMO_PUBLISH positions' lists, published. False once every
// list is. Whoever calls it holds memo_lock, or is the only thread (no helper).
bool EncoderState::memo_step() {
  const size_t begin = memo_base, n = memo_at.size();
  if (tree.end < begin) {
    const size_t to = std::min(begin, tree.end + MEMO_PUBLISH);
    while (tree.end < to)
      tree.insert(std::min<size_t>(size - tree.end, MATCH_MAX_BYTES), 0, params.chain_depth,
                  nullptr);
    return true;
  }
  const size_t to = std::min(n, memo_next + MEMO_PUBLISH);
  for (; memo_next < to; ++memo_next) {
    const size_t k = memo_next, pos = begin + k;
    const size_t limit = std::min<size_t>(n - k, MATCH_MAX_BYTES);
    memo_scratch.clear();
    tree.insert(std::min<size_t>(size - pos, MATCH_MAX_BYTES), limit, params.chain_depth,
                &memo_scratch);
    const size_t count = memo_scratch.size();
    if (memo_used + count > MEMO_BLOCK) {
      if (++memo_block == memo_blocks.size()) throw std::length_error("too many matches to keep");
      if (!memo_blocks[memo_block])
        memo_blocks[memo_block] = std::make_unique_for_overwrite<FoundMatch[]>(MEMO_BLOCK);
      memo_used = 0;
    }
    std::copy_n(memo_scratch.data(), count, memo_blocks[memo_block].get() + memo_used);
    memo_at[k] = static_cast<uint32_t>(memo_block << MEMO_BLOCK_BITS | memo_used);
    memo_count[k] = static_cast<uint16_t>(count);
    memo_limit[k] = static_cast<uint16_t>(limit);
    memo_used += count;
  }
  // Release: the lists and memo_blocks' entries made so far are seen by a parse that
  // reads this count.
  memo_ready.store(static_cast<uint32_t>(to), std::memory_order_release);
  return to < n;
}

// The helper's loop: a step at a time under the lock, standing aside while the parse has
// taken the pass over. A step that throws leaves the pass part way: the failure is marked
// under the lock, so that no other step runs on it, and thrown on the parse's thread. The
// core is given back when the entry's lists are made (or the helper stops).
void EncoderState::memo_helper_run() {
  for (;;) {
    if (memo_take.load(std::memory_order_acquire)) {
      memo_take.wait(true, std::memory_order_acquire);
      continue;
    }
    std::lock_guard<std::mutex> lock(memo_lock);
    if (memo_stop.load(std::memory_order_relaxed)) break;
    try {
      if (!memo_step()) break;
    } catch (...) {
      memo_error = std::current_exception();
      memo_failed.store(true, std::memory_order_relaxed);
      memo_ready.store(static_cast<uint32_t>(memo_at.size()), std::memory_order_release);
      break;
    }
  }
  spare_cores->fetch_add(1, std::memory_order_relaxed);
}

// The parse reached position k of the entry (from memo_base) before the helper published
// its list: it takes the pass over (waiting at most for the helper's step in progress) and
// makes lists up to MEMO_LEAD positions on, then hands it back.
void EncoderState::memo_wait(size_t k) {
  uint32_t ready = memo_ready.load(std::memory_order_acquire);
  if (ready <= k) {
    const size_t want = std::min(k + MEMO_LEAD, memo_at.size());
    struct HandBack {  // also when a step throws, so that the helper does not wait for ever
      std::atomic<bool>& take;
      ~HandBack() {
        take.store(false, std::memory_order_release);
        take.notify_one();
      }
    } hand_back{memo_take};
    memo_take.store(true, std::memory_order_release);
    std::lock_guard<std::mutex> lock(memo_lock);
    try {
      while (!memo_failed.load(std::memory_order_relaxed) &&
             memo_ready.load(std::memory_order_relaxed) < want && memo_step()) {}
    } catch (...) {
      memo_stop.store(true, std::memory_order_relaxed);  // the pass is left part way
      throw;
    }
    ready = memo_ready.load(std::memory_order_acquire);
  }
  memo_seen = ready;
  if (memo_failed.load(std::memory_order_relaxed)) {
    memo_join();
    memo_rethrow();
  }
}

// The helper's failure, if it had one (joined), thrown on the parse's thread: the same
// failure that the pass would have thrown there.
void EncoderState::memo_rethrow() {
  if (!memo_failed.exchange(false, std::memory_order_relaxed)) return;
  std::rethrow_exception(std::exchange(memo_error, nullptr));
}

void EncoderState::memo_join(bool abandon) {
  if (!memo_helper.joinable()) return;
  if (abandon) memo_stop.store(true, std::memory_order_relaxed);
  memo_take.store(false, std::memory_order_release);
  memo_take.notify_one();
  memo_helper.join();
  memo_stop.store(false, std::memory_order_relaxed);
  if (abandon) {  // nothing of the helper's is wanted, not even its failure
    memo_failed.store(false, std::memory_order_relaxed);
    memo_error = nullptr;
  }
}

void TreeFinder::reset(const unsigned char* d, size_t n, size_t from) {
  data = d;
  size = n;
  end = from;
  // One head per 3-byte hash, about one per position the trees can hold (2^12 to 2^20):
  // strings that share a head share a tree and lengthen each other's paths. With the
  // finder's 2^17 heads, 2^20 took 14% off the tunes' CPU time and 7% off the modules'
  // (the same bytes; text unchanged); 2^22 and a direct table of 2^24 were no faster.
  const size_t held = std::min<size_t>(WINDOW_BYTES, std::max<size_t>(n - from, 1));
  hash_bits = std::clamp(static_cast<int>(std::bit_width(held)) - 1, 12, 20);
  head.assign(size_t{1} << hash_bits, -1);
  // The nodes are kept in a ring of positions as large as the input from `from` needs, at
  // most the window: a small entry's tree then lies in cache instead of spread over a
  // window's worth of memory. Every node's pair is written when it is inserted, before
  // anything can reach it, so the ring needs no clearing.
  cycle = std::min<size_t>(WINDOW_BYTES, std::bit_ceil(std::max<size_t>(n - from, 1)));
  if (child.size() != 2 * cycle) child.assign(2 * cycle, -1);
}

// How far ahead insert asks for the head slot, and for the root's pair and bytes (read
// from a head slot asked for four insertions before). On the tunes this took about 7% off
// -m5's CPU time (medians of 7 alternating runs); the root's children as well, two
// insertions ahead, made no difference that the runs could show.
constexpr size_t PREFETCH_HEAD = 8, PREFETCH_ROOT = 4;

void TreeFinder::insert(size_t compare_limit, size_t report_limit, int depth,
                        std::vector<FoundMatch>* out) {
  const size_t pos = end++;
  if (compare_limit < 3) return;  // too near the end to start a match: left out
  const unsigned char* cur = data + pos;
  const size_t mask = cycle - 1;
  // The path's first steps are the likeliest cache misses (the head, the root's pair and
  // bytes, anywhere in megabytes): asked for a few insertions ahead, they overlap with this
  // one's walk. A root that changes meanwhile costs only a wasted fetch.
  if (pos + PREFETCH_HEAD + 3 <= size) {
    __builtin_prefetch(&head[hash(cur + PREFETCH_HEAD)]);
    const int32_t root = head[hash(cur + PREFETCH_ROOT)];
    if (root >= 0) {
      __builtin_prefetch(&child[2 * (static_cast<size_t>(root) & mask)]);
      __builtin_prefetch(data + root);
    }
  }
  const uint32_t h = hash(cur);
  int32_t next = head[h];
  head[h] = static_cast<int32_t>(pos);
  // smaller: where the next position found below cur is hung; larger: above cur. Each
  // side remembers how many bytes every node hung there shares with cur, so that the
  // comparison down the path starts past them.
  int32_t* smaller = &child[2 * (pos & mask)];
  int32_t* larger = smaller + 1;
  size_t smaller_len = 0, larger_len = 0;
  size_t reported = 2;
  while (next >= 0) {
    const size_t d = pos - static_cast<size_t>(next);
    // A node a whole ring back shares its slot with pos, whose pair is being written: the
    // path ends there (a match a full window back is the only one this loses).
    if (depth-- <= 0 || d >= cycle) break;
    int32_t* pair = &child[2 * (static_cast<size_t>(next) & mask)];
    const unsigned char* cand = data + next;
    size_t len = std::min(smaller_len, larger_len);
    // Both children are asked for before the comparison picks one: their pairs and bytes
    // are the next step's misses, and they now overlap with this step's.
    for (int k = 0; k < 2; ++k) {
      const int32_t c = pair[k];
      if (c >= 0) {
        __builtin_prefetch(&child[2 * (static_cast<size_t>(c) & mask)]);
        __builtin_prefetch(data + c + len);
      }
    }
    if (cand[len] == cur[len]) {
      len += common_length(cur + len, cand + len, compare_limit - len);
      if (out && len > reported) {
        const size_t bonus = static_cast<size_t>(new_bonus(static_cast<uint32_t>(d)));
        const size_t coded_max = MAX_NEW_CODED + 3 + bonus;
        const size_t n = std::min({len, report_limit, coded_max});
        if (n > reported) {
          out->push_back({static_cast<uint32_t>(d), static_cast<uint32_t>(n)});
          reported = n;
        }
      }
      if (len == compare_limit) {  // cur equals next as far as compared: next's subtrees are cur's
        *smaller = pair[0];
        *larger = pair[1];
        return;
      }
    }
    if (cand[len] < cur[len]) {
      *smaller = next;
      smaller = pair + 1;
      next = *smaller;
      smaller_len = len;
    } else {
      *larger = next;
      larger = pair;
      next = *larger;
      larger_len = len;
    }
  }
  *smaller = -1;
  *larger = -1;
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
    int64_t c = -1;
    if (finder.ways) {
      const uint32_t d = MatchFinder::way_distance(finder.bucket_of(data + i)[0], i);
      if (d - 1 < WINDOW_BYTES && d <= i) c = static_cast<int64_t>(i - d);
    } else {
      c = finder.head[MatchFinder::hash3(data + i)];
    }
    if (c >= 0 && static_cast<size_t>(c) < i && i - static_cast<size_t>(c) <= WINDOW_BYTES &&
        std::memcmp(data + c, data + i, 4) == 0)
      count += 16;
  }
  return count;
}


}  // namespace rar20
