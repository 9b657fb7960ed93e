// tunes_in_capture: tells from a raw capture of the program's sound output which tunes
// started in it, where, and for how long each then sounded.
//
//   tunes_in_capture CAPTURE TUNES_DIR TUNES_TSV
//
// CAPTURE is what SDL's disk audio driver wrote: 16-bit signed stereo frames at 44100 Hz.
// Every tune of the table is rendered offline with libopenmpt, with the settings the
// audio library plays it with (dither off, the recommended volume ramping, looping): a
// playing tune is then the same frames, bit for bit, in the capture, but for its first
// 5 ms (220 frames), which the library fades in from silence. For each tune the first
// 1024 frames after its leading silence and after the fade-in are looked for in the
// capture; each place found is a start of that tune, unless an earlier start of it that is
// still sounding there explains it. From there the capture is compared with the render
// frame by frame until they part (another tune, or the fade-out of a pause, a stop, a
// switch; or the end of the capture).
//
// Output: one line per start, in capture order; one line per stretch of silence of a tenth
// of a second or more; the capture's length:
//   start ROW FRAME SOUNDED
//   silence FROM END
//   frames TOTAL
// ROW is the tune's row in the table, FRAME the capture frame where the tune's first
// frame lies, SOUNDED the number of frames from there that match the render (leading
// silence included). FROM and END (excluded) are capture frames of all-zero samples.
// Exit status 0, or 2 on a usage or read error.
#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int RATE_HZ = 44100;
constexpr size_t KEY_FRAMES = 1024;                    // frames that identify a tune's start
constexpr size_t KEY_SEARCH_FRAMES = 5 * RATE_HZ;      // rendered to find a tune's first sound
constexpr size_t FADE_IN_FRAMES = RATE_HZ * 5 / 1000;  // the audio library's fade-in, 5 ms

struct Start {
  size_t frame;    // capture frame of the tune's frame 0
  int row;         // the tune's row in the table
  size_t sounded;  // frames from `frame` on that match the render
};

std::vector<char> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "tunes_in_capture: cannot read %s\n", path.c_str());
    std::exit(2);
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One frame, both channels, as one 32-bit value.
std::vector<uint32_t> frames_of(const std::vector<char>& bytes) {
  std::vector<uint32_t> frames(bytes.size() / 4);
  std::memcpy(frames.data(), bytes.data(), frames.size() * 4);
  return frames;
}

// The first `frame_count` frames of a tune as the audio library plays it.
std::vector<uint32_t> render(const std::vector<char>& module_bytes, size_t frame_count) {
  static const openmpt_module_initial_ctl ctls[] = {{"dither", "0"}, {nullptr, nullptr}};
  openmpt_module* module =
      openmpt_module_create_from_memory2(module_bytes.data(), module_bytes.size(), nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, ctls);
  if (module == nullptr) return {};
  openmpt_module_set_repeat_count(module, -1);
  openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH, -1);
  std::vector<int16_t> samples(frame_count * 2);
  size_t done = 0;
  // Read in blocks of 1024 frames, as the output device pulls them: libopenmpt's output
  // depends on the size of the reads.
  while (done < frame_count) {
    const size_t want = std::min<size_t>(1024, frame_count - done);
    const size_t got =
        openmpt_module_read_interleaved_stereo(module, RATE_HZ, want, samples.data() + 2 * done);
    if (got == 0) break;
    done += got;
  }
  openmpt_module_destroy(module);
  std::vector<uint32_t> frames(done);
  std::memcpy(frames.data(), samples.data(), done * 4);
  return frames;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tunes_in_capture CAPTURE TUNES_DIR TUNES_TSV\n");
    return 2;
  }
  const std::vector<uint32_t> capture = frames_of(read_bytes(argv[1]));
  const std::string tunes_dir = argv[2];

  std::vector<std::string> paths;
  const std::vector<char> table_bytes = read_bytes(argv[3]);
  std::istringstream table(std::string(table_bytes.begin(), table_bytes.end()));
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string row, left, top, right, bottom, path;
    std::getline(fields, row, '\t');
    std::getline(fields, left, '\t');
    std::getline(fields, top, '\t');
    std::getline(fields, right, '\t');
    std::getline(fields, bottom, '\t');
    std::getline(fields, path, '\t');
    paths.push_back(path);
  }

  std::vector<Start> starts;
  for (int row = 0; row < static_cast<int>(paths.size()); ++row) {
    const std::vector<char> module_bytes = read_bytes(tunes_dir + "/" + paths[row]);
    std::vector<uint32_t> tune = render(module_bytes, KEY_SEARCH_FRAMES);
    size_t lead = 0;  // frames of leading silence
    while (lead < tune.size() && tune[lead] == 0) ++lead;
    if (tune.size() < lead + KEY_FRAMES) {
      std::fprintf(stderr, "tunes_in_capture: %s renders too short\n", paths[row].c_str());
      return 2;
    }
    // The key starts after the leading silence and after the fade-in.
    const size_t key_from = std::max(lead, FADE_IN_FRAMES);
    if (tune.size() < key_from + KEY_FRAMES) {
      std::fprintf(stderr, "tunes_in_capture: %s renders too short\n", paths[row].c_str());
      return 2;
    }
    const std::vector<uint32_t> key(tune.begin() + key_from, tune.begin() + key_from + KEY_FRAMES);
    bool whole = false;  // the render is as long as the capture
    for (size_t at = key_from; at + KEY_FRAMES <= capture.size(); ++at) {
      if (capture[at] != key[0] || std::memcmp(&capture[at], key.data(), KEY_FRAMES * 4) != 0)
        continue;
      if (!whole) {  // found: now render as much of it as the capture could hold
        tune = render(module_bytes, std::max(capture.size(), KEY_SEARCH_FRAMES));
        whole = true;
      }
      // The leading silence and the fade-in are counted as sounded: what lay before the
      // key in the capture may be the end of the previous tune, fading out there.
      size_t sounded = key_from;
      while (at + sounded - key_from < capture.size() && sounded < tune.size() &&
             capture[at + sounded - key_from] == tune[sounded])
        ++sounded;
      starts.push_back({at - key_from, row, sounded});
      at += KEY_FRAMES - 1;
    }
  }
  std::sort(starts.begin(), starts.end(),
            [](const Start& a, const Start& b) { return a.frame < b.frame; });
  // A tune's opening frames may come again later in the same tune (a repeated bar): a
  // match that an earlier start of the same tune, still sounding, explains is no start.
  std::vector<Start> real_starts;
  for (const Start& s : starts) {
    bool inside = false;
    for (const Start& earlier : real_starts)
      inside |= earlier.row == s.row && s.frame < earlier.frame + earlier.sounded;
    if (!inside) real_starts.push_back(s);
  }
  starts = real_starts;
  for (const Start& s : starts) std::printf("start %d %zu %zu\n", s.row, s.frame, s.sounded);
  for (size_t at = 0; at < capture.size();) {
    if (capture[at] != 0) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < capture.size() && capture[end] == 0) ++end;
    if (end - at >= RATE_HZ / 10) std::printf("silence %zu %zu\n", at, end);
    at = end;
  }
  std::printf("frames %zu\n", capture.size());
  return 0;
}
