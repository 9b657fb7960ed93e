// The render function that the output device pulls must not call the heap: it runs on the
// device's thread, where a call into the heap can wait on a lock that another thread holds,
// and the sound must never starve. Checked with the real
// library layer (bass.cpp) over the stand-in device (fake_output.cpp), every heap call of
// the process counted while blocks are pulled. malloc and friends are replaced here, so this
// program is not built with the sanitizers (which replace them too).
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <libopenmpt/libopenmpt.h>

#include "bass.h"
#include "bass_output.h"
#include "fake_output.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* ptr, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* ptr);
}

static std::atomic<bool> counting{false};
static std::atomic<long> heap_calls{0};

static void note_call() {
  if (counting.load(std::memory_order_relaxed)) heap_calls.fetch_add(1, std::memory_order_relaxed);
}

extern "C" {
void* malloc(size_t size) {
  note_call();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  note_call();
  return __libc_calloc(count, size);
}
void* realloc(void* ptr, size_t size) {
  note_call();
  return __libc_realloc(ptr, size);
}
void free(void* ptr) {
  if (ptr) note_call();
  __libc_free(ptr);
}
void* memalign(size_t alignment, size_t size) {
  note_call();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  note_call();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** ptr_out, size_t alignment, size_t size) {
  note_call();
  *ptr_out = __libc_memalign(alignment, size);
  return *ptr_out ? 0 : ENOMEM;
}
}

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t DEVICE_BLOCK_FRAMES = 1024;  // the frames the device pulls at a time

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The block in which libopenmpt, reading in the device's blocks with the same settings,
// reaches the end of the tune's first pass and goes back to its restart position (it does
// so a few blocks before a tune played once delivers its last frame: the last row's ticks
// are still being mixed); -1 when that does not happen within `blocks`.
int end_block(const Bytes& module_bytes, uint32_t flags, int blocks) {
  const openmpt_module_initial_ctl ctls[] = {{"dither", "0"}, {nullptr, nullptr}};
  openmpt_module* mod =
      openmpt_module_create_from_memory2(module_bytes.data(), module_bytes.size(), nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, ctls);
  if (!mod) return -1;
  openmpt_module_set_repeat_count(mod, -1);
  openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH,
                                  (flags & BASS_MUSIC_RAMP) ? -1 : 0);
  std::vector<int16_t> block(2 * size_t(DEVICE_BLOCK_FRAMES));
  int found = -1;
  long position = 0;  // order * 1024 + row
  for (int i = 0; i < blocks && found < 0; ++i) {
    openmpt_module_read_interleaved_stereo(mod, 44100, DEVICE_BLOCK_FRAMES, block.data());
    const long now =
        openmpt_module_get_current_order(mod) * 1024L + openmpt_module_get_current_row(mod);
    if (now < position) found = i;
    position = now;
  }
  openmpt_module_destroy(mod);
  return found;
}

struct RenderCase {
  const char* name;
  const char* file;  // under res/tunes
  uint32_t flags;
  int blocks;          // pulled while counting
  bool crosses_end;    // the tune reaches its end within `blocks`
  bool silent_at_end;  // the last block pulled is silence: the music has ended
};

void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class BassRender : public testing::TestWithParam<RenderCase> {};

// Measured: libopenmpt's render allocates twice and frees twice in the block where a tune
// reaches its end (looping or not), as it starts its record of visited rows afresh, and
// never otherwise. That block is the one exception allowed; every other block must leave
// the heap alone.
TEST_P(BassRender, PullingBlocksTouchesTheHeapOnlyWhereTheTuneEnds) {
  const RenderCase c = GetParam();
  const Bytes module_bytes = read_file(std::string(TUNES_DIR) + "/" + c.file);
  ASSERT_FALSE(module_bytes.empty());
  const int tune_end = end_block(module_bytes, c.flags, c.blocks);
  ASSERT_EQ(tune_end >= 0, c.crosses_end) << "the tune ends in block " << tune_end;
  ASSERT_EQ(BASS_Init(-1, 44100, 32, nullptr), 1) << bass_last_failure();
  ASSERT_EQ(fake_output_block_frames(), DEVICE_BLOCK_FRAMES);
  std::vector<int16_t> block(2 * size_t(DEVICE_BLOCK_FRAMES));
  ASSERT_EQ(fake_output_pull(block.data()), 1);  // silence before any music
  heap_calls = 0;
  counting = true;
  const HMUSIC music =
      BASS_MusicLoad(1, module_bytes.data(), 0, uint32_t(module_bytes.size()), c.flags);
  counting = false;
  ASSERT_NE(music, 0u);
  ASSERT_GT(heap_calls.load(), 0) << "the counter does not see the load's allocations";
  ASSERT_EQ(BASS_MusicPlay(music), 1);

  std::vector<long> calls_in_block(size_t(c.blocks));
  long sounding = 0;
  heap_calls = 0;
  counting = true;
  for (int i = 0; i < c.blocks; ++i) {
    const long before = heap_calls.load();
    fake_output_pull(block.data());
    calls_in_block[size_t(i)] = heap_calls.load() - before;
    for (const int16_t v : block) sounding += v != 0;
  }
  counting = false;
  for (int i = 0; i < c.blocks; ++i) {
    if (i != tune_end) {
      EXPECT_EQ(calls_in_block[size_t(i)], 0)
          << "block " << i << " (the tune ends in " << tune_end << ")";
    }
  }
  EXPECT_GT(sounding, 0) << "nothing was rendered";
  bool last_silent = true;
  for (const int16_t v : block) last_silent = last_silent && v == 0;
  EXPECT_EQ(last_silent, c.silent_at_end);
  EXPECT_EQ(BASS_Free(), 1);
}

// From the first block on, with no warm-up. 5,000 blocks are 116 s at 44.1 kHz, past the end
// of paper_ships.it (1:50.4), which then loops (the player's flags) or falls silent.
INSTANTIATE_TEST_SUITE_P(
    Tunes, BassRender,
    testing::Values(
        RenderCase{"it_player_flags_past_the_loop", "it/paper_ships.it", 0x216, 5000, true, false},
        RenderCase{"it_played_once_past_the_end", "it/paper_ships.it", 0, 5000, true, true},
        RenderCase{"xm_player_flags", "xm/sunday_jazz_machine.xm", 0x216, 2000, false, false},
        RenderCase{"mod_player_flags", "xm/amiga_afternoon.mod", 0x216, 2000, false, false}),
    [](const testing::TestParamInfo<RenderCase>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
