// Giving a damaged entry up. An entry whose data ran out, or whose steps stopped writing
// bytes, ends with one logged reason (the call fails with it); the decoding loops test
// given_up where they test for a refill and stop. The bit input gives up on reading too far
// past the packed data (bitin.cpp), the loops on too many steps in a row that write nothing.
#include "unpack_state.h"

void give_up_entry(const char* reason, unsigned line) {
  if (unpack_state.given_up) return;  // one reason an entry
  log_failure(reason, line);
  unpack_state.given_up = 1;
}

bool note_idle_step(int32_t dest) {
  UnpackState& s = unpack_state;
  if (dest != s.idle_dest) {  // a step in between wrote bytes (every byte counts dest down)
    s.idle_dest = dest;
    s.idle_steps = 0;
  }
  if (++s.idle_steps <= IDLE_STEPS_MAX) return false;
  give_up_entry("Fatal! No progress during decompression!", LINE_NO_PROGRESS);
  return true;
}
