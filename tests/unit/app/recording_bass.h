// A stand-in for the audio library in the player's tests: the seven calls of bass.h,
// each recorded in order with what it was given, and failing where a test says so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bass.h"

struct AudioCall {
  std::string name;  // "Init", "Free", "Start", "Stop", "Pause", "MusicLoad", "MusicPlay"
  std::vector<unsigned char> bytes;  // MusicLoad: the `length` bytes at file + offset
  int device = 0;                    // Init
  uint32_t rate_hz = 0;              // Init
  uint32_t flags = 0;                // Init, MusicLoad
  void* window = nullptr;            // Init
  int mem = 0;                       // MusicLoad
  uint32_t offset = 0;               // MusicLoad
  HMUSIC music = 0;                  // MusicLoad's result (0: failed), MusicPlay's argument
};

struct RecordingBass {
  std::vector<AudioCall> calls;
  bool fail_init = false;  // BASS_Init returns 0
  bool fail_load = false;  // BASS_MusicLoad returns 0
  bool fail_play = false;  // BASS_MusicPlay returns 0
  HMUSIC last_music = 0;   // the last handle given out; each load gives a new one
};

extern RecordingBass recording_bass;
