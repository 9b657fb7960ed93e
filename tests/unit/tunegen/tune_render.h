// One render of each committed tune, shared by the tests that listen to the tunes
// (tunes_test.cpp, arrangement_test.cpp): a render of a whole tune takes long enough that
// three of them per tune made most of this program's running time. The render is reduced,
// as it goes, to the figures those tests judge; the samples are not kept.
//
// The cache lives as long as the process, so the tests that share it run in one process
// (see CMakeLists.txt).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tunegen.h"

namespace tune_render {

constexpr int RATE = 44100;
constexpr size_t OPENING_FRAMES = 20 * RATE;         // what opening_digest covers
constexpr size_t LEVEL_BLOCK_FRAMES = RATE * 2 / 5;  // 400 ms

// A committed tune rendered by libopenmpt (44.1 kHz stereo 16-bit, default settings but
// no dither, read 4096 frames at a time) from its start to the end of its first pass.
struct TuneRender {
  size_t frame_count = 0;
  size_t clipped_samples = 0;         // samples at -32768 or 32767, both channels counted
  size_t longest_silence_frames = 0;  // the longest run of frames that are 0 in both channels
  uint64_t opening_digest = 0;        // 64-bit FNV-1a of the first OPENING_FRAMES frames' samples
  // The level of each whole LEVEL_BLOCK_FRAMES block in turn, in dB of full scale: the mean
  // square of its samples, floored at -120 dB. A part block at the end is left out.
  std::vector<double> block_levels_db;
};

// The render of `row`'s file under res/tunes, made on the first call for that row.
const TuneRender& committed(const tunegen::TuneRow& row);

}  // namespace tune_render
