// The audio library heard through SDL's disk driver: every frame the device plays lands in a
// file, which is compared, frame for frame, with libopenmpt rendering the same module
// offline with the same settings. Also the call sequences the player makes (init, load,
// play, pause, stop, start, free), the load cases, looping, and memory over many plays.
//
// Each test runs in a process of its own (gtest_discover_tests), so each may point SDL's
// environment variables at a capture file of its own before BASS_Init.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bass.h"
#include "bass_output.h"
#include "song.h"
#include "writers.h"

#if defined(__SANITIZE_ADDRESS__)
#define BASS_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BASS_TEST_ASAN 1
#endif
#endif
#ifdef BASS_TEST_ASAN
// From the sanitizer runtime (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace {

constexpr uint32_t RATE = 44100;
constexpr uint32_t PLAYER_FLAGS = 0x216;      // what the player passes: loop, ramp, 0x2, 0x10
constexpr size_t DEVICE_BLOCK_FRAMES = 1024;  // the frames the device pulls at a time

using Bytes = std::vector<uint8_t>;
using Frames = std::vector<int16_t>;  // interleaved stereo

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes tune(const char* relative) {
  Bytes bytes = read_file(std::string(TUNES_DIR) + "/" + relative);
  EXPECT_FALSE(bytes.empty()) << relative;
  return bytes;
}

// A tiny FastTracker 2 module made here: two channels of a looped, pitch-swept sample, a
// note on every row (so it never falls silent), an intro pattern and a main pattern, and a
// restart position on the main pattern. About a second per pass.
Bytes tiny_xm() {
  tunegen::Song song;
  song.title = "bass test";
  song.format = tunegen::Format::xm;
  song.channels = 2;
  song.channel_pan = {16, 48};
  song.speed = 3;
  tunegen::Instrument inst;
  inst.name = "sweep";
  inst.sixteen_bit = true;
  for (int i = 0; i < 6000; ++i) {
    // A chirp with an uneven envelope: no two stretches of the sample are alike.
    const double t = i / 6000.0;
    inst.data.push_back(int16_t(12000.0 * (0.6 + 0.4 * t) * std::sin(i * (0.05 + 0.04 * t))));
  }
  inst.loop = true;
  inst.loop_begin = 2000;
  inst.loop_end = 6000;
  song.instruments.push_back(inst);
  for (int p = 0; p < 2; ++p) {
    song.patterns.emplace_back(8, 2);
    for (int row = 0; row < 8; ++row) {
      song.patterns[p].at(row, 0) =
          tunegen::Cell{48 + (row * 5 + p * 3) % 12, 1, 48, tunegen::Fx::none, 0};
      if (row % 2 == 0)
        song.patterns[p].at(row, 1) =
            tunegen::Cell{60 + (row * 7 + p) % 12, 1, 40, tunegen::Fx::none, 0};
    }
  }
  song.orders = {0, 1};
  song.restart_order = 1;
  return tunegen::write_module(song);
}

// libopenmpt's own render of a module with the settings the library promises for `flags`:
// dither off, repeat forever with BASS_MUSIC_LOOP, ramping at libopenmpt's default strength
// with BASS_MUSIC_RAMP and off without. Stops at `frame_count` or at the end.
// libopenmpt's output depends on how many frames each read asks for (fizz.xm read in blocks
// of 1,024 and of 3,001 frames differs from frame 141,661 on), so the reference reads in the
// device's block size, as the library does.
Frames offline_render(const Bytes& module_bytes, uint32_t flags, size_t frame_count) {
  const openmpt_module_initial_ctl ctls[] = {{"dither", "0"}, {nullptr, nullptr}};
  openmpt_module* mod =
      openmpt_module_create_from_memory2(module_bytes.data(), module_bytes.size(), nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, ctls);
  EXPECT_NE(mod, nullptr);
  if (!mod) return {};
  openmpt_module_set_repeat_count(mod, (flags & BASS_MUSIC_LOOP) ? -1 : 0);
  openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH,
                                  (flags & BASS_MUSIC_RAMP) ? -1 : 0);
  Frames out(frame_count * 2);
  size_t done = 0;
  while (done < frame_count) {
    const size_t block = std::min<size_t>(DEVICE_BLOCK_FRAMES, frame_count - done);
    const size_t got =
        openmpt_module_read_interleaved_stereo(mod, RATE, block, out.data() + 2 * done);
    if (got == 0) break;
    done += got;
  }
  openmpt_module_destroy(mod);
  out.resize(done * 2);
  return out;
}

size_t frame_count(const Frames& f) { return f.size() / 2; }

bool silent(const Frames& f, size_t frame) { return f[2 * frame] == 0 && f[2 * frame + 1] == 0; }

// First frame at or after `from` that is not silent; frame_count(f) when there is none.
size_t first_sound(const Frames& f, size_t from = 0) {
  while (from < frame_count(f) && silent(f, from)) ++from;
  return from;
}

// How many frames of `a` from `a_from` equal `b` from `b_from`, up to the first difference.
size_t matching_frames(const Frames& a, size_t a_from, const Frames& b, size_t b_from) {
  size_t n = 0;
  while (a_from + n < frame_count(a) && b_from + n < frame_count(b) &&
         a[2 * (a_from + n)] == b[2 * (b_from + n)] &&
         a[2 * (a_from + n) + 1] == b[2 * (b_from + n) + 1])
    ++n;
  return n;
}

// ---- Ramps ----
// The library never cuts the sound: it ends it with a fade-out and starts a music with a
// fade-in, each of 5 ms (RAMP frames), with these exact levels (integer, rounded toward
// zero): fade-in frame i at i / RAMP of the music's level, so its first frame is silent;
// fade-out frame i at (RAMP - 1 - i) / RAMP of what would have been heard, so its last
// frame is silent. The music itself is compared after the ramp, frame for frame.
constexpr size_t RAMP = RATE * 5 / 1000;

int16_t faded(int16_t sample, size_t level) {
  return int16_t(int32_t(sample) * int32_t(level) / int32_t(RAMP));
}

// Whether heard frames [at, at + RAMP) are `music` from `music_from` faded in.
bool fades_in(const Frames& heard, size_t at, const Frames& music, size_t music_from) {
  if (at + RAMP > frame_count(heard) || music_from + RAMP > frame_count(music)) return false;
  for (size_t i = 0; i < RAMP; ++i)
    for (size_t c = 0; c < 2; ++c)
      if (heard[2 * (at + i) + c] != faded(music[2 * (music_from + i) + c], i)) return false;
  return true;
}

// Whether heard frames [at, at + RAMP) are `music` from `music_from` faded out.
bool fades_out(const Frames& heard, size_t at, const Frames& music, size_t music_from) {
  if (at + RAMP > frame_count(heard) || music_from + RAMP > frame_count(music)) return false;
  for (size_t i = 0; i < RAMP; ++i)
    for (size_t c = 0; c < 2; ++c)
      if (heard[2 * (at + i) + c] != faded(music[2 * (music_from + i) + c], RAMP - 1 - i))
        return false;
  return true;
}

// Where `music` from `music_from` (re)starts in `heard` at or after `from`: the first frame
// from which, past the fade-in and past any silence the music begins with, 512 frames
// equal the music. frame_count(heard) if none.
size_t music_start(const Frames& heard, size_t from, const Frames& music, size_t music_from) {
  constexpr size_t KEY = 512;
  const size_t key_at = std::max(music_from + RAMP, first_sound(music, music_from));
  EXPECT_GE(frame_count(music), key_at + KEY) << "the music is too short to be found";
  const size_t key_offset = key_at - music_from;
  for (size_t at = from; at + key_offset + KEY <= frame_count(heard); ++at)
    if (matching_frames(heard, at + key_offset, music, key_at) >= KEY) return at;
  return frame_count(heard);
}

// The frames from `at` that are heard in place of the music's frames from `music_from` on:
// the music starts there, fading in, and sounds on, frame for frame.
size_t heard_from_start(const Frames& heard, size_t at, const Frames& music, size_t music_from) {
  EXPECT_TRUE(fades_in(heard, at, music, music_from)) << "no fade-in at " << at;
  return RAMP + matching_frames(heard, at + RAMP, music, music_from + RAMP);
}

// Where the music, heard unchanged up to (not including) frame `parted`, was faded out:
// the fade-out begins at most RAMP frames before (its first frames equal the music where
// the music is silent or nearly so). Heard frame h is the music's frame h + shift.
// frame_count(heard) when there is no fade-out there.
size_t fade_out_start(const Frames& heard, size_t parted, const Frames& music, int64_t shift) {
  for (size_t at = parted >= RAMP ? parted - RAMP : 0; at <= parted; ++at) {
    const int64_t music_frame = int64_t(at) + shift;
    if (music_frame >= 0 && fades_out(heard, at, music, size_t(music_frame))) return at;
  }
  return frame_count(heard);
}

// The music from heard frame `at` (its frame `music_from`) sounds on, frame for frame, to
// the end of the capture, where BASS_Free may have faded it out.
void expect_heard_to_the_end(const Frames& heard, size_t at, const Frames& music,
                             size_t music_from) {
  const size_t parted = at + matching_frames(heard, at, music, music_from);
  if (parted == frame_count(heard)) return;
  const size_t fade = fade_out_start(heard, parted, music, int64_t(music_from) - int64_t(at));
  ASSERT_LT(fade, frame_count(heard))
      << "the music broke off at " << parted << " without a fade-out";
  EXPECT_EQ(first_sound(heard, fade + RAMP), frame_count(heard));
}

// SDL's disk driver pointed at a file of the test's own, paced at a millisecond a block, so
// that a second of sound takes some 45 ms to capture. The file is read after BASS_Free
// (which closes it) or, while playing, up to the last whole frame written.
class Capture {
 public:
  Capture() : path_(testing::TempDir() + "bass_capture_" + std::to_string(getpid()) + ".raw") {
    std::remove(path_.c_str());
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path_.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
  }
  ~Capture() { std::remove(path_.c_str()); }

  size_t frames_written() const {
    std::ifstream in(path_, std::ios::binary | std::ios::ate);
    return in ? size_t(in.tellg()) / 4 : 0;
  }
  // Waits until the device has written `count` more frames than `from`. A generous bound
  // keeps a broken device from hanging the run; it is not a measure of speed.
  void wait_for(size_t from, size_t count) const {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (frames_written() < from + count) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the device stopped writing";
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  void wait_for(size_t count) const { wait_for(frames_written(), count); }
  Frames read() const {
    const Bytes bytes = read_file(path_);
    Frames f(bytes.size() / 4 * 2);
    std::memcpy(f.data(), bytes.data(), f.size() * 2);
    return f;
  }

 private:
  std::string path_;
};

// ---- What is heard ----

struct SoundCase {
  const char* name;
  const char* file;  // under res/tunes, or null for the tiny module made here
  uint32_t flags;
};

void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.name; }

// libopenmpt ramps .xm volumes its own way whatever the setting, so the ramping flag is
// checked on the .it and the .mod (both differ with ramping on and off). (That flag is
// libopenmpt's ramping of every note; the library's own fade-in and fade-out of the
// output are there with every flag.)
class BassSound : public testing::TestWithParam<SoundCase> {};

// The capture holds silence up to the music, then the offline render, faded in over its
// first RAMP frames and exact from there on.
TEST_P(BassSound, CaptureEqualsOfflineRender) {
  const SoundCase c = GetParam();
  const Bytes module_bytes = c.file ? tune(c.file) : tiny_xm();
  const size_t compared = 2 * RATE;  // two seconds
  Capture capture;
  ASSERT_EQ(BASS_Init(-1, RATE, 32, nullptr), 1) << bass_last_failure();
  capture.wait_for(4096);  // some silence first: the search for the start is then real
  const HMUSIC music =
      BASS_MusicLoad(1, module_bytes.data(), 0, uint32_t(module_bytes.size()), c.flags);
  ASSERT_NE(music, 0u) << bass_last_failure();
  ASSERT_EQ(BASS_MusicPlay(music), 1);
  capture.wait_for(compared + RATE);
  ASSERT_EQ(BASS_Free(), 1);

  const Frames heard = capture.read();
  const Frames expected = offline_render(module_bytes, c.flags, compared);
  ASSERT_EQ(frame_count(expected), compared);
  const size_t start = music_start(heard, 0, expected, 0);
  ASSERT_GE(start, 4096u) << "the music sounded before it was played";
  ASSERT_LT(start, frame_count(heard));
  EXPECT_GE(first_sound(heard), start) << "sound before the music";
  EXPECT_EQ(heard_from_start(heard, start, expected, 0), compared);
}

INSTANTIATE_TEST_SUITE_P(
    Tunes, BassSound,
    testing::Values(SoundCase{"tiny_xm_player_flags", nullptr, PLAYER_FLAGS},
                    SoundCase{"tiny_xm_loop_only", nullptr, BASS_MUSIC_LOOP},
                    SoundCase{"it_player_flags", "it/paper_ships.it", PLAYER_FLAGS},
                    SoundCase{"it_no_flags", "it/paper_ships.it", 0},
                    SoundCase{"mod_player_flags", "xm/amiga_afternoon.mod", PLAYER_FLAGS},
                    SoundCase{"mod_loop_only", "xm/amiga_afternoon.mod", BASS_MUSIC_LOOP},
                    SoundCase{"xm_ramp_only", "xm/fizz.xm", BASS_MUSIC_RAMP}),
    [](const testing::TestParamInfo<SoundCase>& param_info) {
      return std::string(param_info.param.name);
    });

// ---- Transport ----

// What each transport test starts from: the device opened on a capture of the test's own,
// and one music loaded. load() replaces both, so a test may start over with other flags.
class BassTransport : public testing::Test {
 protected:
  // Call through ASSERT_NO_FATAL_FAILURE: a failed step ends the test.
  void load(const Bytes& bytes, uint32_t flags = PLAYER_FLAGS) {
    module_bytes = bytes;
    capture.emplace();
    ASSERT_EQ(BASS_Init(-1, RATE, 32, nullptr), 1) << bass_last_failure();
    music = BASS_MusicLoad(1, module_bytes.data(), 0, uint32_t(module_bytes.size()), flags);
    ASSERT_NE(music, 0u) << bass_last_failure();
  }

  // After BASS_Free, for a music played with the player's flags and then ended by
  // `ending` (a stop, a pause, another play): reads the capture into `heard`, renders the
  // music offline as long into `expected`, and finds where the music started (faded in,
  // exact from there on) and where, after at least half a second, it was faded out.
  // Call through ASSERT_NO_FATAL_FAILURE.
  void find_start_and_fade_out(const char* ending) {
    heard = capture->read();
    expected = offline_render(module_bytes, PLAYER_FLAGS, frame_count(heard));
    start = music_start(heard, 0, expected, 0);
    ASSERT_LT(start, frame_count(heard));
    const size_t played = heard_from_start(heard, start, expected, 0);
    ASSERT_GT(played, RATE / 2) << "the music did not play before " << ending;
    fade_out_at = fade_out_start(heard, start + played, expected, -int64_t(start));
    ASSERT_LT(fade_out_at, frame_count(heard))
        << "no fade-out for " << ending << " where the music ended at " << start + played;
  }

  Bytes module_bytes;
  std::optional<Capture> capture;
  HMUSIC music = 0;
  // Set by find_start_and_fade_out.
  Frames heard, expected;
  size_t start = 0, fade_out_at = 0;
};

// Stop ends the music with a fade-out: what follows is silence, and Start brings back only
// silence.
TEST_F(BassTransport, StopFadesOutAndStartDoesNotRevive) {
  ASSERT_NO_FATAL_FAILURE(load(tune("it/paper_ships.it")));
  ASSERT_EQ(BASS_MusicPlay(music), 1);
  capture->wait_for(2 * RATE);
  EXPECT_EQ(BASS_Stop(), 1);
  EXPECT_EQ(BASS_Start(), 1);
  capture->wait_for(RATE + DEVICE_BLOCK_FRAMES);
  ASSERT_EQ(BASS_Free(), 1);

  ASSERT_NO_FATAL_FAILURE(find_start_and_fade_out("the stop"));
  const size_t stop_at = fade_out_at;
  // A block rendered before the stop may still reach the file after it, and the file's
  // size trails by a block: of the second waited for, at least half is surely after.
  EXPECT_GE(frame_count(heard) - stop_at, RATE / 2) << "too little captured after the stop";
  EXPECT_EQ(first_sound(heard, stop_at + RAMP), frame_count(heard)) << "sound after Stop and Start";
}

// Pause fades the music out and keeps its position: after Start the music fades in again
// with the frame after the last one of the fade-out, neither skipping ahead nor repeating.
TEST_F(BassTransport, PauseThenStartContinuesWhereItStopped) {
  ASSERT_NO_FATAL_FAILURE(load(tune("xm/fizz.xm")));
  ASSERT_EQ(BASS_MusicPlay(music), 1);
  capture->wait_for(2 * RATE);
  EXPECT_EQ(BASS_Pause(), 1);
  capture->wait_for(RATE / 2);  // the device plays silence meanwhile
  EXPECT_EQ(BASS_Start(), 1);
  capture->wait_for(RATE);
  ASSERT_EQ(BASS_Free(), 1);

  ASSERT_NO_FATAL_FAILURE(find_start_and_fade_out("the pause"));
  const size_t pause_at = fade_out_at;
  // The music goes on from the frame after its fade-out.
  const size_t resume_from = pause_at - start + RAMP;
  const size_t resumed_at = music_start(heard, pause_at + RAMP, expected, resume_from);
  ASSERT_LT(resumed_at, frame_count(heard)) << "the music did not go on after Start";
  EXPECT_EQ(first_sound(heard, pause_at + RAMP),
            std::min(first_sound(heard, resumed_at), resumed_at + RAMP))
      << "sound between the fade-out and the fade-in";
  EXPECT_GE(resumed_at - pause_at, RATE / 4) << "the pause left no gap";
  const size_t after = heard_from_start(heard, resumed_at, expected, resume_from);
  EXPECT_GT(after, RATE / 2);
  expect_heard_to_the_end(heard, resumed_at + RAMP, expected, resume_from + RAMP);
}

// Playing a second music fades the first out at a block boundary, starts the second from
// its beginning right after, fading in, and releases the first (its handle fails from then
// on).
TEST_F(BassTransport, PlayingASecondMusicFadesTheFirstOutAndReleasesIt) {
  ASSERT_NO_FATAL_FAILURE(load(tune("it/paper_ships.it")));
  const HMUSIC first = music;
  const Bytes second_bytes = tune("xm/cobalt.xm");
  ASSERT_EQ(BASS_MusicPlay(first), 1);
  capture->wait_for(2 * RATE);
  const HMUSIC second =
      BASS_MusicLoad(1, second_bytes.data(), 0, uint32_t(second_bytes.size()), PLAYER_FLAGS);
  ASSERT_NE(second, 0u);
  EXPECT_NE(second, first);
  ASSERT_EQ(BASS_MusicPlay(second), 1);
  EXPECT_EQ(BASS_MusicPlay(first), 0) << "the first music was not released";
  capture->wait_for(RATE);
  ASSERT_EQ(BASS_Free(), 1);

  ASSERT_NO_FATAL_FAILURE(find_start_and_fade_out("the second music"));
  const size_t switch_at = fade_out_at;
  const Frames second_expected = offline_render(second_bytes, PLAYER_FLAGS, frame_count(heard));
  EXPECT_EQ((switch_at - start) % DEVICE_BLOCK_FRAMES, 0u) << "not at a block boundary";
  const size_t second_start = music_start(heard, switch_at, second_expected, 0);
  EXPECT_EQ(second_start, switch_at + RAMP)
      << "the second music does not follow the fade-out at once";
  ASSERT_LT(second_start, frame_count(heard));
  EXPECT_GT(heard_from_start(heard, second_start, second_expected, 0), RATE / 2);
  expect_heard_to_the_end(heard, second_start + RAMP, second_expected, RAMP);
}

// BASS_MusicPlay of the music that is playing fades it out and starts it over from its
// beginning.
TEST_F(BassTransport, PlayingTheSameMusicAgainStartsItOver) {
  ASSERT_NO_FATAL_FAILURE(load(tune("it/paper_ships.it")));
  ASSERT_EQ(BASS_MusicPlay(music), 1);
  capture->wait_for(2 * RATE);
  ASSERT_EQ(BASS_MusicPlay(music), 1);
  capture->wait_for(2 * RATE);
  ASSERT_EQ(BASS_Free(), 1);

  ASSERT_NO_FATAL_FAILURE(find_start_and_fade_out("the start over"));
  const size_t again_fade = fade_out_at;
  const size_t again_at = music_start(heard, again_fade, expected, 0);
  EXPECT_EQ(again_at, again_fade + RAMP);
  ASSERT_LT(again_at, frame_count(heard));
  // From the music's first sound on, frame for frame. (Before it, in the silence the tune
  // begins with, libopenmpt's restart of a module at its beginning can give -1 instead of 0
  // for a while, seen in about one run of eight: its mixer's state is not a fresh one.)
  // The fade-in is checked on its own; a tune that sounds from its first frame is compared
  // from the fade-in's end.
  const size_t lead = std::max(first_sound(expected), RAMP);
  EXPECT_TRUE(fades_in(heard, again_at, expected, 0)) << "no fade-in at " << again_at;
  EXPECT_GT(matching_frames(heard, again_at + lead, expected, lead), RATE / 2);
  expect_heard_to_the_end(heard, again_at + lead, expected, lead);
}

// Length and position in output bytes (16-bit stereo, 4 a frame): the length is one pass as
// libopenmpt times it; the position moves with what was heard and goes back with a new start.
TEST_F(BassTransport, LengthAndPositionInOutputBytes) {
  ASSERT_NO_FATAL_FAILURE(load(tune("it/paper_ships.it")));
  openmpt_module* reference =
      openmpt_module_create_from_memory2(module_bytes.data(), module_bytes.size(), nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(reference, nullptr);
  const double seconds = openmpt_module_get_duration_seconds(reference);
  openmpt_module_destroy(reference);

  const uint64_t length = BASS_ChannelGetLength(music, BASS_POS_BYTE);
  EXPECT_EQ(length, uint64_t(seconds * RATE) * 4);
  EXPECT_NEAR(BASS_ChannelBytes2Seconds(music, length), seconds, 1.0 / RATE);
  EXPECT_EQ(BASS_ChannelGetPosition(music, BASS_POS_BYTE), 0u) << "not played yet";

  ASSERT_EQ(BASS_MusicPlay(music), 1);
  capture->wait_for(RATE);
  const double played =
      BASS_ChannelBytes2Seconds(music, BASS_ChannelGetPosition(music, BASS_POS_BYTE));
  // The device renders ahead of the file by a block or two; never more than half a second.
  EXPECT_GT(played, 0.9);
  EXPECT_LT(played, 1.6);
  ASSERT_EQ(BASS_MusicPlay(music), 1);
  EXPECT_LT(BASS_ChannelBytes2Seconds(music, BASS_ChannelGetPosition(music, BASS_POS_BYTE)), 0.1)
      << "a new start goes back to the beginning";

  EXPECT_EQ(BASS_ChannelGetLength(music, 1), BASS_POS_INVALID) << "only byte positions";
  EXPECT_EQ(BASS_ChannelGetLength(music + 1, BASS_POS_BYTE), BASS_POS_INVALID);
  EXPECT_EQ(BASS_ChannelGetPosition(music + 1, BASS_POS_BYTE), BASS_POS_INVALID);
  EXPECT_LT(BASS_ChannelBytes2Seconds(music + 1, 4), 0.0);
  ASSERT_EQ(BASS_Free(), 1);
  EXPECT_EQ(BASS_ChannelGetLength(music, BASS_POS_BYTE), BASS_POS_INVALID) << "after BASS_Free";
}

// With BASS_MUSIC_LOOP the music runs on past its end, back to its restart position (the
// main pattern, not the intro) without a gap; without it, the end is followed by silence.
TEST_F(BassTransport, LoopRunsPastTheEndAndNoLoopEndsInSilence) {
  const Bytes tiny = tiny_xm();
  const size_t one_pass = frame_count(offline_render(tiny, 0, 10 * RATE));
  ASSERT_GT(one_pass, RATE / 2);
  ASSERT_LT(one_pass, 3 * RATE);
  for (const uint32_t flags : {uint32_t(BASS_MUSIC_LOOP), uint32_t(0)}) {
    SCOPED_TRACE(flags ? "loop" : "once");
    ASSERT_NO_FATAL_FAILURE(load(tiny, flags));
    ASSERT_EQ(BASS_MusicPlay(music), 1);
    capture->wait_for(3 * one_pass + RATE);
    ASSERT_EQ(BASS_Free(), 1);

    heard = capture->read();
    expected = offline_render(module_bytes, flags, 3 * one_pass);
    start = music_start(heard, 0, expected, 0);
    ASSERT_LT(start, frame_count(heard));
    const size_t matched = heard_from_start(heard, start, expected, 0);
    if (flags) {
      EXPECT_EQ(frame_count(expected), 3 * one_pass);
      EXPECT_EQ(matched, 3 * one_pass);
      // The tune never rests, so a gap at the loop would be a run of silent frames.
      size_t longest_silence = 0, run = 0;
      for (size_t i = start + RAMP; i < start + matched; ++i) {
        run = silent(heard, i) ? run + 1 : 0;
        longest_silence = std::max(longest_silence, run);
      }
      EXPECT_LT(longest_silence, 64u);
    } else {
      EXPECT_EQ(matched, one_pass);
      EXPECT_EQ(first_sound(heard, start + matched), frame_count(heard)) << "sound after the end";
      EXPECT_GE(frame_count(heard) - (start + matched), RATE);
    }
  }
}

// ---- Loading ----

struct LoadCase {
  const char* name;
  int mem;
  int source;       // which buffer: 0 the .it, 1 the .xm, 2 the .mod, 3 junk, 4 null,
                    // 5 a pointer 16 bytes below the top of the address space
  uint32_t offset;  // into the buffer
  int64_t length;   // bytes; -1: the whole buffer from `offset`
  uint32_t flags;
  bool loads;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class BassLoad : public testing::TestWithParam<LoadCase> {};

TEST_P(BassLoad, AcceptsWhatLibopenmptReadsQuietlyAndRefusesTheRest) {
  const LoadCase c = GetParam();
  // Each module behind 7 bytes of noise, so that an offset of 7 finds it and 0 does not.
  const Bytes noise = {'q', 'u', 'i', 'l', 'l', 0x00, 0xFF};
  std::vector<Bytes> sources = {tune("it/kindle.it"), tune("xm/cobalt.xm"),
                                tune("xm/amiga_afternoon.mod"), Bytes(5000, 0x5A)};
  for (Bytes& s : sources) s.insert(s.begin(), noise.begin(), noise.end());
  const uint8_t* data = c.source < 4    ? sources[size_t(c.source)].data()
                        : c.source == 4 ? nullptr
                                        : reinterpret_cast<const uint8_t*>(UINTPTR_MAX - 15);
  const size_t size = c.source < 4 ? sources[size_t(c.source)].size() : 0;
  const uint32_t length = c.length >= 0 ? uint32_t(c.length) : uint32_t(size - c.offset);

  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_EQ(BASS_Init(-1, RATE, 32, nullptr), 1) << bass_last_failure();
  testing::internal::CaptureStderr();
  const HMUSIC music = BASS_MusicLoad(c.mem, data, c.offset, length, c.flags);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "")
      << "libopenmpt's messages are to stay quiet";
  if (c.loads) {
    EXPECT_NE(music, 0u) << bass_last_failure();
    EXPECT_EQ(BASS_MusicPlay(music), 1);
  } else {
    EXPECT_EQ(music, 0u);
    EXPECT_STRNE(bass_last_failure(), "");
  }
  EXPECT_EQ(BASS_Free(), 1);
}

// Truncation: libopenmpt refuses a module cut inside its header or tables and plays what
// there is of one cut inside its sample data (the .xm's header and patterns take its first
// 300 bytes or so, the .mod's header and order table 1,084 bytes).
INSTANTIATE_TEST_SUITE_P(
    Cases, BassLoad,
    testing::Values(LoadCase{"it", 1, 0, 7, -1, PLAYER_FLAGS, true},
                    LoadCase{"xm", 1, 1, 7, -1, PLAYER_FLAGS, true},
                    LoadCase{"mod", 1, 2, 7, -1, PLAYER_FLAGS, true},
                    LoadCase{"every_flag_bit", 1, 1, 7, -1, 0xFFFFFFFFu, true},
                    LoadCase{"mem_any_nonzero", 2, 1, 7, -1, 0, true},
                    LoadCase{"offset_ignored_would_read_noise", 1, 1, 0, -1, 0, false},
                    LoadCase{"it_cut_in_header", 1, 0, 7, 100, 0, false},
                    LoadCase{"xm_cut_in_header", 1, 1, 7, 40, 0, false},
                    LoadCase{"mod_cut_before_order_table", 1, 2, 7, 600, 0, false},
                    LoadCase{"xm_cut_in_sample_data", 1, 1, 7, 20000, 0, true},
                    LoadCase{"junk", 1, 3, 7, -1, 0, false},
                    LoadCase{"length_zero", 1, 1, 7, 0, 0, false},
                    LoadCase{"null_data", 1, 4, 0, 1000, 0, false},
                    LoadCase{"from_a_file_name", 0, 1, 7, -1, 0, false},
                    LoadCase{"offset_and_length_wrap_memory", 1, 5, 100, 100, 0, false}),
    [](const testing::TestParamInfo<LoadCase>& param_info) {
      return std::string(param_info.param.name);
    });

// The library parses the caller's bytes during the load and never reads them again: the
// player frees its buffer at once. Scribbled over and freed (ASan would see a later read),
// the buffer's loss must not change a single frame.
TEST(BassLoadOwnership, CallersBufferMayGoRightAfterTheLoad) {
  const Bytes module_bytes = tune("xm/fizz.xm");
  Capture capture;
  ASSERT_EQ(BASS_Init(-1, RATE, 32, nullptr), 1);
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(module_bytes.size()));
  std::memcpy(copy, module_bytes.data(), module_bytes.size());
  const HMUSIC music = BASS_MusicLoad(1, copy, 0, uint32_t(module_bytes.size()), PLAYER_FLAGS);
  std::memset(copy, 0xA5, module_bytes.size());
  std::free(copy);
  ASSERT_NE(music, 0u);
  ASSERT_EQ(BASS_MusicPlay(music), 1);
  capture.wait_for(RATE + RATE / 2);
  ASSERT_EQ(BASS_Free(), 1);
  const Frames heard = capture.read();
  const Frames expected = offline_render(module_bytes, PLAYER_FLAGS, RATE);
  const size_t start = music_start(heard, 0, expected, 0);
  ASSERT_LT(start, frame_count(heard));
  EXPECT_EQ(heard_from_start(heard, start, expected, 0), RATE);
}

// ---- Lifecycle ----

TEST(BassLifecycle, EveryCallFailsBeforeInit) {
  const Bytes module_bytes = tune("xm/cobalt.xm");
  EXPECT_EQ(BASS_Start(), 0);
  EXPECT_EQ(BASS_Stop(), 0);
  EXPECT_EQ(BASS_Pause(), 0);
  EXPECT_EQ(BASS_Free(), 0);
  EXPECT_EQ(BASS_MusicLoad(1, module_bytes.data(), 0, uint32_t(module_bytes.size()), 0), 0u);
  EXPECT_EQ(BASS_MusicPlay(1), 0);
}

TEST(BassLifecycle, InitWithoutAUsableDriverFails) {
  setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
  EXPECT_EQ(BASS_Init(-1, RATE, 32, nullptr), 0);
  EXPECT_STRNE(bass_last_failure(), "");
  EXPECT_EQ(BASS_Start(), 0) << "a failed Init left the library initialised";
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  EXPECT_EQ(BASS_Init(-1, RATE, 32, nullptr), 1) << "a failed Init left something behind";
  EXPECT_EQ(BASS_Free(), 1);
}

TEST(BassLifecycle, InitArgumentsAndRepeatedInit) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  struct InitCase {
    int device;
    uint32_t freq;
    int result;
  };
  const InitCase cases[] = {
      {-1, 44100, 1}, {-1, 8000, 1},   {-1, 192000, 1},  // libopenmpt's range of rates
      {-1, 7999, 0},  {-1, 192001, 0}, {-1, 0, 0},
      {0, 44100, 0},  {1, 44100, 0},  // only the default device
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "device " << c.device << ", " << c.freq << " Hz");
    EXPECT_EQ(BASS_Init(c.device, c.freq, 0, nullptr), c.result);
    if (c.result) {
      EXPECT_EQ(BASS_Init(c.device, c.freq, 0, nullptr), 0) << "a second Init";
      EXPECT_EQ(BASS_Free(), 1);
      EXPECT_EQ(BASS_Free(), 0) << "a second Free";
    }
  }
}

// Free releases every music; the next Init starts clean and never hands out an old handle,
// so a stale handle cannot play a new music.
TEST(BassLifecycle, FreeThenInitWorksAndHandlesAreNeverReused) {
  const Bytes module_bytes = tune("xm/cobalt.xm");
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  std::vector<HMUSIC> seen;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(BASS_Init(-1, RATE, 32, nullptr), 1) << bass_last_failure();
    for (const HMUSIC old : seen) EXPECT_EQ(BASS_MusicPlay(old), 0) << "handle " << old;
    for (int i = 0; i < 2; ++i) {
      const HMUSIC music =
          BASS_MusicLoad(1, module_bytes.data(), 0, uint32_t(module_bytes.size()), PLAYER_FLAGS);
      ASSERT_NE(music, 0u);
      EXPECT_EQ(std::count(seen.begin(), seen.end(), music), 0) << "handle " << music << " reused";
      seen.push_back(music);
    }
    EXPECT_EQ(BASS_MusicPlay(seen.back()), 1);
    EXPECT_EQ(BASS_MusicPlay(seen.back()), 1) << "playing the playing music again";
    EXPECT_EQ(BASS_Free(), 1);
  }
}

// The player's whole sequence, as it runs it: init, then for each click stop (unless
// paused), start, load, play; pause and stop buttons in between; stop and free at the end.
TEST(BassLifecycle, ThePlayersCallSequence) {
  const Bytes module_bytes = tune("it/kindle.it");
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_EQ(BASS_Init(-1, 44100, 32, nullptr), 1);
  bool paused = false;
  auto play_tune = [&] {
    if (!paused) {
      EXPECT_EQ(BASS_Stop(), 1);
    }
    EXPECT_EQ(BASS_Start(), 1);
    paused = false;
    const HMUSIC music =
        BASS_MusicLoad(1, module_bytes.data(), 0, uint32_t(module_bytes.size()), PLAYER_FLAGS);
    ASSERT_NE(music, 0u);
    EXPECT_EQ(BASS_MusicPlay(music), 1);
  };
  play_tune();
  EXPECT_EQ(BASS_Pause(), 1);
  paused = true;
  EXPECT_EQ(BASS_Pause(), 1);  // pause twice
  play_tune();
  EXPECT_EQ(BASS_Stop(), 1);
  play_tune();
  play_tune();  // the same tune again
  EXPECT_EQ(BASS_Stop(), 1);
  EXPECT_EQ(BASS_Free(), 1);
}

// ---- Memory ----

size_t live_heap_bytes() {
#ifdef BASS_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// Every play releases the music before it, so 500 load-and-play rounds of the largest tune
// hold no more than ten rounds do. Without the release each round would keep a whole
// module (its samples, its mixer).
TEST(BassMemory, FiveHundredPlaysOfTheLargestTuneKeepMemoryFlat) {
  const Bytes module_bytes = tune("xm/sunday_jazz_machine.xm");
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_EQ(BASS_Init(-1, RATE, 32, nullptr), 1);
  auto round = [&] {
    const HMUSIC music =
        BASS_MusicLoad(1, module_bytes.data(), 0, uint32_t(module_bytes.size()), PLAYER_FLAGS);
    ASSERT_NE(music, 0u);
    ASSERT_EQ(BASS_MusicPlay(music), 1);
  };
  for (int i = 0; i < 10; ++i) round();
  const size_t settled = live_heap_bytes();
  round();  // one more music, measured while the one before it is still loaded
  const HMUSIC extra =
      BASS_MusicLoad(1, module_bytes.data(), 0, uint32_t(module_bytes.size()), PLAYER_FLAGS);
  ASSERT_NE(extra, 0u);
  const size_t one_music = live_heap_bytes() - settled;
  ASSERT_GT(one_music, module_bytes.size()) << "the measure of a music looks wrong";
  ASSERT_EQ(BASS_MusicPlay(extra), 1);
  for (int i = 0; i < 490; ++i) round();
  const size_t after = live_heap_bytes();
  // Measured: a music holds some 1.5 MB here and 500 rounds add under a hundred bytes; the
  // bound catches a leak of a couple of hundred bytes a round.
  EXPECT_LT(after, settled + 64 * 1024) << "settled " << settled << ", one music " << one_music;
  EXPECT_EQ(BASS_Free(), 1);
}

}  // namespace
