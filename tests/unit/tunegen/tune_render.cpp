/*
 * Renders each committed tune once through libopenmpt and reduces the samples as they stream into
 * the figures of a TuneRender, keeping no samples. committed caches renders by path in a static
 * map, so every later call for that path returns the same render.
 */
#include "tune_render.h"

#include <libopenmpt/libopenmpt.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace tune_render {

namespace {

constexpr size_t READ_FRAMES = 4096;

// Folds samples into the mean-square level of LEVEL_BLOCK_FRAMES blocks, whatever the
// sizes of the reads that deliver them.
class BlockLevels {
 public:
  explicit BlockLevels(std::vector<double>& out) : out_(out) {}
  void add_frame(int16_t left, int16_t right) {
    sum_ += double(left) * left + double(right) * right;
    if (++frames_ < LEVEL_BLOCK_FRAMES) return;
    // Dividing by both channels and full scale squared makes a full-scale square wave 0 dB; the
    // 1e-12 floor turns an all-zero block into -120 dB.
    const double mean_square = sum_ / (2.0 * LEVEL_BLOCK_FRAMES * 32768.0 * 32768.0);
    out_.push_back(10.0 * std::log10(std::max(mean_square, 1e-12)));
    sum_ = 0;
    frames_ = 0;
  }

 private:
  std::vector<double>& out_;
  double sum_ = 0;
  size_t frames_ = 0;
};

TuneRender render(const tunegen::TuneRow& row) {
  std::ifstream in(std::filesystem::path(TUNES_DIR) / row.path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  // libopenmpt's dither is random noise of one LSB, seeded afresh for every module: off,
  // so that renders repeat and digital silence can show.
  std::ostringstream log;
  openmpt::module mod(bytes, log, {{"dither", "0"}});

  TuneRender r;
  BlockLevels levels(r.block_levels_db);
  // FNV-1a offset basis; each sample is folded in as its 16-bit pattern, then multiplied by the
  // FNV prime.
  uint64_t digest = 0xCBF29CE484222325ull;
  size_t silence = 0;
  std::vector<int16_t> buf(2 * READ_FRAMES);
  for (size_t got; (got = mod.read_interleaved_stereo(RATE, READ_FRAMES, buf.data())) != 0;) {
    for (size_t i = 0; i < got; ++i, ++r.frame_count) {
      const int16_t left = buf[2 * i], right = buf[2 * i + 1];
      for (const int16_t v : {left, right}) {
        if (v == 32767 || v == -32768) ++r.clipped_samples;
        // frame_count is bumped only after the body, so this covers frames 0 to OPENING_FRAMES-1.
        if (r.frame_count < OPENING_FRAMES) digest = (digest ^ uint16_t(v)) * 0x100000001B3ull;
      }
      silence = (left == 0 && right == 0) ? silence + 1 : 0;
      // Updated every frame, so a run that lasts to the end still counts.
      r.longest_silence_frames = std::max(r.longest_silence_frames, silence);
      levels.add_frame(left, right);
    }
  }
  r.opening_digest = digest;
  return r;
}

}  // namespace

const TuneRender& committed(const tunegen::TuneRow& row) {
  static std::map<std::string, TuneRender> cache;
  auto it = cache.find(row.path);
  // Renders only on a miss; std::map nodes never move, so the returned reference stays valid.
  if (it == cache.end()) it = cache.emplace(row.path, render(row)).first;
  return it->second;
}

}  // namespace tune_render
