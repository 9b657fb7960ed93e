// Interactive mode: the skinned window, the audio library and the player loop.
//
// run_interactive brings the program up in a fixed order (images, window, skin, shown
// window, audio library, tune 0), runs the loop until a close request or Escape, and
// shuts the audio library and the window down again.
//
// Each pass of the loop takes at most one message, dispatches it (the window procedures
// run there, and a press of the left button runs the whole window move nested inside
// that dispatch), then reads the cursor: the hand cursor over any tune name or transport
// button, and, when the pass saw a press, the click acted on where the cursor is now that
// the move is over. A pass that found no message ends by waiting for input
// (MsgWaitForMultipleObjects with QS_ALLINPUT): any input ends the wait at once, so a
// click is acted on as soon as before, and a player left alone sleeps instead of spinning
// a core. The sound does not need the loop: the audio library renders on its own thread.
//
// A point hits a rectangle only strictly inside it: left < x < right and top < y < bottom.
// The highlight of a row covers left..right-1 and top..bottom-1, one column and one line
// more than the points that hit.
//
// Every play extracts the tune again: nothing is cached, so a click on the tune that is
// playing restarts it from freshly unpacked bytes. The audio library takes the tune's
// size with its bytes and copies what it needs, so the buffer goes back to the heap right
// after the load; the library keeps one music at a time.
#include <cstdlib>

#include "app.h"
#include "bass.h"
#include "main_window.h"
#include "mpris.h"
#include "player.h"
#include "resource_ids.h"
#include "skin.h"

// Every tune loops forever, with volume ramping; the mono and software bits have no effect
// in our audio library (always stereo, always mixed in software).
static const uint32_t MUSIC_LOAD_FLAGS =
    BASS_MUSIC_MONO | BASS_MUSIC_LOOP | BASS_MUSIC_SOFTWARE | BASS_MUSIC_RAMP;
static_assert(MUSIC_LOAD_FLAGS == 0x216);
// Loading from memory: the second argument is the tune's bytes, not a file name.
static const int MUSIC_FROM_MEMORY = 1;
// BASS_Init: the default output device (-1) at 44100 Hz, with flags 32, which our audio
// library does not look at.
static const int DEFAULT_DEVICE = -1;
static const uint32_t OUTPUT_RATE_HZ = 44100;
static const uint32_t INIT_FLAGS = 32;

// The composed picture is always the whole skin picture, SKIN_WIDTH x SKIN_HEIGHT
// (skin_layout.h), whatever size app_skin's bitmap has.
static const int PICTURE_WIDTH = SKIN_WIDTH;
static const int PICTURE_HEIGHT = SKIN_HEIGHT;

static const char WARNING_CAPTION[] = "Oh my...";

// The longest a pass that found no message waits for input before the loop looks again.
static const DWORD IDLE_WAIT_MS = 250;

// The rectangles are the painter's too (skin_layout.h), so the art and the hit areas agree.
const TransportButton transport_buttons[] = {
    {PREVIOUS_BUTTON, TRANSPORT_PREVIOUS}, {PLAY_BUTTON, TRANSPORT_PLAY},
    {PAUSE_BUTTON, TRANSPORT_PAUSE},       {STOP_BUTTON, TRANSPORT_STOP},
    {NEXT_BUTTON, TRANSPORT_NEXT},
};
const int transport_button_count = sizeof transport_buttons / sizeof transport_buttons[0];

static bool hits(int32_t left, int32_t top, int32_t right, int32_t bottom, POINT at) {
  return left < at.x && at.x < right && top < at.y && at.y < bottom;
}

static bool hits_row(int row, POINT at) {
  const TuneSlot& slot = tune_table[row];
  return hits(slot.left, slot.top, slot.right, slot.bottom, at);
}

static bool hits_button(const TransportButton& button, POINT at) {
  const SkinRect& area = button.area;
  return hits(area.left, area.top, area.right, area.bottom, at);
}

// The cursor in the main window's coordinates.
static POINT cursor_in_window() {
  POINT at = {0, 0};
  GetCursorPos(&at);
  ScreenToClient(main_window, &at);
  return at;
}

void load_skin_images() {
  HMODULE module = GetModuleHandleA(nullptr);
  player.highlight_image = LoadBitmapA(module, MAKEINTRESOURCEA(IDB_SKIN_HIGHLIGHT));
  player.highlight_surface = CreateCompatibleDC(nullptr);
  SelectObject(player.highlight_surface, player.highlight_image);
  player.base_image = LoadBitmapA(module, MAKEINTRESOURCEA(IDB_SKIN_BASE));
  player.base_surface = CreateCompatibleDC(nullptr);
  SelectObject(player.base_surface, player.base_image);
}

void compose_highlight(int left, int top, int right, int bottom) {
  HDC skin_surface = app_skin.surface();
  BitBlt(skin_surface, 0, 0, PICTURE_WIDTH, PICTURE_HEIGHT, player.base_surface, 0, 0, SRCCOPY);
  BitBlt(skin_surface, left, top, right - left, bottom - top, player.highlight_surface, left, top,
         SRCCOPY);
  InvalidateRect(main_window, nullptr, TRUE);
  ShowWindow(main_window, SW_SHOW);
}

void highlight_tune(int index) {
  const TuneSlot& slot = tune_table[index];
  compose_highlight(slot.left, slot.top, slot.right, slot.bottom);
}

int play_tune(int index) {
  // After a pause the output is only resumed: the paused music is replaced below.
  if (player.pause_flag == 0) BASS_Stop();
  BASS_Start();
  player.pause_flag = 0;
  player.stop_flag = 0;

  unsigned char* tune_data = nullptr;
  uint32_t tune_size = 0;
  if (!rar_extract(&tune_data, &tune_size, tune_table[index].path, tune_archive, nullptr)) return 0;
  // The library is told where the tune ends and copies it, so the buffer is not kept.
  const HMUSIC music = BASS_MusicLoad(MUSIC_FROM_MEMORY, tune_data, 0, tune_size, MUSIC_LOAD_FLAGS);
  std::free(tune_data);
  if (music == 0) return 0;
  if (!BASS_MusicPlay(music)) return 0;

  player.current_music = music;
  player.current_tune = index;
  highlight_tune(index);
  return 1;
}

void show_hand_over_active_areas(POINT at) {
  HCURSOR hand = LoadCursorA(nullptr, IDC_HAND);
  for (int row = 0; row < tune_count; ++row)
    if (hits_row(row, at)) SetCursor(hand);
  for (int i = 0; i < transport_button_count; ++i) {
    if (hits_button(transport_buttons[i], at)) {
      SetCursor(hand);
      break;
    }
  }
}

void act_on_click(POINT at) {
  // No two rows and no row and button share a point that hits, but every test is made
  // on its own, in this order.
  for (int row = 0; row < tune_count; ++row)
    if (hits_row(row, at)) play_tune(row);

  for (int i = 0; i < transport_button_count; ++i)
    if (hits_button(transport_buttons[i], at)) transport(transport_buttons[i].action);
}

void transport(TransportAction action) {
  switch (action) {
    case TRANSPORT_PREVIOUS:
      // From the first tune to the last; a successful play makes it current.
      if (player.current_tune > 0)
        play_tune(--player.current_tune);
      else
        play_tune(tune_count - 1);
      break;
    case TRANSPORT_PLAY: play_tune(player.current_tune); break;
    case TRANSPORT_PAUSE:
      // Pausing twice stays paused: the flag is set, never toggled.
      BASS_Pause();
      player.pause_flag = 1;
      break;
    case TRANSPORT_STOP:
      BASS_Stop();
      player.stop_flag = 1;
      break;
    case TRANSPORT_NEXT:
      // From the last tune to the first; a successful play makes it current.
      if (player.current_tune == tune_count - 1)
        play_tune(0);
      else
        play_tune(++player.current_tune);
      break;
  }
}

void act_on_key(UINT key) {
  switch (key) {
    case VK_LEFT:
    case VK_MEDIA_PREV_TRACK: transport(TRANSPORT_PREVIOUS); break;
    case VK_RIGHT:
    case VK_MEDIA_NEXT_TRACK: transport(TRANSPORT_NEXT); break;
    case VK_SPACE:
    case VK_PAUSE: transport(TRANSPORT_PAUSE); break;
    case VK_RETURN:
    case VK_PLAY: transport(TRANSPORT_PLAY); break;
    case 'S':
    case VK_MEDIA_STOP: transport(TRANSPORT_STOP); break;
    case VK_MEDIA_PLAY_PAUSE:
      // One key for both: the pause button while music plays, the play button otherwise.
      transport(player.pause_flag == 0 && player.stop_flag == 0 ? TRANSPORT_PAUSE : TRANSPORT_PLAY);
      break;
    default: break;
  }
}

const char* playback_status() {
  if (player.stop_flag != 0) return "Stopped";
  return player.pause_flag != 0 ? "Paused" : "Playing";
}

void player_loop() {
  MSG message;
  while (player.quit_flag == 0) {
    player.click_flag = 0;
    player.key_flag = 0;
    const BOOL took = PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
    if (took) {
      if (message.message == WM_QUIT) break;
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    show_hand_over_active_areas(cursor_in_window());
    // A press sets player.click_flag and the move it starts is over by now. A close that came
    // during that move has destroyed the window: there is nothing left to click in.
    if (player.click_flag != 0 && player.quit_flag == 0) act_on_click(cursor_in_window());
    if (player.key_flag != 0 && player.quit_flag == 0) act_on_key(player.key_flag);
    // The desktop's media controls: requests that came meanwhile, changes to announce.
    // (Where they exist, their connection wakes the wait below like input does.)
    mpris_pass();
    if (!took) MsgWaitForMultipleObjects(0, nullptr, FALSE, IDLE_WAIT_MS, QS_ALLINPUT);
  }
}

int run_interactive() {
  load_skin_images();
  if (!create_main_window(app_skin.width(), app_skin.height())) return -1;
  app_skin.attach(main_window);
  ShowWindow(main_window, SW_SHOW);
  if (!BASS_Init(DEFAULT_DEVICE, OUTPUT_RATE_HZ, INIT_FLAGS, main_window))
    MessageBoxA(nullptr, "Unable to init BASS", WARNING_CAPTION, MB_ICONWARNING);
  if (!play_tune(0)) MessageBoxA(nullptr, "Unable to play song", WARNING_CAPTION, MB_ICONWARNING);
  mpris_open();

  player_loop();

  mpris_close();
  BASS_Stop();
  BASS_Free();
  // After a close request the window is gone already and this call fails harmlessly.
  DestroyWindow(main_window);
  return 0;
}
