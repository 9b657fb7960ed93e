// A stand-in output device for tests of the library layer alone: it keeps the pull function
// that bass_output_open receives and calls it only when the test asks, on the test's own
// thread, so a block's rendering can be watched in isolation (allocations, contents).
#pragma once

#include <cstdint>

// Renders one block into `frames_out` (2 * fake_output_block_frames() values) through the
// library's pull function, as the device's thread would. Returns 0 when no device is open
// or the device is paused (nothing is written then), 1 otherwise.
int fake_output_pull(int16_t* frames_out);
uint32_t fake_output_block_frames(void);
