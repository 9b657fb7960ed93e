// For tests, fuzz targets and benchmarks only; the library itself never includes this header.
// It holds the calls that only they make: the plain forms that the fast paths are checked
// against (decode_symbol_plain, predict_audio), the match copy on the module-level state
// (copy_match_at_state, the very copy the LZ loop makes), the switch between the two builds
// of the decoding loops (use_wide_loops), and rarfile_testing_fresh_state.
//
// rarfile_testing_fresh_state() puts every piece of the library's module-level state that a
// call reads or writes back to what the program starts with (all of it zero-initialised),
// whether or not a call has touched it: the decoder's state, the archive records, the
// driver's per-call variables and the cipher. A test can then ask what a call answers in a
// fresh process without starting one, and compare that with the answer the same call gives
// after other calls. It deliberately does not rely on the library's own per-call clearing
// (unpack_state_begin_call), which is what such a comparison checks.
//
// The debug log's state and the CRC-32 table are left alone: whether the log is open is the
// one thing that is meant to outlive a call, and the table is a constant built on first use. Nothing may be allocated at this point (no call in progress).
#pragma once

#include <cstring>

#include "cipher.h"
#include "rar_state.h"
#include "unpack_state.h"
#include "wide_loops.h"
#include "window.h"

// The plain decode through the limit search on the module-level bit position.
template <uint32_t N>
inline uint32_t decode_symbol_plain(const DecodeTable<N>& table) {
  return decode_from_limits(table, peek_bits(), unpack_state.pack_pos, unpack_state.pack_bit);
}

// One byte of the current channel through the plain predictor (audio_predictor.h) on the
// module-level record.
inline int32_t predict_audio(int32_t symbol) {
  UnpackState& s = unpack_state;
  AudioChannel& record = s.audio_channels[s.cur_channel];
  const int32_t prediction = audio_predict_begin(record, s.channel_delta);
  return audio_predict_end(record, s.channel_delta, prediction, symbol);
}

// A match as the LZ loop makes it, on the module-level state: recorded as the last match,
// counted off dest_size, copied with copy_match (window.h) at win_pos.
inline void copy_match_at_state(uint32_t length, uint32_t distance) {
  UnpackState& s = unpack_state;
  record_match(s, length, distance);
  dest_size -= static_cast<int32_t>(length);
  s.win_pos = copy_match(s.window, s.win_pos, length, distance, s.flush_pos);
}

// false makes every decoding loop the plain one, true goes back to the processor's choice.
inline void use_wide_loops(bool on) { wide_loops_allowed = on; }

inline void rarfile_testing_fresh_state() {
  std::memset(&unpack_state, 0, sizeof unpack_state);
  // archive.cpp
  current_archive = nullptr;
  main_header = MainHeader{};
  file_header = FileHeader{};
  std::memset(stored_name, 0, sizeof stored_name);
  next_block_pos = 0;
  found_type = 0;
  header_crc_running = 0;
  packed_reader = nullptr;  // bitin.cpp (set by unpack_entry)
  // extract.cpp and unpack_state.cpp (window and out_buf are null between calls; the
  // password copy is wiped)
  std::memset(requested_name, 0, sizeof requested_name);
  std::memset(password_copy, 0, sizeof password_copy);
  out_count = nullptr;
  is_target = 0;
  dest_size = 0;
  packed_left = 0;
  cipher_version = 0;
  // cipher.cpp (the CRC-32 table is left as it is: it is built once and never changes)
  cipher_state = CipherState{};
}
