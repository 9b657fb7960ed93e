// The recording stand-in for the audio library (recording_bass.h).
#include "recording_bass.h"

RecordingBass recording_bass;

static int record(const char* name) {
  AudioCall call;
  call.name = name;
  recording_bass.calls.push_back(call);
  return 1;
}

int BASS_Init(int device, uint32_t freq, uint32_t flags, void* window) {
  AudioCall call;
  call.name = "Init";
  call.device = device;
  call.rate_hz = freq;
  call.flags = flags;
  call.window = window;
  recording_bass.calls.push_back(call);
  return recording_bass.fail_init ? 0 : 1;
}

int BASS_Free(void) { return record("Free"); }
int BASS_Start(void) { return record("Start"); }
int BASS_Stop(void) { return record("Stop"); }
int BASS_Pause(void) { return record("Pause"); }

HMUSIC BASS_MusicLoad(int mem, const void* file, uint32_t offset, uint32_t length, uint32_t flags) {
  AudioCall call;
  call.name = "MusicLoad";
  call.mem = mem;
  call.offset = offset;
  call.flags = flags;
  const unsigned char* start = static_cast<const unsigned char*>(file) + offset;
  call.bytes.assign(start, start + length);
  call.music = recording_bass.fail_load ? 0 : ++recording_bass.last_music;
  recording_bass.calls.push_back(call);
  return call.music;
}

int BASS_MusicPlay(HMUSIC handle) {
  AudioCall call;
  call.name = "MusicPlay";
  call.music = handle;
  recording_bass.calls.push_back(call);
  return recording_bass.fail_play ? 0 : 1;
}

// Queries of length and position are not part of the call sequences the tests compare:
// they answer as for a 100-second music at 44.1 kHz, 10 seconds in.
uint64_t BASS_ChannelGetLength(HMUSIC, uint32_t) { return 100ull * 44100 * 4; }
uint64_t BASS_ChannelGetPosition(HMUSIC, uint32_t) { return 10ull * 44100 * 4; }
double BASS_ChannelBytes2Seconds(HMUSIC, uint64_t bytes) { return double(bytes / 4) / 44100; }
