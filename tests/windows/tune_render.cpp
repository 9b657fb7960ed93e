// tune_render: renders the first SECONDS of a module offline, as the audio library renders a
// music loaded with the player's flags: libopenmpt at 44.1 kHz, 16-bit stereo, dither off,
// volume ramping at libopenmpt's default strength, looping, read in the library's blocks of
// 1,024 frames (libopenmpt's output depends on the size of each read: a render read in other
// sizes differs by 1 in a rare sample). Writes the raw frames (left, right, 16-bit
// little-endian) to OUT. The checks under Wine compare the sound captured from the output
// device with this.
//
//   tune_render MODULE SECONDS OUT
#include <libopenmpt/libopenmpt.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tune_render MODULE SECONDS OUT\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<char> tune(std::istreambuf_iterator<char>(file), {});
  static const openmpt_module_initial_ctl ctls[] = {{"dither", "0"}, {nullptr, nullptr}};
  openmpt_module* module = openmpt_module_create_from_memory2(
      tune.data(), tune.size(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, ctls);
  if (!module) {
    std::fprintf(stderr, "tune_render: libopenmpt cannot read %s\n", argv[1]);
    return 1;
  }
  openmpt_module_set_repeat_count(module, -1);
  openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH, -1);

  const long frames_wanted = std::atol(argv[2]) * 44100L;
  std::vector<int16_t> frames(2 * size_t(frames_wanted));
  long done = 0;
  while (done < frames_wanted) {
    const long block = frames_wanted - done < 1024 ? frames_wanted - done : 1024;
    const size_t got = openmpt_module_read_interleaved_stereo(module, 44100, size_t(block),
                                                              frames.data() + 2 * done);
    if (got == 0) break;
    done += long(got);
  }
  openmpt_module_destroy(module);
  std::ofstream out(argv[3], std::ios::binary);
  out.write(reinterpret_cast<const char*>(frames.data()), std::streamsize(done) * 4);
  return out.flush() ? 0 : 1;
}
