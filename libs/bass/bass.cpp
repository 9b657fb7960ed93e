// The audio library proper: the library's state, its musics (libopenmpt modules), and the
// render function that the output device pulls (bass_output.h). Contract: bass.h.
//
// Two threads meet here. The caller's thread makes every call and alone owns the table of
// musics. The device's thread runs render(), which reads `lib.playing` and renders from it;
// each change to what render() reads (which module plays, its position) is made with the
// device's lock held, and render() always runs with that lock held, so a module is never
// released or moved while it is being rendered. render() neither allocates nor waits: it
// only calls libopenmpt's render, which works in the module's own buffers, with one
// exception we cannot reach: in the block where a tune reaches its end (and loops, or stops)
// libopenmpt starts its record of visited rows afresh, two allocations and two releases
// (measured with libopenmpt 0.6.9; tests/unit/bass/render_alloc_test.cpp pins this down).
//
// Musics are rendered with libopenmpt's defaults (interpolation, stereo separation, gain)
// except for dither, which is off so that the output is exact and repeatable, and volume
// ramping, which follows the load flag.
//
// Ramps. A sound cut from full level to zero in one sample is heard as a click, and so is
// one that starts at full level. So the transport calls never cut: Stop, Pause and a
// MusicPlay that replaces a sounding music end the sound with a fade-out of RAMP_MS (the
// next RAMP_MS of what would have been heard, scaled down linearly to zero), and a music
// that starts (from its beginning after MusicPlay, or where it was after Pause and Start)
// comes in with a fade-in from silence over as long. The fade-out is rendered by the call
// itself, under the device's lock, into `tail`; render() plays the tail first, then the
// music, if any, fading in. Everything happens where it did without ramps: the tail takes
// the place of the frames the device would have pulled next, so the new music, the silence
// of a pause or of a stop begin RAMP_MS later than a cut would have let them, no more.
// Pause keeps the position after the frames its fade-out played.
//
// The output device runs from BASS_Init to BASS_Free; running, paused and stopped are the
// library's own state (render() gives silence while the output is not running), so that a
// fade-out can play after the call that asked for it has returned.
//
// A music is always read from libopenmpt in whole blocks of BLOCK_FRAMES frames (into
// `block`), whatever the device or a ramp asks for: libopenmpt's output depends on the
// size of each read, and so every frame after a ramp stays the frame an offline render in
// blocks of that size gives.
#include "bass.h"

#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "bass_output.h"

// Block the device pulls at a time: 1,024 frames, 23 ms at 44.1 kHz. Short enough that a
// music starts within a block or two of BASS_MusicPlay, long enough that the device's
// thread wakes only some 43 times a second.
static constexpr uint32_t BLOCK_FRAMES = 1024;
// The rates libopenmpt renders at.
static constexpr uint32_t MIN_RATE_HZ = 8000;
static constexpr uint32_t MAX_RATE_HZ = 192000;
// The length of a fade-out or fade-in: long enough that no click is heard, short enough
// that a stop or a switch still sounds immediate. 220 frames at 44.1 kHz.
static constexpr uint32_t RAMP_MS = 5;
static constexpr uint32_t MAX_RAMP_FRAMES = MAX_RATE_HZ * RAMP_MS / 1000;

struct Music {
  HMUSIC handle;           // the caller's name for it, never 0
  openmpt_module* module;  // owned
  int started;             // has been played since the load (its position has moved)
};

static struct {
  int initialised;            // between a successful BASS_Init and BASS_Free
  uint32_t rate_hz;           // output rate, fixed while initialised
  uint32_t ramp_frames;       // RAMP_MS at rate_hz
  int log_to_stderr;          // libopenmpt's messages go to standard error (QUILLBOX_AUDIO_LOG)
  std::vector<Music> musics;  // every loaded music; caller's thread only
  // Read by render(); written only with the device lock held.
  openmpt_module* playing;  // the music the output plays; null: silence
  int running;              // Start: 1; Stop, Pause: 0 (silence, the music kept)
  uint32_t fade_in;         // frames of `playing` heard since it (re)started, up to ramp_frames
  int16_t block[2 * BLOCK_FRAMES];    // the last block read from `playing`
  uint32_t block_used;                // frames of it already taken
  uint32_t block_count;               // frames in it
  int16_t tail[2 * MAX_RAMP_FRAMES];  // a fade-out to play before anything else
  uint32_t tail_used;                 // frames of it already played
  uint32_t tail_count;                // frames in it (tail_used == tail_count: none left)
} lib;

// Handles count up from 1 for the whole process, across BASS_Free and BASS_Init, so that a
// handle from before a BASS_Free never names a later music.
static HMUSIC next_handle = 1;

static char last_failure[192];

const char* bass_last_failure(void) { return last_failure; }

void bass_set_failure(const char* what, const char* detail) {
  if (detail && *detail)
    std::snprintf(last_failure, sizeof last_failure, "%s: %s", what, detail);
  else
    std::snprintf(last_failure, sizeof last_failure, "%s", what);
}

// Records why a call failed and gives the call's failure value.
static int fail(const char* what, const char* detail = nullptr) {
  bass_set_failure(what, detail);
  return 0;
}

static void succeed(void) { last_failure[0] = '\0'; }

// libopenmpt may log while loading and while rendering (on the device's thread), so this
// only ever prints, and only when asked to.
static void openmpt_log(const char* message, void* /*user*/) {
  if (lib.log_to_stderr) std::fprintf(stderr, "libopenmpt: %s\n", message);
}

// Errors go to openmpt_log (quiet unless asked) and are not kept: the create call's own
// results report them.
static int openmpt_error(int /*error*/, void* /*user*/) { return OPENMPT_ERROR_FUNC_RESULT_LOG; }

// Up to `frame_count` frames of the playing music, faded in over its first ramp_frames;
// fewer only where a music that does not loop ends (it is then no longer `playing`: silence
// from there on; it stays loaded and BASS_MusicPlay can start it again). With the lock held.
static uint32_t take_music(int16_t* frames_out, uint32_t frame_count) {
  uint32_t done = 0;
  while (lib.playing && done < frame_count) {
    if (lib.block_used == lib.block_count) {
      lib.block_count = uint32_t(openmpt_module_read_interleaved_stereo(
          lib.playing, int32_t(lib.rate_hz), BLOCK_FRAMES, lib.block));
      lib.block_used = 0;
      if (lib.block_count == 0) {
        lib.playing = nullptr;
        break;
      }
    }
    const uint32_t n = std::min(frame_count - done, lib.block_count - lib.block_used);
    std::memcpy(frames_out + 2 * done, lib.block + 2 * lib.block_used,
                size_t(n) * 2 * sizeof(int16_t));
    lib.block_used += n;
    done += n;
  }
  // The fade-in: frame i of the music at i / ramp_frames of its level, from 0.
  for (uint32_t i = 0; i < done && lib.fade_in < lib.ramp_frames; ++i, ++lib.fade_in) {
    frames_out[2 * i] =
        int16_t(int32_t(frames_out[2 * i]) * int32_t(lib.fade_in) / int32_t(lib.ramp_frames));
    frames_out[2 * i + 1] =
        int16_t(int32_t(frames_out[2 * i + 1]) * int32_t(lib.fade_in) / int32_t(lib.ramp_frames));
  }
  return done;
}

// The music from its present position is to be heard from the start of its next read:
// nothing of an earlier one is left in the block, and it fades in. With the lock held.
static void restart_music(openmpt_module* module) {
  lib.playing = module;
  lib.block_used = lib.block_count = 0;
  lib.fade_in = 0;
}

// Ends what sounds now with a fade-out: the next ramp_frames frames that would be heard
// (what is left of an earlier fade-out, then the music if the output runs) become the
// tail, scaled from (ramp_frames - 1) / ramp_frames of their level down to 0. Nothing
// sounds: nothing to do (a fade-out still under way goes on as it is). With the lock held.
static void fade_out(void) {
  if (!(lib.running && lib.playing)) return;
  int16_t next[2 * MAX_RAMP_FRAMES];
  const uint32_t left = lib.tail_count - lib.tail_used;
  std::memcpy(next, lib.tail + 2 * lib.tail_used, size_t(left) * 2 * sizeof(int16_t));
  const uint32_t heard = left + take_music(next + 2 * left, lib.ramp_frames - left);
  std::memset(next + 2 * heard, 0, size_t(lib.ramp_frames - heard) * 2 * sizeof(int16_t));
  const int32_t ramp = int32_t(lib.ramp_frames);
  for (int32_t i = 0; i < ramp; ++i) {
    lib.tail[2 * i] = int16_t(int32_t(next[2 * i]) * (ramp - 1 - i) / ramp);
    lib.tail[2 * i + 1] = int16_t(int32_t(next[2 * i + 1]) * (ramp - 1 - i) / ramp);
  }
  lib.tail_used = 0;
  lib.tail_count = lib.ramp_frames;
}

// Pulled by the output device, with its lock held: the fade-out left to play, then the
// music if the output runs, then silence.
static void render(void* /*user*/, int16_t* frames_out, uint32_t frame_count) {
  const uint32_t from_tail = std::min(frame_count, lib.tail_count - lib.tail_used);
  std::memcpy(frames_out, lib.tail + 2 * lib.tail_used, size_t(from_tail) * 2 * sizeof(int16_t));
  lib.tail_used += from_tail;
  uint32_t done = from_tail;
  if (lib.running) done += take_music(frames_out + 2 * done, frame_count - done);
  std::memset(frames_out + 2 * done, 0, size_t(frame_count - done) * 2 * sizeof(int16_t));
}

static Music* find_music(HMUSIC handle) {
  for (Music& music : lib.musics)
    if (music.handle == handle) return &music;
  return nullptr;
}

int BASS_Init(int device, uint32_t freq, uint32_t /*flags*/, void* /*window*/) {
  if (lib.initialised) return fail("BASS_Init: already initialised");
  if (device != -1) return fail("BASS_Init: only the default device (-1) is supported");
  if (freq < MIN_RATE_HZ || freq > MAX_RATE_HZ) return fail("BASS_Init: rate out of range");
  const char* log_switch = std::getenv("QUILLBOX_AUDIO_LOG");
  lib.log_to_stderr = log_switch && std::strcmp(log_switch, "1") == 0;
  lib.rate_hz = freq;
  lib.ramp_frames = freq * RAMP_MS / 1000;
  restart_music(nullptr);
  lib.running = 1;
  lib.tail_used = lib.tail_count = 0;
  if (!bass_output_open(freq, BLOCK_FRAMES, render, nullptr)) return 0;  // reason already set
  lib.initialised = 1;
  bass_output_pause(0);  // from here to BASS_Free
  succeed();
  return 1;
}

// Waits until the device has pulled the fade-out, so that the last sound before the device
// closes ends softly too. Bounded: a device that has stopped pulling cannot hold the caller.
static void wait_for_tail(void) {
  for (int waited_ms = 0; waited_ms < 100; ++waited_ms) {
    bass_output_lock();
    const bool left = lib.tail_used < lib.tail_count;
    bass_output_unlock();
    if (!left) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int BASS_Free(void) {
  if (!lib.initialised) return fail("BASS_Free: not initialised");
  bass_output_lock();
  fade_out();
  lib.running = 0;
  bass_output_unlock();
  wait_for_tail();
  bass_output_close();  // render() is not running and never runs again
  lib.playing = nullptr;
  lib.tail_used = lib.tail_count = 0;
  for (Music& music : lib.musics) openmpt_module_destroy(music.module);
  std::vector<Music>().swap(lib.musics);
  lib.initialised = 0;
  succeed();
  return 1;
}

int BASS_Start(void) {
  if (!lib.initialised) return fail("BASS_Start: not initialised");
  bass_output_lock();
  if (!lib.running) {
    lib.running = 1;
    lib.fade_in = 0;  // a paused music comes back from silence
  }
  bass_output_unlock();
  succeed();
  return 1;
}

int BASS_Stop(void) {
  if (!lib.initialised) return fail("BASS_Stop: not initialised");
  bass_output_lock();
  fade_out();
  lib.running = 0;
  restart_music(nullptr);
  bass_output_unlock();
  succeed();
  return 1;
}

int BASS_Pause(void) {
  if (!lib.initialised) return fail("BASS_Pause: not initialised");
  bass_output_lock();
  fade_out();
  lib.running = 0;
  bass_output_unlock();
  succeed();
  return 1;
}

HMUSIC BASS_MusicLoad(int mem, const void* file, uint32_t offset, uint32_t length, uint32_t flags) {
  if (!lib.initialised) return fail("BASS_MusicLoad: not initialised");
  if (!mem) return fail("BASS_MusicLoad: only loading from memory is supported");
  if (!file) return fail("BASS_MusicLoad: no data");
  if (length == 0) return fail("BASS_MusicLoad: length 0");
  const uintptr_t start = uintptr_t(file);
  if (start > UINTPTR_MAX - offset || start + offset > UINTPTR_MAX - length)
    return fail("BASS_MusicLoad: offset and length run past the end of memory");

  static const openmpt_module_initial_ctl ctls[] = {
      {"dither", "0"},  // exact, repeatable output
      {nullptr, nullptr},
  };
  int error = 0;
  const char* error_message = nullptr;
  openmpt_module* module = openmpt_module_create_from_memory2(
      static_cast<const char*>(file) + offset, length, openmpt_log, nullptr, openmpt_error, nullptr,
      &error, &error_message, ctls);
  if (!module) {
    fail("BASS_MusicLoad: libopenmpt cannot read the data", error_message);
    openmpt_free_string(error_message);
    return 0;
  }
  openmpt_free_string(error_message);
  // Loop forever, or play once; libopenmpt loops back to the module's restart position.
  openmpt_module_set_repeat_count(module, (flags & BASS_MUSIC_LOOP) ? -1 : 0);
  // -1 is libopenmpt's recommended strength, 0 turns ramping off.
  openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH,
                                  (flags & BASS_MUSIC_RAMP) ? -1 : 0);

  const HMUSIC handle = next_handle++;
  if (next_handle == 0) next_handle = 1;  // 0 is never a handle
  lib.musics.push_back(Music{handle, module, 0});
  succeed();
  return handle;
}

int BASS_MusicPlay(HMUSIC handle) {
  if (!lib.initialised) return fail("BASS_MusicPlay: not initialised");
  Music* music = find_music(handle);
  if (!music) return fail("BASS_MusicPlay: unknown or released handle");

  bass_output_lock();
  fade_out();
  // A music that has played before goes back to its beginning (a fresh one is there).
  if (music->started) openmpt_module_set_position_seconds(music->module, 0.0);
  music->started = 1;
  restart_music(music->module);
  bass_output_unlock();

  // One music sounds at a time: every other one is released. None of them is `playing`
  // any more, so render() cannot be inside one of them.
  const Music keep = *music;
  for (Music& other : lib.musics)
    if (other.handle != keep.handle) openmpt_module_destroy(other.module);
  lib.musics.clear();
  lib.musics.push_back(keep);
  succeed();
  return 1;
}

// Bytes of output, 16-bit stereo: four a frame.
static uint64_t seconds_to_bytes(double seconds) {
  return seconds <= 0 ? 0 : uint64_t(seconds * lib.rate_hz) * 4;
}

uint64_t BASS_ChannelGetLength(HMUSIC handle, uint32_t mode) {
  Music* music = lib.initialised && mode == BASS_POS_BYTE ? find_music(handle) : nullptr;
  if (!music) {
    fail("BASS_ChannelGetLength: not initialised, unknown handle or mode");
    return BASS_POS_INVALID;
  }
  succeed();
  // The duration is computed at load and does not change while the music plays.
  return seconds_to_bytes(openmpt_module_get_duration_seconds(music->module));
}

uint64_t BASS_ChannelGetPosition(HMUSIC handle, uint32_t mode) {
  Music* music = lib.initialised && mode == BASS_POS_BYTE ? find_music(handle) : nullptr;
  if (!music) {
    fail("BASS_ChannelGetPosition: not initialised, unknown handle or mode");
    return BASS_POS_INVALID;
  }
  bass_output_lock();  // render() moves the position
  const double seconds = openmpt_module_get_position_seconds(music->module);
  bass_output_unlock();
  succeed();
  return seconds_to_bytes(seconds);
}

double BASS_ChannelBytes2Seconds(HMUSIC handle, uint64_t bytes) {
  if (!lib.initialised || !find_music(handle)) {
    fail("BASS_ChannelBytes2Seconds: not initialised or unknown handle");
    return -1.0;
  }
  succeed();
  return double(bytes / 4) / lib.rate_hz;
}
