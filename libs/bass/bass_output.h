// The output device behind the audio library: one device at a time that plays 16-bit signed
// stereo frames (left, right interleaved) at a fixed rate and pulls them, block by block, from
// a function the library gives it. bass.cpp owns everything else (musics, rendering, state
// checks); a backend only moves frames to the hardware. Backends: output_sdl.cpp (SDL2 audio),
// output_winmm.cpp (Windows wave output).
//
// Contract for a backend
//   bass_output_open(rate_hz, max_block_frames, pull, user)
//     Opens the default device at exactly `rate_hz` (converting internally if the hardware
//     wants another rate), stereo, 16-bit. The device calls pull(user, frames_out, count) on
//     its own thread with count == max_block_frames every time, and plays exactly the frames
//     written. The block size must not vary: libopenmpt's output depends on how many frames
//     each render call asks for, and a capture equals an offline render only when both read
//     in the same blocks.
//     The output starts paused. Returns 1, or 0 when no device can be opened (nothing is left
//     open then). At most one device is open.
//   bass_output_close()
//     Stops the device; when it returns, pull is not running and is never called again.
//   bass_output_pause(paused)
//     1: the device plays silence and stops calling pull (it may finish a call in progress);
//     0: calls to pull resume.
//   bass_output_lock() / bass_output_unlock()
//     Mutual exclusion with pull: while the lock is held, pull is not running. pull itself
//     always runs with the lock held. Not recursive; held for a few statements, or for the
//     render of one block when a transport call makes its fade-out (well under a block's
//     own duration).
//
// pull must not allocate, wait or call back into the backend.
#pragma once

#include <cstdint>

typedef void (*BassPullFn)(void* user, int16_t* frames_out, uint32_t frame_count);

int bass_output_open(uint32_t rate_hz, uint32_t max_block_frames, BassPullFn pull, void* user);
void bass_output_close(void);
void bass_output_pause(int paused);
void bass_output_lock(void);
void bass_output_unlock(void);

// The reason the last failed library call gave (for example "BASS_Init: already
// initialised"); empty after a call that succeeded. For diagnostics and tests.
const char* bass_last_failure(void);

// Backends report why an open failed through this (copied into the text above).
void bass_set_failure(const char* what, const char* detail);
