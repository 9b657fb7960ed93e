// The player's decisions: which click plays what, what each transport button does, the
// audio calls every play makes and in which order, the highlight, and start-up and
// shut-down of interactive mode.
//
// The audio library is the recording stand-in (recording_bass.h); the window services are
// the real ones under SDL's headless video driver. tune_archive is a small fixture built
// here: every row's entry stored with bytes of its own ("row N" and a length of its own),
// so a recorded load names the row it came from and shows that the whole tune, and only
// it, was handed over. A row can be broken (a wrong data CRC) to make its extraction fail.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "app.h"
#include "archive_builder.h"
#include "main_window.h"
#include "player.h"
#include "recording_bass.h"
#include "skin.h"

namespace {

std::vector<unsigned char> fixture_tune(int row) {
  const std::string text =
      "row " + std::to_string(row) + " " + std::string(100 + 37 * row, 'a' + row % 26);
  return {text.begin(), text.end()};
}

// Every row's entry, stored; the rows in `broken` carry a wrong data CRC.
std::vector<unsigned char> fixture_archive(const std::set<int>& broken) {
  test_archive::Builder builder;
  for (int row = 0; row < tune_count; ++row) {
    test_archive::FileBlock block;
    block.name = tune_table[row].path;
    block.packed = fixture_tune(row);
    if (broken.count(row)) block.data_crc = 0x12345678;
    builder.file(block);
  }
  return builder.end_block().bytes();
}

std::vector<unsigned char> archive_bytes;
MemoryArchive archive_record;

void use_archive(const std::set<int>& broken) {
  archive_bytes = fixture_archive(broken);
  archive_record = {archive_bytes.data(), static_cast<uint32_t>(archive_bytes.size()), 0};
  tune_archive = &archive_record;
}

// The recorded calls in short: "Stop Start Load:5 Play". A load names the fixture row whose
// bytes it was given ("Load:?" for any other bytes); a play of any handle but the one the
// last load gave is "Play:other".
std::string summary() {
  std::string out;
  HMUSIC loaded = 0;
  for (const AudioCall& call : recording_bass.calls) {
    if (!out.empty()) out += ' ';
    if (call.name == "MusicLoad") {
      std::string row = "?";
      for (int r = 0; r < tune_count; ++r)
        if (call.bytes == fixture_tune(r)) row = std::to_string(r);
      out += "Load:" + row;
      loaded = call.music;
    } else if (call.name == "MusicPlay") {
      out += call.music == loaded && loaded != 0 ? "Play" : "Play:other";
    } else {
      out += call.name;
    }
  }
  return out;
}

// Pixels of app_skin's surface that differ from bitmap 101 with row `row`'s rectangle
// (left..right-1, top..bottom-1) from bitmap 102; row -1: bitmap 101 alone.
int pixels_off(int row) {
  int off = 0;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 300; ++x) {
      const bool lit = row >= 0 && x >= tune_table[row].left && x < tune_table[row].right &&
                       y >= tune_table[row].top && y < tune_table[row].bottom;
      const COLORREF expected =
          GetPixel(lit ? player.highlight_surface : player.base_surface, x, y);
      off += GetPixel(app_skin.surface(), x, y) != expected;
    }
  return off;
}

class Player : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    load_skin_images();
    // The two looks differ in every title's rectangle, so a highlight can be seen.
    ASSERT_NE(GetPixel(player.base_surface, 100, 113),
              GetPixel(player.highlight_surface, 100, 113));
  }
  void SetUp() override {
    use_archive({});
    player.current_tune = 0;
    player.pause_flag = 0;
    player.stop_flag = 0;
    recording_bass = RecordingBass();
    BitBlt(app_skin.surface(), 0, 0, 300, 400, player.base_surface, 0, 0, SRCCOPY);
  }
};

TEST_F(Player, PlayHandsTheWholeFreshlyExtractedTuneToTheAudioLibrary) {
  ASSERT_EQ(play_tune(7), 1);
  ASSERT_EQ(recording_bass.calls.size(), 4u);
  const AudioCall& load = recording_bass.calls[2];
  EXPECT_EQ(load.name, "MusicLoad");
  EXPECT_EQ(load.mem, 1);
  EXPECT_EQ(load.offset, 0u);
  EXPECT_EQ(load.flags, 0x216u);
  EXPECT_TRUE(load.bytes == fixture_tune(7)) << "the tune's size is passed as the length";
  EXPECT_EQ(summary(), "Stop Start Load:7 Play");
  EXPECT_EQ(player.current_tune, 7);
  EXPECT_EQ(pixels_off(7), 0);

  // The same tune again: a new extraction, a new music, played.
  ASSERT_EQ(play_tune(7), 1);
  EXPECT_EQ(summary(), "Stop Start Load:7 Play Stop Start Load:7 Play");
  EXPECT_NE(recording_bass.calls[7].music, recording_bass.calls[3].music);
}

// A click on a point: the row strictly inside whose rectangle it lies plays, and only it.
TEST_F(Player, AClickPlaysTheRowStrictlyInsideWhoseRectangleItLies) {
  struct Case {
    int x, y;
    int row;  // -1: nothing
  };
  // Row 0 (48, 107, 144, 119): x 49..143 and y 108..118 hit, its edges miss.
  std::vector<Case> cases = {{49, 113, 0},  {143, 113, 0},  {100, 108, 0},  {100, 118, 0},
                             {48, 113, -1}, {144, 113, -1}, {100, 107, -1}, {100, 119, -1}};
  // Every row: the inside corners hit that row, each edge's middle misses.
  for (int row = 0; row < tune_count; ++row) {
    const TuneSlot& s = tune_table[row];
    const int mid_x = (s.left + s.right) / 2, mid_y = (s.top + s.bottom) / 2;
    cases.push_back({s.left + 1, s.top + 1, row});
    cases.push_back({s.right - 1, s.bottom - 1, row});
    cases.push_back({s.left, mid_y, -1});
    cases.push_back({s.right, mid_y, -1});
    cases.push_back({mid_x, s.top, -1});
    cases.push_back({mid_x, s.bottom, -1});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "click at " << c.x << "," << c.y);
    SetUp();
    player.current_tune = 3;
    act_on_click({c.x, c.y});
    if (c.row < 0) {
      EXPECT_EQ(summary(), "");
      EXPECT_EQ(player.current_tune, 3);
      EXPECT_EQ(pixels_off(-1), 0);
    } else {
      EXPECT_EQ(summary(), "Stop Start Load:" + std::to_string(c.row) + " Play");
      EXPECT_EQ(player.current_tune, c.row);
      EXPECT_EQ(pixels_off(c.row), 0) << "only this row is lit";
    }
  }
}

struct ButtonCase {
  const char* name;
  int x, y;
  int current_before;
  int pause_before;
  const char* calls;
  int current_after;
  int pause_after;
};

void PrintTo(const ButtonCase& c, std::ostream* out) { *out << c.name; }

class TransportButtons : public Player, public testing::WithParamInterface<ButtonCase> {};

TEST_P(TransportButtons, ActOnTheSamePointAsTheRows) {
  const ButtonCase& c = GetParam();
  player.current_tune = c.current_before;
  player.pause_flag = c.pause_before;
  act_on_click({c.x, c.y});
  EXPECT_EQ(summary(), c.calls);
  EXPECT_EQ(player.current_tune, c.current_after);
  EXPECT_EQ(player.pause_flag, c.pause_after);
}

// The band: previous 6..48, play 49..78, pause 79..104, stop 105..129, next 130..171, all
// from y 355 to 384, every edge excluded.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransportButtons,
    testing::Values(
        ButtonCase{"PreviousTopLeft", 7, 356, 5, 0, "Stop Start Load:4 Play", 4, 0},
        ButtonCase{"PreviousBottomRight", 47, 383, 5, 0, "Stop Start Load:4 Play", 4, 0},
        ButtonCase{"PreviousOnTheFirstTunePlaysTheLast", 27, 370, 0, 0, "Stop Start Load:28 Play",
                   28, 0},
        ButtonCase{"PlayTopLeft", 50, 356, 5, 0, "Stop Start Load:5 Play", 5, 0},
        ButtonCase{"PlayBottomRight", 77, 383, 5, 0, "Stop Start Load:5 Play", 5, 0},
        ButtonCase{"PlayAfterPauseSkipsTheStop", 63, 370, 5, 1, "Start Load:5 Play", 5, 0},
        ButtonCase{"PauseTopLeft", 80, 356, 5, 0, "Pause", 5, 1},
        ButtonCase{"PauseBottomRight", 103, 383, 5, 0, "Pause", 5, 1},
        ButtonCase{"PauseWhilePausedStaysPaused", 91, 370, 5, 1, "Pause", 5, 1},
        ButtonCase{"StopTopLeft", 106, 356, 5, 0, "Stop", 5, 0},
        ButtonCase{"StopBottomRightKeepsThePause", 128, 383, 5, 1, "Stop", 5, 1},
        ButtonCase{"NextTopLeft", 131, 356, 5, 0, "Stop Start Load:6 Play", 6, 0},
        ButtonCase{"NextBottomRight", 170, 383, 5, 0, "Stop Start Load:6 Play", 6, 0},
        ButtonCase{"NextOnTheLastTunePlaysTheFirst", 150, 370, 28, 0, "Stop Start Load:0 Play", 0,
                   0},
        ButtonCase{"LeftOfPrevious", 6, 370, 5, 0, "", 5, 0},
        ButtonCase{"GapPreviousPlayAt48", 48, 370, 5, 0, "", 5, 0},
        ButtonCase{"GapPreviousPlayAt49", 49, 370, 5, 0, "", 5, 0},
        ButtonCase{"GapPlayPauseAt78", 78, 370, 5, 0, "", 5, 0},
        ButtonCase{"GapPlayPauseAt79", 79, 370, 5, 0, "", 5, 0},
        ButtonCase{"GapPauseStopAt104", 104, 370, 5, 0, "", 5, 0},
        ButtonCase{"GapPauseStopAt105", 105, 370, 5, 0, "", 5, 0},
        ButtonCase{"GapStopNextAt129", 129, 370, 5, 0, "", 5, 0},
        ButtonCase{"GapStopNextAt130", 130, 370, 5, 0, "", 5, 0},
        ButtonCase{"RightOfNext", 171, 370, 5, 0, "", 5, 0},
        ButtonCase{"AbovePrevious", 27, 355, 5, 0, "", 5, 0},
        ButtonCase{"BelowPlay", 63, 384, 5, 0, "", 5, 0},
        ButtonCase{"AbovePause", 91, 355, 5, 0, "", 5, 0},
        ButtonCase{"BelowStop", 117, 384, 5, 0, "", 5, 0},
        ButtonCase{"AboveNext", 150, 355, 5, 0, "", 5, 0}),
    [](const testing::TestParamInfo<ButtonCase>& param_info) { return param_info.param.name; });

TEST_F(Player, PauseThenPlayResumesWithoutAStopAndPlaysAFreshMusic) {
  ASSERT_EQ(play_tune(4), 1);
  recording_bass.calls.clear();
  act_on_click({91, 370});  // pause
  act_on_click({91, 370});  // pause again: still paused
  EXPECT_EQ(player.pause_flag, 1);
  act_on_click({63, 370});  // play
  EXPECT_EQ(summary(), "Pause Pause Start Load:4 Play");
  EXPECT_EQ(player.pause_flag, 0);
  act_on_click({117, 370});  // stop
  act_on_click({63, 370});   // play
  EXPECT_EQ(summary(), "Pause Pause Start Load:4 Play Stop Stop Start Load:4 Play");
}

// A play that fails leaves the current tune and the highlight as they were; only the
// pause is cleared (before the extraction), and the extracted bytes were offered once.
TEST_F(Player, AFailedPlayKeepsTheCurrentTuneAndTheHighlight) {
  struct Case {
    const char* name;
    bool broken_entry, fail_load, fail_play;
    const char* calls;
  };
  const Case cases[] = {
      // Paused before the play, so no stop.
      {"extraction fails", true, false, false, "Start"},
      {"load fails", false, true, false, "Start Load:9"},
      {"play fails", false, false, true, "Start Load:9 Play"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    use_archive(c.broken_entry ? std::set<int>{9} : std::set<int>{});
    ASSERT_EQ(play_tune(2), 1);
    player.pause_flag = 1;
    recording_bass.calls.clear();
    recording_bass.fail_load = c.fail_load;
    recording_bass.fail_play = c.fail_play;
    EXPECT_EQ(play_tune(9), 0);
    EXPECT_EQ(summary(), c.calls);
    EXPECT_EQ(player.pause_flag, 0);
    EXPECT_EQ(player.current_tune, 2);
    EXPECT_EQ(pixels_off(2), 0) << "the highlight changes only when a play succeeds";
  }
}

// A key in the window does what its button's click does, calls, tune, pause and all; the
// window procedure records a press (not its repeats) and a media command for the loop.
TEST_F(Player, KeysActAsTheirButtons) {
  struct Case {
    const char* name;
    UINT key;
    POINT button;  // the click the key stands for
    bool paused_before;
  };
  const POINT previous = {27, 370}, play = {63, 370}, pause = {91, 370}, stop = {117, 370},
              next = {150, 370};
  const Case cases[] = {
      {"Left", VK_LEFT, previous, false},
      {"Right", VK_RIGHT, next, false},
      {"Space", VK_SPACE, pause, false},
      {"Return", VK_RETURN, play, false},
      {"Return after a pause", VK_RETURN, play, true},
      {"S", 'S', stop, false},
      {"media previous", VK_MEDIA_PREV_TRACK, previous, false},
      {"media next", VK_MEDIA_NEXT_TRACK, next, false},
      {"media stop", VK_MEDIA_STOP, stop, false},
      {"media play/pause while playing", VK_MEDIA_PLAY_PAUSE, pause, false},
      {"media play/pause while paused", VK_MEDIA_PLAY_PAUSE, play, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    player.current_tune = 28;  // the wraps come into it
    player.pause_flag = c.paused_before;
    act_on_click(c.button);
    const std::string clicked = summary();
    const int clicked_tune = player.current_tune, clicked_pause = player.pause_flag;
    const std::string clicked_status = playback_status();
    SetUp();
    player.current_tune = 28;
    player.pause_flag = c.paused_before;
    act_on_key(c.key);
    EXPECT_EQ(summary(), clicked);
    EXPECT_EQ(player.current_tune, clicked_tune);
    EXPECT_EQ(player.pause_flag, clicked_pause);
    EXPECT_EQ(playback_status(), clicked_status);
  }
  SetUp();
  act_on_key('X');
  EXPECT_EQ(summary(), "") << "other keys do nothing";

  struct Message {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    UINT key;
  };
  const Message messages[] = {
      {WM_KEYDOWN, VK_RIGHT, 1, VK_RIGHT},
      {WM_KEYDOWN, VK_RIGHT, 1 | (1 << 30), 0},  // a repeat of a held key
      {WM_APPCOMMAND, 0, LPARAM(APPCOMMAND_MEDIA_NEXTTRACK) << 16, VK_MEDIA_NEXT_TRACK},
      {WM_APPCOMMAND, 0, LPARAM(0x8000 | APPCOMMAND_MEDIA_PLAY_PAUSE) << 16, VK_MEDIA_PLAY_PAUSE},
      {WM_APPCOMMAND, 0, LPARAM(APPCOMMAND_MEDIA_PLAY) << 16, VK_PLAY},
      {WM_APPCOMMAND, 0, LPARAM(APPCOMMAND_MEDIA_PAUSE) << 16, VK_PAUSE},
      {WM_APPCOMMAND, 0, LPARAM(8) << 16, 0},  // volume mute: not ours
  };
  for (const Message& m : messages) {
    player.key_flag = 0;
    main_window_proc(nullptr, m.message, m.wparam, m.lparam);
    EXPECT_EQ(player.key_flag, m.key) << "message " << m.message << " lparam " << m.lparam;
  }
  player.key_flag = 0;
}

// Playing, paused or stopped, as the desktop's media controls are told.
TEST_F(Player, PlaybackStatusFollowsTheButtons) {
  ASSERT_EQ(play_tune(3), 1);
  EXPECT_STREQ(playback_status(), "Playing");
  transport(TRANSPORT_PAUSE);
  EXPECT_STREQ(playback_status(), "Paused");
  transport(TRANSPORT_STOP);
  EXPECT_STREQ(playback_status(), "Stopped");
  transport(TRANSPORT_PAUSE);
  EXPECT_STREQ(playback_status(), "Stopped") << "a pause does not start a stopped disk";
  transport(TRANSPORT_PLAY);
  EXPECT_STREQ(playback_status(), "Playing");
}

TEST_F(Player, NextAndPreviousMoveEvenWhenThePlayFailsButNeverWrapTheCurrentTune) {
  recording_bass.fail_load = true;
  player.current_tune = 26;
  const POINT next = {150, 370}, previous = {27, 370};
  act_on_click(next);  // 27
  act_on_click(next);  // 28
  act_on_click(next);  // tries 0, stays 28
  act_on_click(next);  // tries 0 again
  EXPECT_EQ(summary(), "Stop Start Load:27 Stop Start Load:28 Stop Start Load:0 Stop Start Load:0");
  EXPECT_EQ(player.current_tune, 28);

  recording_bass.calls.clear();
  player.current_tune = 1;
  act_on_click(previous);  // 0
  act_on_click(previous);  // tries 28, stays 0
  EXPECT_EQ(summary(), "Stop Start Load:0 Stop Start Load:28");
  EXPECT_EQ(player.current_tune, 0);
  EXPECT_EQ(pixels_off(-1), 0) << "nothing played, nothing lit";
}

TEST_F(Player, TheHandShowsOverNamesAndButtonsOnly) {
  const HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW), hand = LoadCursorA(nullptr, IDC_HAND);
  ASSERT_NE(hand, nullptr);
  ASSERT_NE(hand, arrow);
  struct Case {
    int x, y;
    bool hand;
  };
  std::vector<Case> cases = {
      {7, 356, true},    {47, 383, true},   {50, 370, true},  {103, 370, true},  {128, 370, true},
      {170, 383, true},  {48, 370, false},  {79, 370, false}, {130, 370, false}, {91, 355, false},
      {117, 384, false}, {171, 370, false}, {150, 60, false}, {250, 370, false}, {160, 200, false},
      {0, 0, false},     {-5, 113, false}};
  for (int row = 0; row < tune_count; ++row) {
    const TuneSlot& s = tune_table[row];
    cases.push_back({s.left + 1, s.top + 1, true});
    cases.push_back({s.right - 1, s.bottom - 1, true});
    cases.push_back({s.left, s.top + 1, false});
    cases.push_back({s.right - 1, s.bottom, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cursor at " << c.x << "," << c.y);
    SetCursor(arrow);
    show_hand_over_active_areas({c.x, c.y});
    EXPECT_EQ(SetCursor(arrow), c.hand ? hand : arrow);  // gives back what was set
  }
  EXPECT_EQ(summary(), "") << "hovering plays nothing";
}

// run_interactive from start to end, in a child process of its own (the window class can
// be registered once per process). The quit message is posted before it starts, so the
// player loop ends in its first passes, as after Escape.
struct StartUpCase {
  const char* name;
  bool fail_init;
  bool fail_load;
  bool tune_0_broken;
  const char* calls;
  const char* boxes;  // what standard error says
  int lit_row;        // the row lit at the end, -1: none
};

void PrintTo(const StartUpCase& c, std::ostream* out) { *out << c.name; }

class StartUp : public Player, public testing::WithParamInterface<StartUpCase> {};

TEST_P(StartUp, RunsInOrderAndShutsDownWithStatus0ThenWithoutAWindowMakesNoAudioCall) {
  const StartUpCase& c = GetParam();
  char dir_pattern[] = "/tmp/quillbox-startup-XXXXXX";
  ASSERT_NE(mkdtemp(dir_pattern), nullptr);
  const std::string dir = dir_pattern;
  const pid_t pid = fork();
  if (pid == 0) {
    if (std::freopen((dir + "/stderr").c_str(), "w", stderr) == nullptr) _exit(3);
    use_archive(c.tune_0_broken ? std::set<int>{0} : std::set<int>{});
    recording_bass.fail_init = c.fail_init;
    recording_bass.fail_load = c.fail_load;
    PostQuitMessage(0);
    const int status = run_interactive();
    std::ofstream out(dir + "/result");
    out << status << "\n" << summary() << "\n";
    const AudioCall& init = recording_bass.calls.at(0);
    out << init.device << " " << init.rate_hz << " " << init.flags << " "
        << (init.window == main_window && main_window != nullptr) << "\n";
    out << IsWindow(main_window) << " " << pixels_off(c.lit_row) << "\n";
    // Again: the class is registered now, so no window can be made.
    recording_bass.calls.clear();
    out << run_interactive() << "\n" << summary() << "\n";
    out.close();
    _exit(0);
  }
  int wait_status = 0;
  ASSERT_EQ(waitpid(pid, &wait_status, 0), pid);
  ASSERT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0);
  std::ifstream result(dir + "/result");
  std::string status, calls, init, window, second_status, second_calls;
  std::getline(result, status);
  std::getline(result, calls);
  std::getline(result, init);
  std::getline(result, window);
  std::getline(result, second_status);
  std::getline(result, second_calls);
  std::ifstream err_file(dir + "/stderr");
  const std::string err{std::istreambuf_iterator<char>(err_file), {}};
  std::remove((dir + "/result").c_str());
  std::remove((dir + "/stderr").c_str());
  rmdir(dir.c_str());

  EXPECT_EQ(status, "0");
  EXPECT_EQ(calls, c.calls);
  EXPECT_EQ(init, "-1 44100 32 1") << "device, rate, flags, the main window";
  EXPECT_EQ(window, "0 0") << "the window destroyed; the picture lit as expected";
  EXPECT_EQ(err, c.boxes);
  EXPECT_EQ(second_status, "-1");
  EXPECT_EQ(second_calls, "") << "no window, no audio call";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartUp,
    testing::Values(
        StartUpCase{"AllWell", false, false, false, "Init Stop Start Load:0 Play Stop Free", "", 0},
        StartUpCase{"NoAudioDevice", true, false, false, "Init Stop Start Load:0 Play Stop Free",
                    "[Oh my...] Unable to init BASS\n", 0},
        StartUpCase{"NoAudioDeviceAndNoMusic", true, true, false,
                    "Init Stop Start Load:0 Stop Free",
                    "[Oh my...] Unable to init BASS\n[Oh my...] Unable to play song\n", -1},
        StartUpCase{"TuneZeroBroken", false, false, true, "Init Stop Start Stop Free",
                    "[Oh my...] Unable to play song\n", -1}),
    [](const testing::TestParamInfo<StartUpCase>& param_info) { return param_info.param.name; });

}  // namespace
