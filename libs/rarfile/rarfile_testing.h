// For tests and fuzz targets only; the library itself never includes this header.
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
  // extract.cpp (window and out_buf are null between calls; the password copy is wiped)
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
