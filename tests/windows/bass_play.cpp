// bass_play: drives the audio library through its seven calls the way the player does, so
// that a test can listen to the output device (under Wine, winmm wave output into ALSA).
//
//   bass_play MODULE PLAY_MS [PAUSE_MS RESUME_MS]
//
// BASS_Init(-1, 44100, 32, null); BASS_Stop; BASS_Start; BASS_MusicLoad from memory with the
// player's flags (0x216: loop, ramping, and two bits without effect) and the module's size;
// the caller's copy of the bytes is released right after the load; BASS_MusicPlay. Then it
// sleeps PLAY_MS; with PAUSE_MS given, it pauses the output for PAUSE_MS, resumes it with
// BASS_Start and plays RESUME_MS more. Finally BASS_Stop and BASS_Free.
// Exit status 0 when every call gave the result the player expects; otherwise 1, and the
// call and the library's reason on standard error.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "bass.h"
#include "bass_output.h"

static int failed(const char* call) {
  std::fprintf(stderr, "bass_play: %s failed: %s\n", call, bass_last_failure());
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: bass_play MODULE PLAY_MS [PAUSE_MS RESUME_MS]\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  auto* tune = new std::vector<char>(std::istreambuf_iterator<char>(file), {});
  if (tune->empty()) {
    std::fprintf(stderr, "bass_play: cannot read %s\n", argv[1]);
    return 2;
  }

  if (!BASS_Init(-1, 44100, 32, nullptr)) return failed("BASS_Init");
  BASS_Stop();
  BASS_Start();
  const HMUSIC music = BASS_MusicLoad(1, tune->data(), 0, uint32_t(tune->size()), 0x216);
  delete tune;  // the library keeps what it needs
  if (!music) return failed("BASS_MusicLoad");
  if (!BASS_MusicPlay(music)) return failed("BASS_MusicPlay");
  Sleep(DWORD(std::atoi(argv[2])));
  if (argc == 5) {
    if (!BASS_Pause()) return failed("BASS_Pause");
    Sleep(DWORD(std::atoi(argv[3])));
    if (!BASS_Start()) return failed("BASS_Start");
    Sleep(DWORD(std::atoi(argv[4])));
  }
  if (!BASS_Stop()) return failed("BASS_Stop");
  if (!BASS_Free()) return failed("BASS_Free");
  return 0;
}
