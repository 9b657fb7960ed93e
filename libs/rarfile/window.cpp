// The decoding window's operations besides the match copy (window.h): handing its bytes on
// to the requested entry's buffer, and being told that the driver cleared it.
//
// Bytes are written to the window and handed on in bulk: the decoding loops flush when fewer
// than FLUSH_MARGIN places are free before the oldest byte not yet handed on, and the entry
// driver flushes the rest at the entry's end. A flush that would pass the entry's unpacked
// size copies nothing, logs the overrun and sets dest_size to -1, which ends the loops.
#include <cstring>

#include "unpack_state.h"

// The overrun explains why the entry then fails its CRC check, so it is logged as the reason.
static void report_overrun(unsigned line) {
  log_failure("Fatal! Buffer overrun during decompression!", line);
  dest_size = -1;
}

void flush_window(int final_flush) {
  UnpackState& s = unpack_state;
  if (s.win_pos < s.flush_pos) s.win_full = 1;  // the pending bytes wrap: see win_full
  if (!is_target) {
    s.flush_pos = s.win_pos;
    return;
  }
  const uint64_t done = *out_count;
  if (s.win_pos >= s.flush_pos) {
    const uint32_t run = s.win_pos - s.flush_pos;
    if (done + run > file_header.unpacked_size) {
      report_overrun(final_flush ? LINE_OVERRUN_FINAL : LINE_OVERRUN_LOOP);
    } else {
      // In place, the window's bytes are the output's already (done == flush_pos there).
      if (!s.in_place) std::memcpy(out_buf + done, s.window + s.flush_pos, run);
      *out_count += run;
    }
  } else {
    // The pending bytes wrap past the window's end: two runs, in order.
    const uint32_t tail = WINDOW_BYTES - s.flush_pos;
    const uint32_t head = s.win_pos;
    if (done + tail + head > file_header.unpacked_size) {
      report_overrun(final_flush ? LINE_OVERRUN_FINAL_WRAP : LINE_OVERRUN_LOOP_WRAP);
    } else {
      std::memcpy(out_buf + done, s.window + s.flush_pos, tail);
      std::memcpy(out_buf + done + tail, s.window, head);
      *out_count += tail + head;
    }
  }
  s.flush_pos = s.win_pos;
}


void window_cleared() { unpack_state.win_full = 1; }
