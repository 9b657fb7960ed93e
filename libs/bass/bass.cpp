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
#include "bass.h"

#include <libopenmpt/libopenmpt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bass_output.h"

// Block the device pulls at a time: 1,024 frames, 23 ms at 44.1 kHz. Short enough that a
// music starts within a block or two of BASS_MusicPlay, long enough that the device's
// thread wakes only some 43 times a second.
static constexpr uint32_t BLOCK_FRAMES = 1024;
// The rates libopenmpt renders at.
static constexpr uint32_t MIN_RATE_HZ = 8000;
static constexpr uint32_t MAX_RATE_HZ = 192000;

struct Music {
    HMUSIC handle;            // the caller's name for it, never 0
    openmpt_module* module;   // owned
    int started;              // has been played since the load (its position has moved)
};

static struct {
    int initialised;          // between a successful BASS_Init and BASS_Free
    uint32_t rate_hz;         // output rate, fixed while initialised
    int log_to_stderr;        // libopenmpt's messages go to standard error (QUILLBOX_AUDIO_LOG)
    std::vector<Music> musics;  // every loaded music; caller's thread only
    // Read by render(); written only with the device lock held.
    openmpt_module* playing;  // the music the output plays; null: silence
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

// Pulled by the output device, with its lock held.
static void render(void* /*user*/, int16_t* frames_out, uint32_t frame_count) {
    uint32_t done = 0;
    if (lib.playing) {
        while (done < frame_count) {
            size_t got = openmpt_module_read_interleaved_stereo(lib.playing, int32_t(lib.rate_hz),
                                                                frame_count - done, frames_out + 2 * done);
            if (got == 0) {
                // The end of a music that does not loop: silence from here on. The music
                // stays loaded; BASS_MusicPlay can start it again.
                lib.playing = nullptr;
                break;
            }
            done += uint32_t(got);
        }
    }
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
    lib.playing = nullptr;
    if (!bass_output_open(freq, BLOCK_FRAMES, render, nullptr)) return 0;  // reason already set
    lib.initialised = 1;
    bass_output_pause(0);
    succeed();
    return 1;
}

int BASS_Free(void) {
    if (!lib.initialised) return fail("BASS_Free: not initialised");
    bass_output_close();  // render() is not running and never runs again
    lib.playing = nullptr;
    for (Music& music : lib.musics) openmpt_module_destroy(music.module);
    std::vector<Music>().swap(lib.musics);
    lib.initialised = 0;
    succeed();
    return 1;
}

int BASS_Start(void) {
    if (!lib.initialised) return fail("BASS_Start: not initialised");
    bass_output_pause(0);
    succeed();
    return 1;
}

int BASS_Stop(void) {
    if (!lib.initialised) return fail("BASS_Stop: not initialised");
    bass_output_pause(1);
    bass_output_lock();
    lib.playing = nullptr;
    bass_output_unlock();
    succeed();
    return 1;
}

int BASS_Pause(void) {
    if (!lib.initialised) return fail("BASS_Pause: not initialised");
    bass_output_pause(1);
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
    openmpt_module* module =
        openmpt_module_create_from_memory2(static_cast<const char*>(file) + offset, length, openmpt_log, nullptr,
                                           openmpt_error, nullptr, &error, &error_message, ctls);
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
    // A music that has played before goes back to its beginning (a fresh one is there).
    if (music->started) openmpt_module_set_position_seconds(music->module, 0.0);
    music->started = 1;
    lib.playing = music->module;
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
