// RAR 2.0 compression, the writing side: the driver.
//
// How the encoder works:
//   The entry is cut into segments (1 to 4 KiB by level). Stretches of 64 KiB
//   that a probe finds incompressible are coded as literals without a search. Each
//   segment is parsed as LZ (a bucket table or hash chains over the 1 MiB window; greedy,
//   lazy or an optimal parse by level; every symbol kind priced with the current code
//   lengths) and run through the audio predictor with 1 to 4 channels (at -m1 to -m3 only
//   with the one a probe of byte differences favours, where it points to sampled sound);
//   the choice with the fewest bits, table block included, wins (channel counts are
//   first ranked by symbol entropy). A segment in the same mode as
//   the open block either joins it or starts a new table block, whichever costs less, so a
//   new table appears where the statistics shift enough to pay for it; once the entry is
//   parsed, neighbours that one table codes smaller are joined. At -m5 the blocks are
//   instead cut afresh by a shortest path over the segments of each run in one mode, and
//   each LZ block is parsed again with the prices of its own statistics. The LZ parse also
//   charges each symbol kind a decoding time (DecodeWeights). Each table block is
//   written with the keep bit (changes against the previous lengths) when that is smaller
//   and safe: only LZ after LZ, or audio after audio with the same or fewer channels, since
//   decoders differ on what the previous array holds beyond its own entry count.
//   Code lengths come from the real symbol counts, limited to 15 bits. Every table keeps a
//   code for its table-block symbol (so a later block, or the next solid entry, can always
//   switch) and for at least one other symbol (the trailing symbol). A solid entry opens
//   with a switch symbol in the tables the entry before left, then its own table block.
#include <deque>
#include <utility>

#include "rar20_internal.h"

namespace rar20 {

// Segments are small because the tunes mix short stretches of pattern data, smooth
// samples and noisy samples: on the tune set, 512-byte decisions code 12% smaller than
// 16 KiB ones at the same matching effort (a table block costs about 100 bytes, so a new
// block is only started where the statistics change that much). The optimal parse gains
// only about 0.3% over the lazy one on the tunes, but 7% on text, at several times the
// time. Deep chains matter on text (common words hash alike): 256 instead of 48 candidates
// code it 9% smaller, and leave the tunes unchanged. At -m5, where the blocks are cut
// afresh once the entry is parsed, 1 KiB segments code the tunes 2.4% smaller than 768
// bytes did (end to end; 1.6% as 29 files, 4.1% solid), text 0.1% smaller, the real
// modules 0.04% larger, in no more time (768 bytes won by 0.3 to 1% over 512 when every
// segment was parsed twice and every span priced; bench/notes.md#rarpack-levels).
//
// Levels 1 to 3 are the quick ones: they look matches up in a bucket table of one, four
// and eight ways (-m1 greedy, -m2 and -m3 lazy) and try audio coding only where a probe
// of byte differences points to sampled sound, on one channel count. -m4 and -m5 find
// matches in a binary tree, parse each segment optimally and try every channel count;
// -m5 then cuts the blocks afresh and parses each again with its own prices. (-m4 walked
// hash chains of 256 with a lazy parse: on the tunes, text and the real modules it coded
// larger than the tree's optimal parse does now, in more time.) With the table, -m1 and -m2 code the tunes about 2% larger than on the
// chains they walked before, in about a quarter of the time (the walks were four fifths
// of it); -m3 codes them as small as before (bench/notes.md#rarpack-levels). -m3 decides
// every 3 KiB: 2 KiB coded the 29 tunes of today 1.0% smaller than 1 KiB, the real modules
// 0.4% smaller, in about a fifth less time (half the block pricing); 3 KiB instead of 2
// codes the tunes 0.2 to 0.3% smaller (29 files, solid, end to end), the modules 0.5%
// larger, text the same, in 8% fewer instructions (-m2 at 3 KiB: the tunes 1.3% larger).
// -m3's table has eight ways of 64 Ki buckets (it had sixteen of 32 Ki, the same 2 MiB):
// 9% fewer instructions on the tunes, which come out 0.3% larger, the real modules 0.2%
// and text 1.8% larger. Four ways with a nice length of 32 cut 14% and code the tunes 1.1%
// smaller, but text 4% larger (as large as -m2).
static LevelParams table_of_levels(int level) {
  switch (level) {
    case 1: return {1, 32, false, false, 4096, 0, false, 1, true};
    case 2: return {4, 64, true, false, 2048, 0, false, 4, true};
    case 4:
      return {256, 258, true, true, 1024, 0, false, 0, false, true, INCOMPRESSIBLE_BITS_THOROUGH,
              true};
    case 5:
      return {256, 258, true, true, 1024, 1, true, 0, false, true, INCOMPRESSIBLE_BITS_THOROUGH,
              true};
    default: return {8, 64, true, false, 3072, 0, false, 8, true};
  }
}

// -m1 to -m3 search ever fewer positions of a run without matches (from the 8th miss at
// -m1, the 32nd at -m2 and -m3): on sampled sound the search mostly finds nothing, and
// its bytes are coded as audio anyway. Measured (instructions, callgrind, and bytes):
// -m1 on the tunes 1.89G -> 1.06G instructions at the same size, the real modules 0.9%
// smaller; -m3 on the tunes 3.71G -> 1.80G and 1.1% smaller, the modules 0.04% larger;
// text the same within a few bytes. -m4 kept searching every position (there it cost
// 1.2% on the tunes). From the 8th miss instead of the 16th, -m1 took 5% fewer
// instructions on the tunes (857M -> 815M), which came out 0.8% smaller laid end to end,
// 0.1% larger as 29 files, 0.9% smaller as a solid archive; the real modules 0.2% larger.
// At -m2 and -m3 from the 16th miss cost 1 to 2.4% on the tunes.
LevelParams level_params(int level) {
  LevelParams p = table_of_levels(level);
  p.skip_after_misses = level == 1 ? 8 : level <= 3 ? 32 : 0;
  // The audio trial's gate: -m1 tries audio where the byte differences promise up to 5/4
  // of the LZ parse's bits, -m2 and -m3 only where they promise fewer. Measured on the
  // tunes: at -m2 and -m3 the stricter gate codes 1.5% and 0.5% smaller (their parses
  // are better than -m1's, so the trials the gate drops rarely won), the real modules
  // within 0.04%; at -m1 it made the tunes 2.0% larger.
  p.audio_gate_eighths = level == 2 || level == 3 ? 8 : 10;
  // -m3 carries the thinning from one segment into the next: a run of sampled sound spans
  // many segments, and each searched afresh from its first byte (where the first 32
  // positions are all searched) is most of the parse's time on the sound, whose parse is
  // then mostly thrown away for the audio trial's. Carried over, 36% fewer searches on the
  // tunes (623k -> 399k), which came out 0.2% smaller, text the same, the real modules
  // 0.04% larger. At -m1 and -m2 it made the tunes 1.4% and 2.3% larger, so there each
  // segment starts afresh.
  p.carry_misses = level == 3;
  // And a match of up to 6 bytes found 64 or more misses into a run leaves the thinning
  // as it was: on the tunes' sound the parse found 6,000 such chance matches (four-byte
  // strings recurring in smooth stretches), each of which had the next 32 positions
  // searched one by one. 17% fewer searches on the tunes (399k -> 330k) and 32% fewer on
  // the real modules; the tunes come out 0.25% larger, text the same, the modules 0.07%
  // smaller. From the first miss on, the modules were 0.1% larger; up to 8 bytes, the
  // tunes 0.6%.
  // At -m1 and -m2 (without the carry) it made the tunes 0.6% and 0.45% larger.
  p.short_in_run = level == 3 ? 6 : 0;
  return p;
}

}  // namespace rar20

using namespace rar20;

// A writer thread is worth its start from about an entry of this many bytes.
constexpr size_t WRITER_MIN_BYTES = 256 * 1024;

// Blocks held back from writing at the quick levels: a later block may still join them.
constexpr size_t WRITE_BEHIND = 4;

// The quick levels' closed blocks: each is joined with the one before when one table codes
// both smaller, and all but the last WRITE_BEHIND are written as they close, so that their
// tokens' memory serves the blocks after them (kept until the end, the tokens of a whole
// entry were written to fresh pages, and copied to fresh pages again whenever a block's
// list grew: most of -m3's page faults, about a tenth of its time).
//
// Where a core is spare, that joining and writing (a tenth of -m3's time: the joins'
// Huffman codes, the tables' planning, the symbols' bits) runs on a thread of its own
// while the segment loop goes on. Neither side reads what the other writes: the loop
// prices its choices on the open block, which is not yet handed over, and the writer
// alone touches the bit stream, the table model and the statistics until finish. Blocks
// cross in batches, so that the loop wakes the writer a few times per MiB rather than
// per block. The blocks are joined and written in the same order either way: the same
// bytes.
class ClosedBlocks {
 public:
  ClosedBlocks(EncoderState& s, bool continues, bool write_early)
      : s_(s), continues_(continues), write_early_(write_early) {}
  ClosedBlocks(const ClosedBlocks&) = delete;
  ClosedBlocks& operator=(const ClosedBlocks&) = delete;
  ~ClosedBlocks() { stop(); }

  // From here on the blocks go to a writer thread, if a core is spare.
  void start_writer() {
    if (!write_early_ || !s_.spare_cores || !take_core(s_.spare_cores)) return;
    try {
      thread_ = std::thread([this] { run(); });
      s_.stats->helper_entries += 1;
    } catch (const std::system_error&) {
      s_.spare_cores->fetch_add(1, std::memory_order_relaxed);  // no thread: on this one
    }
  }
  bool running() const { return thread_.joinable(); }

  void add(Block&& b) {
    if (!running()) {
      settle(std::move(b));
      return;
    }
    bool wake = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (failed_) return;  // the writer has stopped: finish throws its failure
      inbox_.push_back(std::move(b));
      wake = inbox_.size() >= HAND_OVER;
    }
    if (wake) wanted_.notify_one();
  }

  // Every block added is settled; returns those not yet written, with whether the next
  // block written is the entry's first. The writer's failure, if it had one, is thrown here.
  std::vector<Block>& finish(bool& first_written) {
    stop();
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    first_written = first_written_;
    return closed_;
  }

 private:
  static constexpr size_t HAND_OVER = 4;  // closed blocks that wake the writer

  void settle(Block&& b) {
    closed_.push_back(std::move(b));
    if (!write_early_) return;
    while (closed_.size() >= 2 && join_if_cheaper(closed_[closed_.size() - 2], closed_.back(),
                                                  s_.weights.table_block_bits))
      closed_.pop_back();
    if (closed_.size() > WRITE_BEHIND) {
      const size_t n = closed_.size() - WRITE_BEHIND;
      for (size_t i = 0; i < n; ++i) {
        s_.write_block(closed_[i], first_written_, continues_);
        first_written_ = false;
      }
      closed_.erase(closed_.begin(), closed_.begin() + static_cast<std::ptrdiff_t>(n));
    }
  }

  // The writer: every block handed over since it last looked, in the order they closed.
  void run() {
    std::deque<Block> batch;
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wanted_.wait(hold, [&] { return inbox_.size() >= HAND_OVER || done_; });
      if (inbox_.empty()) break;  // done, and nothing left
      batch.swap(inbox_);
      hold.unlock();
      try {
        for (; !batch.empty(); batch.pop_front()) settle(std::move(batch.front()));
      } catch (...) {  // kept for finish; the blocks after are dropped
        error_ = std::current_exception();
        batch.clear();
        hold.lock();
        inbox_.clear();
        failed_ = true;
        continue;
      }
      hold.lock();
    }
    s_.spare_cores->fetch_add(1, std::memory_order_relaxed);
  }

  void stop() {
    if (!running()) return;
    {
      std::lock_guard<std::mutex> hold(lock_);
      done_ = true;
    }
    wanted_.notify_one();
    thread_.join();
  }

  EncoderState& s_;
  const bool continues_, write_early_;
  std::vector<Block> closed_;  // settled, not written yet
  bool first_written_ = true;  // the next block written is the entry's first
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable wanted_;
  std::deque<Block> inbox_;  // handed over, not yet settled
  bool done_ = false, failed_ = false;
  std::exception_ptr error_;
};

// ---------------------------------------------------------------- public side

Rar20Encoder::Rar20Encoder() : state(std::make_unique<Rar20EncoderState>()) {}
Rar20Encoder::~Rar20Encoder() = default;

void Rar20Encoder::reset(const unsigned char* stream, size_t stream_bytes, int level, PackMode mode,
                         size_t block_bytes, DecodeWeights weights) {
  Rar20EncoderState& s = *state;
  s.memo_join(true);  // a search still running on the stream before is not wanted
  s.data = stream;
  s.size = stream_bytes;
  s.level = level;
  s.mode = mode;
  s.params = level_params(level);
  s.forced_block_bytes = block_bytes;
  if (block_bytes) s.params.segment = block_bytes;
  set_weights(weights);
  s.finder.reset(stream, stream_bytes, s.params.table_ways);
  s.tree.data = nullptr;  // a new stream: the trees are built afresh when first wanted
  s.lz = LzState{};
  s.audio = AudioState{};
  s.model = TableModel{};
  s.prices.set_defaults();
}

void Rar20Encoder::share_cores(std::atomic<int>* spare) { state->spare_cores = spare; }

void Rar20Encoder::set_weights(DecodeWeights weights) {
  Rar20EncoderState& s = *state;
  s.weights = s.forced_block_bytes ? NO_DECODE_WEIGHTS : weights;
  for (int k = 0; k < 5; ++k) s.charge[k] = static_cast<int32_t>(s.weights.symbol_sixteenths[k]);
}

bool Rar20Encoder::looks_incompressible(size_t begin, size_t end) {
  Rar20EncoderState& s = *state;
  if (!s.params.literal_probe || s.mode == PackMode::Audio || begin == end) return false;
  for (size_t pos = begin; pos < end;) {
    const size_t window_end = probe_window_end(pos, end);
    if (!s.incompressible(pos, window_end)) return false;
    pos = window_end;
  }
  return !s.repeats_across(begin, end);
}

std::vector<unsigned char> Rar20Encoder::encode_entry(size_t begin, size_t end, bool continues,
                                                      PackStats& stats) {
  Rar20EncoderState& s = *state;
  s.out = BitWriter{};
  // Room for the input's size and a sixteenth: a coded entry is seldom larger (an
  // incompressible one is stored instead), so the stream is not copied as it grows.
  s.out.out.reserve(end - begin + (end - begin) / 16 + 64);
  s.stats = &stats;
  s.entry_end = end;

  Block open;
  bool have_open = false;
  const bool cut = s.params.cut_runs && s.forced_block_bytes == 0;
  const bool write_early = !cut && s.params.reparse_passes == 0 && s.forced_block_bytes == 0;
  ClosedBlocks closed_blocks(s, continues, write_early);
  uint64_t closed_bits = 0;  // estimated bits of the closed blocks, for on_progress
  constexpr size_t PROGRESS_STEP = 256 * 1024;
  size_t next_progress = begin + PROGRESS_STEP;
  auto close_open = [&]() {
    closed_bits += open.cost_bits;
    closed_blocks.add(std::move(open));
    open = Block{};
    have_open = false;
  };

  const LzState lz_at_begin = s.lz;
  s.memo_reset(begin, end);
  s.carried_misses = 0;  // each entry's parse alike, whichever entries went before
  s.pairs_reset(begin, end);
  if (end - begin >= WRITER_MIN_BYTES) closed_blocks.start_writer();
  // The audio trials' blocks and a join's pricing, made once for the entry: a block's
  // counts take 5 KB, and five blocks made afresh for every segment were 25 KB of zeros
  // each time (2% of -m3's instructions). Each use clears what it will read.
  Block audio_block[4];
  Block merged;
  std::vector<Block> pieces;  // with cut: every segment as coded, before any joining
  // A segment is at least params.segment bytes long but for the entry's last: reserved so
  // that the pieces (each with its counts, about 6 KB) are not moved as the list grows.
  if (cut) pieces.reserve((end - begin) / s.params.segment + 1);
  const bool literal_probe = s.params.literal_probe && s.mode != PackMode::Audio;
  size_t window_end = begin;  // the probe window holding pos
  bool window_literal = false;
  size_t pos = begin;
  while (pos < end) {
    if (literal_probe && pos >= window_end) {
      window_end = probe_window_end(pos, end);
      window_literal = s.incompressible(pos, window_end);
    }
    const bool literal = literal_probe && window_literal;
    const size_t seg_end = literal ? window_end : std::min(end, pos + s.params.segment);
    // The quick levels probe the segment's byte differences (auto mode): see below.
    const bool probing = s.params.audio_probe && s.mode == PackMode::Auto && !literal;
    ByteProbe probe;
    int probe_pick = 0;
    if (probing) {
      probe = probe_bytes(s.data + pos, seg_end - pos, true);
      for (int c = 1; c < 4; ++c)
        if (probe.delta[c] + AUDIO_TABLE_GUESS * c <
            probe.delta[probe_pick] + AUDIO_TABLE_GUESS * probe_pick)
          probe_pick = c;
    }
    // Trial 1: LZ. The parse sets where the segment really ends.
    Block lz_block;
    LzState lz_after = s.lz;
    size_t parse_end = seg_end;
    // At most a token per byte (a match may run a little past the segment: then it grows
    // once). Without this the token list was reallocated about a dozen times per segment,
    // 6% of -m1's instructions in copies.
    if (s.mode != PackMode::Audio) lz_block.lz.reserve(seg_end - pos);
    if (literal) {
      for (size_t i = pos; i < seg_end; ++i) add_literal(lz_block, s.data[i]);
      lz_block.literal_only = true;
      // Still inserted: a later copy of these bytes is a match worth finding.
      s.finder.insert_until(seg_end);
    } else if (s.mode != PackMode::Audio) {
      if (s.params.optimal) {
        // One pass with the prices at hand: the open LZ block's statistics, which this
        // segment will likely share. A first pass to price the second with the segment's
        // own counts as well made the tunes 0.2% smaller, but text and the real modules
        // 0.04 and 0.06% larger, for a third of the parse's time: the blocks are parsed
        // again with their own prices once they are cut (reparse_blocks).
        parse_end = s.parse_optimal(pos, seg_end, lz_after, lz_block);
      } else {
        parse_end = s.parse_lz(pos, seg_end, lz_after, lz_block);
      }
    } else {
      s.finder.insert_until(seg_end);
    }
    // Trials 2 to 5: audio with 1 to 4 channels over the same bytes.
    AudioState audio_after[4];
    bool tried[4] = {};
    bool lz_cost_known = false;  // lz_block.cost_bits already set
    if (s.mode != PackMode::Lz && !literal) {
      for (int c = 0; c < 4; ++c) tried[c] = true;
      if (probing) {
        // The quick levels try one channel count, the one whose byte differences carry the
        // least entropy, and only where that promises fewer bits than the bytes themselves
        // and at most audio_gate_eighths eighths of the LZ parse's (the predictor usually
        // beats a plain difference). The open audio block's count is tried as well, so it
        // can go on.
        // (The probe saw the segment up to seg_end; the parse may have ended a little later.)
        bool promising = probe.delta[probe_pick] < probe.raw;
        if (promising) {
          lz_block.cost_bits = block_cost(lz_block);
          lz_cost_known = true;
          promising = probe.delta[probe_pick] / 256 * 8 <
                      lz_block.cost_bits * static_cast<uint64_t>(s.params.audio_gate_eighths);
        }
        for (int c = 0; c < 4; ++c)
          tried[c] =
              promising && (c == probe_pick || (have_open && open.audio && open.channels == c + 1));
      }
      if (!probing && s.mode == PackMode::Auto && !(have_open && open.audio)) {
        // -m5 tries every channel count, except where no byte difference (1 to 4 places
        // back) carries fewer bits than the bytes themselves: the predictor then has
        // nothing to work with (text, pattern data). On the tunes, text, the real modules
        // and the tune archive this gives the same bytes, in 5% (tunes) to 13% (text) fewer
        // instructions; skipping where the differences promised up to an eighth less
        // made the tunes 4% larger. An open audio block still gets its trials, so that it
        // can go on.
        const ByteProbe p = probe_bytes(s.data + pos, seg_end - pos, true);
        if (std::min({p.delta[0], p.delta[1], p.delta[2], p.delta[3]}) >= p.raw)
          for (int c = 0; c < 4; ++c) tried[c] = false;
      }
      for (int c = 0; c < 4; ++c) {
        if (!tried[c]) continue;
        Block& b = audio_block[c];  // as a new block: no symbols, nothing counted
        b.audio_symbols.clear();
        for (int ch = 0; ch <= c; ++ch) std::fill_n(b.audio_counts.freq[ch], AUDIO_SYMBOLS, 0u);
        audio_after[c] = s.audio;
        s.run_audio(pos, parse_end, c + 1, audio_after[c], b);
      }
    }
    // Of the channel counts, only the two with the least symbol entropy and the one that
    // could join the open block are priced exactly (Huffman codes and table block).
    int audio_pick = -1, audio_second = -1;
    if (s.mode != PackMode::Lz) {
      uint64_t least = 0, second = 0;
      for (int c = 0; c < 4; ++c) {
        if (!tried[c]) continue;
        uint64_t bits = AUDIO_TABLE_GUESS * (c + 1);
        for (int ch = 0; ch <= c; ++ch) bits += entropy_bits(audio_block[c].audio_counts.freq[ch]);
        if (audio_pick < 0 || bits < least) {
          second = least;
          audio_second = audio_pick;
          least = bits;
          audio_pick = c + 1;
        } else if (audio_second < 0 || bits < second) {
          second = bits;
          audio_second = c + 1;
        }
      }
    }
    // Price each choice: joining the open block or starting a new one.
    int best = -1;  // 0: LZ, 1..4: audio channels
    bool best_joins = false;
    uint64_t best_bits = UINT64_MAX, best_merged_bits = 0;
    for (int k = 0; k <= 4; ++k) {
      if (k == 0 && s.mode == PackMode::Audio) continue;
      if (k > 0 && (s.mode == PackMode::Lz || !tried[k - 1])) continue;
      if (k > 0 && k != audio_pick && k != audio_second &&
          !(have_open && open.audio && open.channels == k))
        continue;
      Block& cand = k == 0 ? lz_block : audio_block[k - 1];
      if (k > 0 || !lz_cost_known) cand.cost_bits = block_cost(cand);
      // Decoding time, as bits: audio bytes decode slower than LZ ones, and a new table
      // block rebuilds every table of its mode.
      const uint64_t decode_bits =
          k == 0 ? 0 : (uint64_t{s.weights.audio_byte_sixteenths} * (parse_end - pos) + 8) / 16;
      uint64_t bits = cand.cost_bits + s.weights.table_block_bits;
      bool joins = false;
      uint64_t merged_bits = 0;
      if (have_open && open.audio == cand.audio && open.channels == cand.channels &&
          s.forced_block_bytes == 0) {
        // Only the counts of the block's mode (and channels) are priced.
        merged.audio = open.audio;
        merged.channels = open.channels;
        if (!open.audio) {
          merged.lz_counts = open.lz_counts;
          merged.lz_counts.add(cand.lz_counts);
        } else {
          for (int ch = 0; ch < open.channels; ++ch)
            for (int i = 0; i < AUDIO_SYMBOLS; ++i)
              merged.audio_counts.freq[ch][i] =
                  open.audio_counts.freq[ch][i] + cand.audio_counts.freq[ch][i];
        }
        merged_bits = block_cost(merged);
        const uint64_t grow = merged_bits > open.cost_bits ? merged_bits - open.cost_bits : 0;
        if (grow <= bits) {
          bits = grow;
          joins = true;
        }
      }
      bits += decode_bits;
      if (bits < best_bits) {
        best_bits = bits;
        best = k;
        best_joins = joins;
        best_merged_bits = merged_bits;
      }
    }
    Block& chosen = best == 0 ? lz_block : audio_block[best - 1];
    chosen.begin = pos;
    chosen.end = parse_end;
    chosen.lz_before = s.lz;
    chosen.lz_after = best == 0 ? lz_after : s.lz;
    // With cut the blocks are made afresh from the pieces: the open block needs only the
    // counts and costs, so the symbols move to the piece (a moved vector is left empty)
    // instead of being copied twice.
    if (cut) pieces.push_back(std::move(chosen));
    if (best == 0) {
      s.lz = lz_after;
    } else {
      s.audio = audio_after[best - 1];
    }
    if (best_joins) {
      open.lz.insert(open.lz.end(), chosen.lz.begin(), chosen.lz.end());
      open.audio_symbols.insert(open.audio_symbols.end(), chosen.audio_symbols.begin(),
                                chosen.audio_symbols.end());
      open.lz_counts.add(chosen.lz_counts);
      open.audio_counts.add(chosen.audio_counts);
      open.literal_only = open.literal_only && chosen.literal_only;
      open.cost_bits = best_merged_bits;
      open.end = chosen.end;
      open.lz_after = chosen.lz_after;
    } else {
      if (have_open) close_open();
      open = std::move(chosen);
      have_open = true;
    }
    if (!open.audio) s.prices.set_from(open.lz_counts);
    pos = parse_end;
    if (on_progress && pos >= next_progress) {
      next_progress = pos + PROGRESS_STEP;
      on_progress(pos - begin, closed_bits + open.cost_bits);
    }
  }

  if (have_open) close_open();
  bool first_written = true;  // the next block written is the entry's first
  std::vector<Block>& closed = closed_blocks.finish(first_written);
  if (cut) closed = cut_runs(pieces, s.weights.table_block_bits);
  if (s.forced_block_bytes == 0) merge_neighbours(closed, s.weights.table_block_bits);
  if (s.params.reparse_passes > 0) {
    s.reparse_blocks(closed, begin, lz_at_begin);
    if (s.forced_block_bytes == 0) merge_neighbours(closed, s.weights.table_block_bits);
  }
  if (closed.empty() && first_written && !continues) {
    // An empty entry still opens with a table block: the decoder reads one.
    closed.emplace_back();
  }
  for (size_t i = 0; i < closed.size(); ++i) {
    s.write_block(closed[i], first_written, continues);
    first_written = false;
  }
  s.write_trailing_symbol();
  s.out.flush();
  return std::move(s.out.out);
}
