// The output device interface (bass_output.h) with no device behind it: see fake_output.h.
#include "fake_output.h"

#include "bass_output.h"

// Shared by the bass_output_* entry points, which record what the library layer asks for, and
// fake_output_pull, which replays it.
static struct {
  int open;
  int paused;
  uint32_t block_frames;
  BassPullFn pull;
  void* user;
} fake;

int bass_output_open(uint32_t /*rate_hz*/, uint32_t max_block_frames, BassPullFn pull, void* user) {
  fake.open = 1;
  // Starts paused, so fake_output_pull returns 0 until the library calls bass_output_pause(0).
  fake.paused = 1;
  fake.block_frames = max_block_frames;
  fake.pull = pull;
  fake.user = user;
  return 1;
}

void bass_output_close(void) { fake.open = 0; }
void bass_output_pause(int paused) { fake.paused = paused; }
// No-ops: pulls happen only on the caller's own thread.
void bass_output_lock(void) {}
void bass_output_unlock(void) {}

int fake_output_pull(int16_t* frames_out) {
  if (!fake.open || fake.paused) return 0;
  // Always asks for the full max_block_frames given at open, so frames_out must hold twice that
  // many values.
  fake.pull(fake.user, frames_out, fake.block_frames);
  return 1;
}

uint32_t fake_output_block_frames(void) { return fake.block_frames; }
