// The audio library's output device over SDL2 audio (see bass_output.h).
//
// SDL runs the callback on its own audio thread with the device's lock held, so
// SDL_LockAudioDevice is exactly the mutual exclusion the library needs. The device is
// opened with no allowed changes: SDL converts to whatever the hardware wants, and the
// callback always sees the rate, format, channel count and block size we asked for.
// While paused, SDL keeps its thread running and plays silence without calling us.
//
// Which driver plays is SDL's choice, steered by its own environment variables:
// SDL_AUDIODRIVER=disk writes the stream raw to SDL_DISKAUDIOFILE (paced by
// SDL_DISKAUDIODELAY milliseconds a block), which is how the tests listen; =dummy
// discards it.
//
// Depends on: SDL2 (audio subsystem only; it coexists with the window services' video).
#include <SDL.h>

#include "bass_output.h"

static struct {
  SDL_AudioDeviceID device;  // open device, 0 when none
  BassPullFn pull;           // the library's render function
  void* user;                // its argument
} output;

static void SDLCALL sdl_callback(void* /*userdata*/, Uint8* stream, int len_bytes) {
  // 4 bytes a frame: two 16-bit channels. SDL passes whole frames.
  output.pull(output.user, reinterpret_cast<int16_t*>(stream), uint32_t(len_bytes) / 4u);
}

int bass_output_open(uint32_t rate_hz, uint32_t max_block_frames, BassPullFn pull, void* user) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    bass_set_failure("no audio driver", SDL_GetError());
    return 0;
  }
  output.pull = pull;
  output.user = user;
  SDL_AudioSpec want;
  SDL_zero(want);
  want.freq = int(rate_hz);
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = Uint16(max_block_frames);
  want.callback = sdl_callback;
  SDL_AudioSpec have;
  output.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (output.device == 0) {
    bass_set_failure("no audio device", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return 0;
  }
  return 1;
}

void bass_output_close(void) {
  if (output.device == 0) return;
  // Waits for the audio thread to end: no callback runs after this.
  SDL_CloseAudioDevice(output.device);
  output.device = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void bass_output_pause(int paused) { SDL_PauseAudioDevice(output.device, paused); }

void bass_output_lock(void) { SDL_LockAudioDevice(output.device); }

void bass_output_unlock(void) { SDL_UnlockAudioDevice(output.device); }
