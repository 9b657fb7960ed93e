// Runs the library's decoder and the reference decoder on the same entries and compares
// what they leave behind: the bytes handed to the output buffer, the log lines, and every
// field of the decoder's state (bit input, tables, lengths, window, matches, predictor).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "log_capture.h"
#include "reference_decoder.h"
#include "unpack_state.h"

namespace differential {

struct TestEntry {
  std::vector<unsigned char> packed;
  uint32_t unpacked_size = 0;
  uint16_t flags = 0;  // FLAG_SOLID_ENTRY or 0
  bool is_target = true;
  uint32_t packed_size_extra = 0;  // header claims this many bytes more than the image holds
};

// The library's module-level decoder state, from zero, as at program start.
inline void clear_library_state() { std::memset(&unpack_state, 0, sizeof unpack_state); }

class Harness {
 public:
  Harness() : window_(static_cast<unsigned char*>(std::malloc(WINDOW_BYTES))) {
    // Not zero, unlike the reference's: the library must read every place that the entries
    // have not written as 0 all the same, as a heap block would hold anything.
    for (uint32_t i = 0; i < WINDOW_BYTES; ++i)
      window_[i] = static_cast<unsigned char>((i * 131 + 7) | 1);
    clear_library_state();
    log_seen_ = log_.entries().size();
  }
  ~Harness() { std::free(window_); }

  reference::Decoder& ref() { return *ref_; }
  // The library's output buffer after the last target entry (unpacked_size bytes).
  const std::vector<unsigned char>& last_output() const { return last_output_; }
  // The lines the library logged during the last entry, as (source line, message).
  const std::vector<std::pair<unsigned, std::string>>& last_log() const { return last_log_; }
  // Whether the last entry was given up (its data ran out, or it made no progress).
  bool last_given_up() const { return last_given_up_; }

  // Decodes one entry with both decoders; the comparison fails the test at the first entry
  // that differs (the caller's SCOPED_TRACE names the case).
  void run(const TestEntry& e) {
    const unsigned char empty = 0;
    const unsigned char* data = e.packed.empty() ? &empty : e.packed.data();
    const auto available = static_cast<uint32_t>(e.packed.size());

    // The library, driven as run_extraction drives it.
    MemoryArchive archive{data, available, 0};
    current_archive = &archive;
    file_header.flags = static_cast<uint16_t>(FLAG_DATA_FOLLOWS | e.flags);
    file_header.unpacked_size = e.unpacked_size;
    file_header.packed_size = available + e.packed_size_extra;
    cipher_version = 0;
    packed_left = file_header.packed_size;
    dest_size = static_cast<int32_t>(e.unpacked_size);
    is_target = e.is_target ? 1 : 0;
    uint32_t count = 0;
    out_count = &count;
    // As the driver does, a wanted entry that starts its own chain and is short enough is
    // decoded straight into the output buffer, which then serves as the window (and holds
    // anything, like the heap block it is in the driver).
    const bool in_place = e.is_target && decodes_in_place(e.unpacked_size, e.flags);
    std::vector<unsigned char> out(std::max<uint32_t>(1, e.unpacked_size), 0);
    if (in_place) {
      out.resize(out.size() + IN_PLACE_SLACK);
      for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>((i * 67 + 3) | 1);
    }
    out_buf = e.is_target ? out.data() : nullptr;
    const bool finished = unpack_entry(read_packed, in_place ? out.data() : window_, in_place);
    out_buf = nullptr;
    current_archive = nullptr;
    std::vector<unsigned char> decoded_window;
    if (in_place) {
      ASSERT_FALSE(window_all_written(unpack_state.win_pos, unpack_state.flush_pos))
          << "in place, the window wrapped";
      decoded_window = out;
    }
    // The driver sets the bytes that were not handed on to 0 before its check; in place, they
    // are whatever the decoding left there.
    if (in_place && count < e.unpacked_size)
      std::fill(out.begin() + count, out.begin() + e.unpacked_size, 0);

    reference::EntryInput in;
    in.data = data;
    in.available = available;
    in.packed_size = available + e.packed_size_extra;
    in.unpacked_size = e.unpacked_size;
    in.flags = e.flags;
    in.is_target = e.is_target;
    const bool ref_finished = ref_->unpack(in);
    ASSERT_EQ(finished, ref_finished) << "the entry given up by one decoder only";
    last_given_up_ = !finished;

    ASSERT_FALSE(ref_->peek_outside) << "a peek reached past the input buffer";
    if (e.is_target) {
      ASSERT_EQ(count, ref_->out_count) << "bytes handed on";
      out.resize(e.unpacked_size);
      ASSERT_TRUE(out == ref_->out_buf)
          << "output bytes differ at " << first_difference(out, ref_->out_buf);
      last_output_ = std::move(out);
    }
    const auto lines = log_.entries();
    std::vector<std::pair<unsigned, std::string>> fresh(
        lines.begin() + static_cast<long>(log_seen_), lines.end());
    log_seen_ = lines.size();
    last_log_ = fresh;
    ASSERT_EQ(fresh, ref_->log) << "log lines";
    ref_->log.clear();
    compare_state(in_place ? decoded_window.data() : window_);
    // A later entry of the chain goes on from the window, as if this one had gone through it
    // (the driver never decodes past the wanted entry, so this only keeps the chain going).
    if (in_place) std::memcpy(window_, decoded_window.data(), unpack_state.win_pos);
  }

  void compare_state(const unsigned char* window) {
    const UnpackState& s = unpack_state;
    const reference::Decoder& r = *ref_;
    ASSERT_EQ(dest_size, r.dest_size) << "dest_size";
    ASSERT_EQ(packed_left, r.packed_left) << "packed_left";
    ASSERT_EQ(s.pack_pos, r.pack_pos) << "pack_pos";
    ASSERT_EQ(s.pack_bit, r.pack_bit) << "pack_bit";
    ASSERT_EQ(s.pack_end, r.pack_end) << "pack_end";
    ASSERT_EQ(s.data_end, r.data_end) << "data_end";
    ASSERT_EQ(s.given_up != 0, r.given_up) << "given_up";
    ASSERT_EQ(s.idle_steps, r.idle_steps) << "idle_steps";
    ASSERT_EQ(0, std::memcmp(s.pack_buf, r.pack_buf, sizeof r.pack_buf)) << "pack_buf";
    ASSERT_EQ(s.audio_block, r.audio_block) << "audio_block";
    ASSERT_EQ(s.channels, r.channels) << "channels";
    ASSERT_EQ(s.cur_channel, r.cur_channel) << "cur_channel";
    ASSERT_EQ(0, std::memcmp(s.prev_lengths, r.prev_lengths, sizeof r.prev_lengths))
        << "prev_lengths";
    compare_table(s.main_table, r.main_table, "main_table");
    compare_table(s.dist_table, r.dist_table, "dist_table");
    compare_table(s.recent_len_table, r.recent_len_table, "recent_len_table");
    for (int c = 0; c < 4; ++c) compare_table(s.audio_tables[c], r.audio_tables[c], "audio_tables");
    compare_table(s.bitlen_table, r.bitlen_table, "bitlen_table");
    ASSERT_EQ(s.win_pos, r.win_pos) << "win_pos";
    ASSERT_EQ(s.flush_pos, r.flush_pos) << "flush_pos";
    for (int i = 0; i < 4; ++i)
      ASSERT_EQ(s.recent_dist[i], r.recent_dist[i]) << "recent_dist " << i;
    ASSERT_EQ(s.recent_next, r.recent_next) << "recent_next";
    ASSERT_EQ(s.rep_len, r.rep_len) << "rep_len";
    ASSERT_EQ(s.rep_dist, r.rep_dist) << "rep_dist";
    ASSERT_EQ(s.channel_delta, r.channel_delta) << "channel_delta";
    for (int c = 0; c < 4; ++c) {
      SCOPED_TRACE("audio channel " + std::to_string(c));
      const AudioChannel& a = s.audio_channels[c];
      const reference::Channel& b = r.channels_state[c];
      for (int i = 0; i < 5; ++i) ASSERT_EQ(a.weights[i], b.weights[i]) << "weights " << i;
      for (int i = 0; i < 4; ++i) ASSERT_EQ(a.history[i], b.history[i]) << "history " << i;
      ASSERT_EQ(a.last_step, b.last_step);
      for (int i = 0; i < 11; ++i)
        ASSERT_EQ(a.error_sums[i], b.error_sums[i]) << "error_sums " << i;
      ASSERT_EQ(a.count, b.count);
      ASSERT_EQ(a.last_out, b.last_out);
    }
    // The library never clears its window: places that the entry chain has not written hold
    // whatever was there and read as 0 (win_full in unpack_state.h). The reference clears
    // its window, so it must hold 0 there, and the written places must be equal.
    const uint32_t written = window_all_written(s.win_pos, s.flush_pos) ? WINDOW_BYTES : s.win_pos;
    ASSERT_EQ(0, std::memcmp(window, r.window.data(), written))
        << "window differs at " << first_difference(window, r.window.data(), written);
    for (uint32_t i = written; i < WINDOW_BYTES; ++i)
      ASSERT_EQ(r.window[i], 0) << "the library takes window place " << i << " as never written";
  }

 private:
  template <uint32_t N>
  static void compare_table(const DecodeTable<N>& t, const reference::Table& r, const char* name) {
    SCOPED_TRACE(name);
    ASSERT_EQ(t.num_symbols, r.num_symbols);
    for (int k = 0; k < 16; ++k) ASSERT_EQ(t.limit[k], r.limit[k]) << "limit " << k;
    for (int k = 0; k < 16; ++k) ASSERT_EQ(t.first[k], r.first[k]) << "first " << k;
    for (uint32_t i = 0; i < N; ++i) ASSERT_EQ(t.symbols[i], r.symbols[i]) << "symbols " << i;
  }
  static size_t first_difference(const unsigned char* a, const unsigned char* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return i;
    return n;
  }
  static size_t first_difference(const std::vector<unsigned char>& a,
                                 const std::vector<unsigned char>& b) {
    return first_difference(a.data(), b.data(), std::min(a.size(), b.size()));
  }

  bool last_given_up_ = false;
  std::vector<unsigned char> last_output_;
  std::vector<std::pair<unsigned, std::string>> last_log_;
  LogCapture log_;
  size_t log_seen_ = 0;
  unsigned char* window_;
  std::unique_ptr<reference::Decoder> ref_ = std::make_unique<reference::Decoder>();
};

}  // namespace differential
