// bass_measure: figures for the audio library, taken through SDL's disk driver (it sets the
// driver itself; the capture goes to a file in /tmp).
//
//   bass_measure latency TUNE [ROUNDS]
//     The disk driver paced in real time (a block every 23 ms, as a sound card would take
//     it). Each round: init, load, let 0.3 s of silence pass, BASS_MusicPlay, then watch the
//     capture file until the tune's first non-silent frame appears. Prints per round, and the
//     median: the wall time from BASS_MusicPlay's return to that frame's arrival in the file,
//     less the duration of the tune's own leading silence, and the stream distance in frames from the end of the stream at the call to the first
//     frame of the music (the tune's own leading silence, found by libopenmpt, subtracted).
//     The file's size trails the stream by at most one block (stdio buffering), so the frame
//     figure is exact to within 1,024 frames.
//
//   bass_measure play TUNE SECONDS [paced]
//     Plays SECONDS of the tune (the player's flags) with the disk driver unpaced, as fast as
//     the library renders, then frees; the silence before BASS_MusicPlay is not counted.
//     With "paced", the driver takes a block every 23 ms, as a sound card would. Meant to run under `perf stat` or callgrind, next to
//     `openmpt123 --stdout` on the same tune and length.
#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bass.h"

namespace {

constexpr uint32_t RATE = 44100;
constexpr uint32_t PLAYER_FLAGS = 0x216;

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

size_t file_frames(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? size_t(in.tellg()) / 4 : 0;
}

// The first frame, from `from`, of the capture that is not silent; SIZE_MAX when none yet.
size_t first_sound_in_file(const std::string& path, size_t from) {
  const std::vector<uint8_t> bytes = read_file(path);
  for (size_t i = from * 4; i + 4 <= bytes.size(); i += 4)
    if (bytes[i] | bytes[i + 1] | bytes[i + 2] | bytes[i + 3]) return i / 4;
  return SIZE_MAX;
}

// The tune's own leading silence, in frames, as libopenmpt renders it with the player's flags.
size_t leading_silence(const std::vector<uint8_t>& tune) {
  const openmpt_module_initial_ctl ctls[] = {{"dither", "0"}, {nullptr, nullptr}};
  openmpt_module* mod = openmpt_module_create_from_memory2(
      tune.data(), tune.size(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, ctls);
  if (!mod) return 0;
  openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH, -1);
  std::vector<int16_t> block(2048);
  size_t silent = 0;
  for (int b = 0; b < 1000; ++b) {
    const size_t got = openmpt_module_read_interleaved_stereo(mod, RATE, 1024, block.data());
    for (size_t i = 0; i < got; ++i, ++silent)
      if (block[2 * i] || block[2 * i + 1]) {
        openmpt_module_destroy(mod);
        return silent;
      }
    if (got == 0) break;
  }
  openmpt_module_destroy(mod);
  return silent;
}

void wait_frames(const std::string& path, size_t count, int poll_ms = 1) {
  while (file_frames(path) < count) std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
}

int latency(const std::vector<uint8_t>& tune, int rounds) {
  const std::string path = "/tmp/bass_measure_" + std::to_string(getpid()) + ".raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  unsetenv("SDL_DISKAUDIODELAY");  // SDL's default: the block's own duration
  const size_t own_silence = leading_silence(tune);
  std::vector<double> ms;
  std::vector<long> frames;
  for (int r = 0; r < rounds; ++r) {
    if (!BASS_Init(-1, RATE, 32, nullptr)) return std::fprintf(stderr, "BASS_Init failed\n"), 1;
    const HMUSIC music = BASS_MusicLoad(1, tune.data(), 0, uint32_t(tune.size()), PLAYER_FLAGS);
    if (!music) return std::fprintf(stderr, "BASS_MusicLoad failed\n"), 1;
    wait_frames(path, RATE * 3 / 10);
    const size_t at_call = file_frames(path);
    BASS_MusicPlay(music);
    const Clock::time_point played = Clock::now();
    size_t first = SIZE_MAX;
    while ((first = first_sound_in_file(path, at_call)) == SIZE_MAX)
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    const Clock::time_point heard = Clock::now();
    BASS_Free();
    // The tune's own leading silence is the tune's, not the library's: left out.
    ms.push_back(std::chrono::duration<double, std::milli>(heard - played).count() -
                 own_silence * 1000.0 / RATE);
    frames.push_back(long(first) - long(own_silence) - long(at_call));
    std::printf("round %d: %.1f ms wall, %ld frames in the stream\n", r + 1, ms.back(),
                frames.back());
  }
  std::remove(path.c_str());
  std::sort(ms.begin(), ms.end());
  std::sort(frames.begin(), frames.end());
  std::printf(
      "median of %d: %.1f ms wall, %ld frames (%.1f ms of stream); tune's own leading silence %zu "
      "frames\n",
      rounds, ms[ms.size() / 2], frames[frames.size() / 2],
      frames[frames.size() / 2] * 1000.0 / RATE, own_silence);
  return 0;
}

int play(const std::vector<uint8_t>& tune, double seconds, bool paced) {
  const std::string path = "/tmp/bass_measure_" + std::to_string(getpid()) + ".raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  if (paced)
    unsetenv("SDL_DISKAUDIODELAY");
  else
    setenv("SDL_DISKAUDIODELAY", "0", 1);
  if (!BASS_Init(-1, RATE, 32, nullptr)) return std::fprintf(stderr, "BASS_Init failed\n"), 1;
  const HMUSIC music = BASS_MusicLoad(1, tune.data(), 0, uint32_t(tune.size()), PLAYER_FLAGS);
  if (!music || !BASS_MusicPlay(music)) return std::fprintf(stderr, "load or play failed\n"), 1;
  // Polled seldom, so that the waiting costs next to nothing beside the playing.
  wait_frames(path, file_frames(path) + size_t(seconds * RATE), 50);
  BASS_Free();
  std::remove(path.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s latency TUNE [ROUNDS] | play TUNE SECONDS [paced]\n", argv[0]);
    return 2;
  }
  const std::vector<uint8_t> tune = read_file(argv[2]);
  if (tune.empty()) return std::fprintf(stderr, "cannot read %s\n", argv[2]), 1;
  const std::string mode = argv[1];
  if (mode == "latency") return latency(tune, argc > 3 ? std::atoi(argv[3]) : 9);
  if (mode == "play" && argc > 3)
    return play(tune, std::atof(argv[3]), argc > 4 && std::string(argv[4]) == "paced");
  std::fprintf(stderr, "unknown mode %s\n", argv[1]);
  return 2;
}
