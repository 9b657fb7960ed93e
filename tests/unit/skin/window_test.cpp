// The window services and the main window, headless (SDL's dummy video driver), through
// the Windows calls themselves. Input arrives as SDL events pushed at a window's SDL
// window, as a display server would deliver them; what was presented is read back from
// the SDL window's surface.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "main_window.h"
#include "probe_window.h"
#include "resource_ids.h"
#include "skin.h"
#include "winapi.h"
#include "winapi_testing.h"

namespace {

// Casts the testing hook's untyped pointer to the SDL window behind a window; push_button also
// allows it to be null, while the other helpers assume a live window.
SDL_Window* sdl_of(HWND window) {
  return static_cast<SDL_Window*>(winapi_testing_sdl_window(window));
}

// Pushes a left-button press or release onto SDL's queue, as a display server would deliver it.
// The coordinates are relative to the window, as SDL reports them. A window with no SDL window
// gets window ID 0, so the event is still queued but names no window.
void push_button(HWND window, bool down, int x, int y) {
  SDL_Event event = {};
  event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  event.button.windowID = sdl_of(window) != nullptr ? SDL_GetWindowID(sdl_of(window)) : 0;
  event.button.button = SDL_BUTTON_LEFT;
  event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  event.button.x = x;
  event.button.y = y;
  // This ASSERT ends only this helper, not the calling test. SDL_PushEvent returns 1 when the
  // event was queued.
  ASSERT_EQ(SDL_PushEvent(&event), 1);
}

// A motion event with only the window and position filled in; relative motion and button state
// stay zero.
void push_motion(HWND window, int x, int y) {
  SDL_Event event = {};
  event.type = SDL_MOUSEMOTION;
  event.motion.windowID = SDL_GetWindowID(sdl_of(window));
  event.motion.x = x;
  event.motion.y = y;
  ASSERT_EQ(SDL_PushEvent(&event), 1);
}

// Only a key-down with its keycode is pushed, with no scancode and no release, so the virtual-key
// mapping is tested on the keycode alone.
void push_key(HWND window, SDL_Keycode key) {
  SDL_Event event = {};
  event.type = SDL_KEYDOWN;
  event.key.windowID = SDL_GetWindowID(sdl_of(window));
  event.key.state = SDL_PRESSED;
  event.key.keysym.sym = key;
  ASSERT_EQ(SDL_PushEvent(&event), 1);
}

// The window manager's close request.
void push_close(HWND window) {
  // SDL's close request for this window, which the close tests expect to come out of PeekMessageA
  // as WM_CLOSE.
  SDL_Event event = {};
  event.type = SDL_WINDOWEVENT;
  event.window.windowID = SDL_GetWindowID(sdl_of(window));
  event.window.event = SDL_WINDOWEVENT_CLOSE;
  ASSERT_EQ(SDL_PushEvent(&event), 1);
}

// A presented pixel as 0x00BBGGRR, the layout GetPixel gives.
COLORREF presented_pixel(HWND window, int x, int y) {
  // Reads the surface SDL keeps for the window. x and y must lie inside the surface, since nothing
  // is checked. The pixel's BytesPerPixel bytes are copied into a zeroed Uint32 and decoded by
  // SDL_GetRGB, so a surface of any byte width is read the same way.
  SDL_Surface* surface = SDL_GetWindowSurface(sdl_of(window));
  const auto* row = static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch;
  Uint32 value = 0;
  std::memcpy(&value, row + x * surface->format->BytesPerPixel, surface->format->BytesPerPixel);
  Uint8 r, g, b;
  SDL_GetRGB(value, surface->format, &r, &g, &b);
  // Red goes in the low byte: r 0x12, g 0x34, b 0x56 give 0x00563412. Results therefore compare
  // directly with GetPixel and with 0xFFFFFF for white.
  return static_cast<COLORREF>(r | (g << 8) | (b << 16));
}

// Takes and dispatches every message now waiting (paints included) except WM_QUIT.
void dispatch_waiting() {
  // Peeking with PM_NOREMOVE first lets a WM_QUIT be seen and left queued for the test that looks
  // for it. The cap of 1000 ends the loop if dispatching keeps producing messages, as a paint
  // handler that invalidates again would.
  MSG message;
  for (int taken = 0; taken < 1000 && PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE); ++taken) {
    if (message.message == WM_QUIT) return;
    PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
    DispatchMessageA(&message);
  }
}

// Each test gets a new 300 x 400 main window on a 1024 x 768 screen, with both player flags
// cleared. create_main_window sets main_window and registers the class "disk", and TearDown
// unregisters it so the next SetUp can register it again.
class MainWindow : public testing::Test {
 protected:
  void SetUp() override {
    winapi_testing_set_screen_size(1024, 768);
    player.click_flag = 0;
    player.quit_flag = 0;
    main_window = nullptr;
    ASSERT_TRUE(create_main_window(300, 400));
    // Drops whatever creating the window left queued, so each test starts from an empty queue.
    discard_waiting();
  }
  void TearDown() override {
    // The close tests destroy the window themselves; IsWindow keeps TearDown from destroying it a
    // second time.
    if (IsWindow(main_window)) DestroyWindow(main_window);
    // The class outlives its window. Unregistering it is checked here, so that the next
    // create_main_window can register "disk" afresh.
    EXPECT_TRUE(UnregisterClassA("disk", GetModuleHandleA(nullptr)));
    // Puts back the 0 x 0 screen size, the value the placement test also ends on.
    winapi_testing_set_screen_size(0, 0);
    discard_waiting();
  }
};

TEST_F(MainWindow, HasTheClassAndWindowSettings) {
  RECT rect = {};
  ASSERT_TRUE(GetWindowRect(main_window, &rect));
  EXPECT_EQ(rect.right - rect.left, 300);
  EXPECT_EQ(rect.bottom - rect.top, 400);
  const Uint32 flags = SDL_GetWindowFlags(sdl_of(main_window));
  EXPECT_NE(flags & SDL_WINDOW_HIDDEN, 0u) << "WS_POPUP alone: hidden until shown";
  EXPECT_NE(flags & SDL_WINDOW_BORDERLESS, 0u);
  EXPECT_STREQ(SDL_GetWindowTitle(sdl_of(main_window)), "Quillbox");
  // Until a skin attaches, the window procedure is the class procedure itself.
  EXPECT_EQ(GetWindowLongPtrA(main_window, GWLP_WNDPROC),
            reinterpret_cast<LONG_PTR>(&main_window_proc));

  // The class "disk" exists: registering it again fails, and so does a second window.
  WNDCLASSA again = {};
  again.lpfnWndProc = DefWindowProcA;
  again.lpszClassName = "disk";
  // RegisterClassA returns 0 for a name that is already registered.
  EXPECT_EQ(RegisterClassA(&again), 0);
  EXPECT_FALSE(create_main_window(300, 400));

  // Class cursor: the arrow, set back when the pointer is over the client area.
  const HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  const HCURSOR hand = LoadCursorA(nullptr, IDC_HAND);
  ASSERT_NE(arrow, nullptr);
  ASSERT_NE(hand, nullptr);
  // SetCursor returns the cursor it replaces. Setting the hand after WM_SETCURSOR therefore shows
  // what the handler installed. HTCLIENT in the low word of lParam is the case in which the class
  // cursor is applied, and TRUE means the message was handled.
  SetCursor(hand);
  EXPECT_EQ(SendMessageA(main_window, WM_SETCURSOR, reinterpret_cast<WPARAM>(main_window),
                         MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)),
            TRUE);
  EXPECT_EQ(SetCursor(hand), arrow);

  // Background: the black stock brush erases; CS_OWNDC: the same surface every paint.
  PAINTSTRUCT paint;
  // The first paint copies the skin in by hand, so the pixel at 150, 40 is not black. The DC stays
  // readable after EndPaint because the class owns its DC.
  HDC first = BeginPaint(main_window, &paint);
  BitBlt(first, 0, 0, 300, 400, app_skin.surface(), 0, 0, SRCCOPY);
  EndPaint(main_window, &paint);
  ASSERT_NE(GetPixel(first, 150, 40), 0u) << "the skin is not black there";
  InvalidateRect(main_window, nullptr, TRUE);
  // After InvalidateRect with erase TRUE, BeginPaint erases with the black class brush, so fErase
  // comes back FALSE and that pixel reads 0.
  HDC second = BeginPaint(main_window, &paint);
  EXPECT_EQ(second, first);
  EXPECT_FALSE(paint.fErase) << "the class brush erased the background";
  EXPECT_EQ(GetPixel(second, 150, 40), 0u);
  EndPaint(main_window, &paint);

  // Client coordinates are screen coordinates less the window's corner.
  POINT point = {rect.left + 38, rect.top + 116};
  // GetWindowRect gave the screen corner, so a point 38, 116 beyond it converts back to the client
  // point 38, 116.
  ASSERT_TRUE(ScreenToClient(main_window, &point));
  EXPECT_EQ(point.x, 38);
  EXPECT_EQ(point.y, 116);
}

// Each case creates its own window and unregisters "disk" afterwards, because this test has no
// fixture to do it. The corner is (screen − window) / 2 on each axis: (1024 − 300) / 2 = 362 and
// (768 − 400) / 2 = 184. A narrower screen goes negative: (200 − 300) / 2 = −50. A 299-wide screen
// gives 0, since −1 / 2 truncates to 0.
TEST(MainWindowPlacement, IsCentredOnTheScreen) {
  struct Case {
    const char* name;
    int screen_width, screen_height;
    LONG x, y;
  };
  // In the last case, a width of 0x10400 places the window as 1024 does, so only the low 16 bits
  // of the width count.
  const Case cases[] = {
      {"1024 x 768", 1024, 768, 362, 184},
      {"one pixel narrower than the window", 299, 768, 0, 184},
      {"narrower still: left of the screen", 200, 768, -50, 184},
      {"lower than the window", 1024, 300, 362, -50},
      {"width taken as 16 bits", 0x10000 + 1024, 768, 362, 184},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the screen size that create_main_window centres the window on.
    winapi_testing_set_screen_size(c.screen_width, c.screen_height);
    main_window = nullptr;
    ASSERT_TRUE(create_main_window(300, 400));
    RECT rect = {};
    GetWindowRect(main_window, &rect);
    EXPECT_EQ(rect.left, c.x);
    EXPECT_EQ(rect.top, c.y);
    DestroyWindow(main_window);
    // Frees the class name so the next case's create_main_window can register "disk" again.
    UnregisterClassA("disk", nullptr);
  }
  // Does the reset that the fixture's TearDown does for its own tests, since this test does not
  // use the fixture.
  winapi_testing_set_screen_size(0, 0);
  discard_waiting();
}

// Who saw which message, in order: 'F' a procedure put in front of the skin's, 'R' one
// put between the skin's and the class procedure.
std::vector<std::pair<char, UINT>> seen;
// Set from SetWindowLongPtrA's return value, and called on for every message the front recorder
// sees.
WNDPROC behind_front = nullptr;  // what the front recorder replaced
// Set to main_window_proc when the rear recorder is installed beneath the skin.
WNDPROC behind_rear = nullptr;   // what the rear recorder replaced

// Erase and cursor messages are kept out of seen; the expected lists below contain neither.
bool recorded(UINT message) { return message != WM_ERASEBKGND && message != WM_SETCURSOR; }
// Logs the message, then passes it on unchanged through CallWindowProcA, so the chain's behaviour
// and result are the same as without it.
LRESULT CALLBACK front_recorder(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (recorded(message)) seen.emplace_back('F', message);
  return CallWindowProcA(behind_front, window, message, wparam, lparam);
}
// Like front_recorder, but it hands each message on to the class procedure it replaced.
LRESULT CALLBACK rear_recorder(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (recorded(message)) seen.emplace_back('R', message);
  return CallWindowProcA(behind_rear, window, message, wparam, lparam);
}

TEST_F(MainWindow, SkinProcedureRunsBeforeTheClassProcedureForEveryMessage) {
  // Installing this before the skin attaches puts it between the skin and the class procedure,
  // because attach subclasses whatever procedure is current at that moment.
  behind_rear = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(main_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&rear_recorder)));
  ASSERT_EQ(behind_rear, &main_window_proc);
  Skin skin(IDR_SKIN_REGION, IDB_SKIN_BASE);
  // attach makes skin_window_proc the window procedure and stores the Skin under the property
  // "skin". The procedure it calls next is rear_recorder, as the check after detach shows.
  ASSERT_TRUE(skin.attach(main_window));
  EXPECT_EQ(GetWindowLongPtrA(main_window, GWLP_WNDPROC),
            reinterpret_cast<LONG_PTR>(&skin_window_proc));
  EXPECT_EQ(GetPropA(main_window, "skin"), &skin);
  // Installed after attach, so it sits in front of skin_window_proc.
  behind_front = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(main_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&front_recorder)));
  ASSERT_EQ(behind_front, &skin_window_proc);

  using Seen = std::vector<std::pair<char, UINT>>;
  const struct {
    UINT message;
    WPARAM wparam;
    Seen expected;
  } cases[] = {
      {WM_KEYDOWN, 'A', {{'F', WM_KEYDOWN}, {'R', WM_KEYDOWN}}},
      {WM_MOUSEMOVE, 0, {{'F', WM_MOUSEMOVE}, {'R', WM_MOUSEMOVE}}},
      {WM_USER + 7, 0, {{'F', WM_USER + 7}, {'R', WM_USER + 7}}},
      {WM_PAINT, 0, {{'F', WM_PAINT}, {'R', WM_PAINT}}},
      // The skin sends itself the caption press first (through the whole chain), and
      // only after the move does the class procedure see the button press itself.
      {WM_LBUTTONDOWN,
       MK_LBUTTON,
       {{'F', WM_LBUTTONDOWN},
        {'F', WM_NCLBUTTONDOWN},
        {'R', WM_NCLBUTTONDOWN},
        {'R', WM_LBUTTONDOWN}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    seen.clear();
    player.click_flag = 0;
    // lParam 0 puts every pointer message at client point 0, 0.
    SendMessageA(main_window, c.message, c.wparam, 0);
    EXPECT_EQ(seen, c.expected);
    // Only the left press sets click_flag; every other case must leave it 0.
    EXPECT_EQ(player.click_flag, c.message == WM_LBUTTONDOWN ? 1 : 0);
  }

  // Detaching (with the front recorder taken off first) puts back what attach replaced.
  SetWindowLongPtrA(main_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(behind_front));
  // detach succeeds, restores rear_recorder as the window procedure and removes the "skin"
  // property.
  EXPECT_TRUE(skin.detach());
  EXPECT_EQ(GetWindowLongPtrA(main_window, GWLP_WNDPROC),
            reinterpret_cast<LONG_PTR>(&rear_recorder));
  EXPECT_EQ(GetPropA(main_window, "skin"), nullptr);
}

// In front of the skin during a move: counts paints and, at paint number `act_at`, does
// `act` (push the release, or a close request); until then it keeps the window invalid
// so that the move loop keeps painting.
int paints_in_move = 0;
int act_at = 0;
std::function<void(HWND)> act;
// Calls skin_window_proc directly rather than what it replaced, so it is installed only over a
// skin-attached window. Each paint other than number act_at re-invalidates, so the move loop
// always finds another paint due. With act_at 3, paints 1 and 2 re-invalidate and paint 3 pushes
// the release. The IsWindow check means a paint arriving after the window is destroyed is neither
// counted nor acted on.
LRESULT CALLBACK move_driver(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  const LRESULT result = CallWindowProcA(&skin_window_proc, window, message, wparam, lparam);
  if (message == WM_PAINT && IsWindow(window)) {
    if (++paints_in_move == act_at)
      act(window);
    else
      InvalidateRect(window, nullptr, FALSE);
  }
  return result;
}

TEST_F(MainWindow, LeftPressIsAClickThatMovesTheWindowUntilTheRelease) {
  Skin skin(IDR_SKIN_REGION, IDB_SKIN_BASE);
  ASSERT_TRUE(skin.attach(main_window));
  ShowWindow(main_window, SW_SHOW);
  dispatch_waiting();
  // Installed only after the first paint has been dispatched, so that paint neither counts nor
  // re-invalidates.
  SetWindowLongPtrA(main_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&move_driver));

  // The SDL press comes back as WM_LBUTTONDOWN for this window, with MK_LBUTTON in wParam and 150,
  // 200 packed into lParam.
  push_button(main_window, true, 150, 200);
  MSG message;
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.hwnd, main_window);
  EXPECT_EQ(message.message, static_cast<UINT>(WM_LBUTTONDOWN));
  EXPECT_EQ(message.wParam & MK_LBUTTON, static_cast<WPARAM>(MK_LBUTTON));
  EXPECT_EQ(GET_X_LPARAM(message.lParam), 150);
  EXPECT_EQ(GET_Y_LPARAM(message.lParam), 200);

  paints_in_move = 0;
  act_at = 3;
  act = [](HWND window) { push_button(window, false, 150, 200); };
  // Making a paint due before the dispatch starts the count as soon as the move loop begins.
  InvalidateRect(main_window, nullptr, FALSE);
  // Runs the skin's press handling, which stays in its move loop until the pushed release arrives.
  DispatchMessageA(&message);
  EXPECT_EQ(player.click_flag, 1);
  EXPECT_EQ(paints_in_move, 3) << "the loop painted until the release, and ended on it";
  // WM_MOUSEMOVE to WM_MBUTTONUP covers the left-button messages, so an empty range means the loop
  // took the release.
  EXPECT_FALSE(PeekMessageA(&message, nullptr, WM_MOUSEMOVE, WM_MBUTTONUP, PM_REMOVE))
      << "the move took the release";
  EXPECT_EQ(player.quit_flag, 0);
  EXPECT_TRUE(IsWindow(main_window));
}

TEST_F(MainWindow, QuickClicksQueuedTogetherAreEachAClick) {
  // Two clicks that arrive while the program is busy: each press runs a move of its own
  // that ends at its own release, and the second press is still there after the first.
  Skin skin(IDR_SKIN_REGION, IDB_SKIN_BASE);
  ASSERT_TRUE(skin.attach(main_window));
  // Both clicks are queued before either is dispatched, like input that arrives while the program
  // is busy.
  for (int i = 0; i < 2; ++i) {
    push_button(main_window, true, 40 + i, 50);
    push_button(main_window, false, 40 + i, 50);
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    MSG message;
    // The filter takes only the next press and leaves its release for the move loop; x values of
    // 40 and 41 tell the two presses apart and check their order.
    ASSERT_TRUE(PeekMessageA(&message, nullptr, WM_LBUTTONDOWN, WM_LBUTTONDOWN, PM_REMOVE));
    EXPECT_EQ(GET_X_LPARAM(message.lParam), 40 + i);
    player.click_flag = 0;
    DispatchMessageA(&message);
    EXPECT_EQ(player.click_flag, 1);
  }
  MSG message;
  EXPECT_FALSE(PeekMessageA(&message, nullptr, WM_MOUSEMOVE, WM_MBUTTONUP, PM_REMOVE))
      << "each move took its own release";
}

TEST_F(MainWindow, CloseDuringAMoveEndsTheMoveAndTheProgram) {
  Skin skin(IDR_SKIN_REGION, IDB_SKIN_BASE);
  ASSERT_TRUE(skin.attach(main_window));
  ShowWindow(main_window, SW_SHOW);
  dispatch_waiting();
  SetWindowLongPtrA(main_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&move_driver));
  // Kept in a local so the checks after the dispatch name the handle that was destroyed.
  const HWND window = main_window;
  push_button(window, true, 10, 10);
  MSG message;
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  paints_in_move = 0;
  // The second paint of the move pushes the close request, which the move loop then handles.
  act_at = 2;
  act = [](HWND target) { push_close(target); };
  InvalidateRect(window, nullptr, FALSE);
  DispatchMessageA(&message);  // returns without a release: the window is gone
  EXPECT_EQ(paints_in_move, 2);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(player.click_flag, 1);
  // quit_flag comes from the window's destruction, not from a release.
  EXPECT_EQ(player.quit_flag, 1);
  // sdl_of may give null for the destroyed window, which push_button turns into window ID 0.
  // discard_waiting then drops the event so later tests do not see it.
  push_button(window, false, 10, 10);  // the button comes up after all
  discard_waiting();
}

TEST_F(MainWindow, CloseRequestDestroysTheWindowAndSetsQuitFlag) {
  // With click_flag set, WM_CLOSE itself leaves quit_flag alone; the destruction sets it.
  for (int click : {0, 1}) {
    SCOPED_TRACE(click);
    // The first iteration's close destroys the window, so the second one unregisters "disk" and
    // creates a new window first.
    if (!IsWindow(main_window)) {
      UnregisterClassA("disk", nullptr);
      ASSERT_TRUE(create_main_window(300, 400));
    }
    Skin skin(IDR_SKIN_REGION, IDB_SKIN_BASE);
    ASSERT_TRUE(skin.attach(main_window));
    player.quit_flag = 0;
    player.click_flag = click;
    push_close(main_window);
    MSG message;
    // The SDL close event arrives as WM_CLOSE.
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_CLOSE));
    DispatchMessageA(&message);
    EXPECT_FALSE(IsWindow(main_window));
    EXPECT_EQ(player.quit_flag, 1);
  }
}

// F2 maps to VK_F1 + 1, so function keys map in sequence; Caps Lock produces no message at all.
TEST_F(MainWindow, KeysArriveAsVirtualKeysAndEscapePostsQuit) {
  Skin skin(IDR_SKIN_REGION, IDB_SKIN_BASE);
  ASSERT_TRUE(skin.attach(main_window));
  const struct {
    SDL_Keycode key;
    UINT vk;  // 0: no message
  } cases[] = {
      {SDLK_ESCAPE, VK_ESCAPE}, {SDLK_a, 'A'},        {SDLK_7, '7'},
      {SDLK_F2, VK_F1 + 1},     {SDLK_LEFT, VK_LEFT}, {SDLK_RETURN, VK_RETURN},
      {SDLK_SPACE, VK_SPACE},   {SDLK_CAPSLOCK, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(SDL_GetKeyName(c.key));
    push_key(main_window, c.key);
    MSG message;
    // WM_CHAR lies above WM_KEYUP, so a character queued by TranslateMessage in an earlier case is
    // not taken by this peek.
    const BOOL got = PeekMessageA(&message, nullptr, WM_KEYDOWN, WM_KEYUP, PM_REMOVE);
    if (c.vk == 0) {
      EXPECT_FALSE(got);
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(message.message, static_cast<UINT>(WM_KEYDOWN));
    EXPECT_EQ(message.wParam, c.vk);
    // The low word of lParam carries the repeat count, which is 1 for a single key-down.
    EXPECT_EQ(message.lParam & 0xFFFF, 1) << "repeat count";
    TranslateMessage(&message);
    DispatchMessageA(&message);
    // Only Escape makes the procedures post WM_QUIT, and they post it with exit code 0.
    const bool quit = PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    EXPECT_EQ(quit, c.vk == VK_ESCAPE);
    if (quit) {
      EXPECT_EQ(message.wParam, 0u);
    }
    EXPECT_TRUE(IsWindow(main_window));
    // Escape ends the program through WM_QUIT and leaves the window alive, so the destruction path
    // never sets quit_flag.
    EXPECT_EQ(player.quit_flag, 0);
  }
}

TEST_F(MainWindow, PaintPresentsTheSkinsSurfaceWhole) {
  // The highlighted image, so that what is presented is the skin's paint and not the
  // class procedure's (which paints app_skin, the base image).
  Skin skin(IDR_SKIN_REGION, IDB_SKIN_HIGHLIGHT);
  ASSERT_TRUE(skin.attach(main_window));
  ShowWindow(main_window, SW_SHOW);
  dispatch_waiting();
  // A second paint of one small part only still leaves the whole image presented.
  const RECT part = {10, 10, 20, 20};
  // Only 10,10 to 20,20 is invalid, yet all 300 × 400 presented pixels must match the skin's
  // surface. This checks that the skin presents the whole surface, not just the update rectangle.
  InvalidateRect(main_window, &part, TRUE);
  dispatch_waiting();
  int differing = 0;
  // Differences are counted rather than asserted pixel by pixel, which keeps a failure to one line
  // of output.
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 300; ++x)
      differing += presented_pixel(main_window, x, y) != GetPixel(skin.surface(), x, y);
  EXPECT_EQ(differing, 0);
}

TEST(WindowRegion, ClipsPaintingAndPointerMessages) {
  // A 100 x 80 window painted white all over, with a region of two rectangles.
  probe_proc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
    if (message != WM_PAINT) return DefWindowProcA(window, message, wparam, lparam);
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    const RECT whole = {0, 0, 100, 80};
    FillRect(dc, &whole, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    EndPaint(window, &paint);
    return 0;
  };
  HWND window = create_probe(20, 30, 100, 80);
  ASSERT_NE(window, nullptr);
  struct {
    RGNDATAHEADER header;
    RECT rects[2];
  } data = {{sizeof(RGNDATAHEADER), RDH_RECTANGLES, 2, sizeof(RECT) * 2, {0, 0, 100, 40}},
            {{10, 10, 50, 40}, {60, 0, 100, 20}}};
  HRGN region = ExtCreateRegion(nullptr, sizeof data, reinterpret_cast<const RGNDATA*>(&data));
  ASSERT_NE(region, nullptr);
  // Counted while the region is still alive, so that freeing it shows as exactly one fewer object.
  const int live_before = winapi_testing_live_gdi_objects();
  // SetWindowRgn returns 1, and from here on the window holds the region.
  ASSERT_EQ(SetWindowRgn(window, region, TRUE), 1);
  ShowWindow(window, SW_SHOW);
  dispatch_waiting();

  const struct {
    int x, y;
    bool inside;
  } points[] = {{10, 10, true}, {49, 39, true},  {50, 39, false}, {9, 10, false}, {60, 0, true},
                {99, 19, true}, {99, 20, false}, {55, 5, false},  {0, 79, false}, {30, 25, true}};
  for (const auto& p : points) {
    SCOPED_TRACE(testing::Message() << p.x << ", " << p.y);
    EXPECT_EQ(presented_pixel(window, p.x, p.y), p.inside ? 0xFFFFFFu : 0u);
    push_button(window, true, p.x, p.y);
    push_button(window, false, p.x, p.y);
    MSG message;
    // A press outside the region produces no WM_LBUTTONDOWN; inside, lParam carries the client
    // point unchanged.
    const BOOL got = PeekMessageA(&message, window, WM_LBUTTONDOWN, WM_LBUTTONDOWN, PM_REMOVE);
    EXPECT_EQ(got != FALSE, p.inside);
    if (got) {
      EXPECT_EQ(message.lParam, MAKELPARAM(p.x, p.y));
    }
    // Drops the release and anything else the press left queued, so each point starts clean.
    discard_waiting();
  }

  // The window owns the region: replacing it frees it, and so does the destruction.
  EXPECT_EQ(SetWindowRgn(window, nullptr, TRUE), 1);
  EXPECT_EQ(winapi_testing_live_gdi_objects(), live_before - 1);
  EXPECT_FALSE(DeleteObject(region)) << "already freed by the window";
  DestroyWindow(window);
  // Puts back the default procedure, since probe_proc is shared with the later tests.
  probe_proc = DefWindowProcA;
}

TEST(Messages, QueueOrderIsPostedThenQuitThenPaint) {
  HWND window = create_probe(0, 0, 40, 40);
  ASSERT_NE(window, nullptr);
  ShowWindow(window, SW_SHOW);  // invalid now: a paint is due
  ASSERT_TRUE(PostMessageA(window, WM_USER, 1, 2));
  // Posted after WM_USER, and taken after it too, while the paint that was due before both comes
  // last.
  PostQuitMessage(7);
  MSG message;
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, static_cast<UINT>(WM_USER));
  EXPECT_EQ(message.hwnd, window);
  EXPECT_EQ(message.wParam, 1u);
  EXPECT_EQ(message.lParam, 2);
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(message.hwnd, nullptr);
  EXPECT_EQ(message.wParam, 7u);
  // The paint stays until the window is validated; WM_QUIT came once.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_PAINT));
  }
  DispatchMessageA(&message);  // the default procedure validates
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(window);
}

// MsgWaitForMultipleObjects ends at once when PeekMessageA has something to give, and on
// input from the display; with nothing, it sleeps out its time. Each case starts from an
// empty queue and a valid, shown window.
TEST(Messages, WaitForInputEndsOnWhatPeekWouldTakeAndOnInput) {
  HWND window = create_probe(0, 0, 40, 40);
  ASSERT_NE(window, nullptr);
  ShowWindow(window, SW_SHOW);
  const struct {
    const char* what;
    std::function<void()> arrange;
    DWORD handle_count;
    DWORD wake_mask;
    DWORD expected;
    UINT then_taken;  // the message PeekMessageA takes next (WM_NULL: none)
  } cases[] = {
      {"nothing", [] {}, 0, QS_ALLINPUT, WAIT_TIMEOUT, WM_NULL},
      {"a posted message", [&] { PostMessageA(window, WM_USER, 0, 0); }, 0, QS_ALLINPUT,
       WAIT_OBJECT_0, WM_USER},
      {"the quit message", [] { PostQuitMessage(0); }, 0, QS_ALLINPUT, WAIT_OBJECT_0, WM_QUIT},
      {"an invalid window", [&] { InvalidateRect(window, nullptr, TRUE); }, 0, QS_ALLINPUT,
       WAIT_OBJECT_0, WM_PAINT},
      {"a press from the display", [&] { push_button(window, true, 5, 6); }, 0, QS_ALLINPUT,
       WAIT_OBJECT_0, WM_LBUTTONDOWN},
      {"a key from the display", [&] { push_key(window, SDLK_SPACE); }, 0, QS_ALLINPUT,
       WAIT_OBJECT_0, WM_KEYDOWN},
      {"a handle to wait on", [] {}, 1, QS_ALLINPUT, WAIT_FAILED, WM_NULL},
      {"no input in the mask", [] {}, 0, 0, WAIT_FAILED, WM_NULL},
  };
  // For each case, the queue is emptied, the case arranged, and the wait limited to 20 ms. No
  // input gives WAIT_TIMEOUT after that time. A handle count of 1 or an empty wake mask gives
  // WAIT_FAILED.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    discard_waiting();
    c.arrange();
    EXPECT_EQ(MsgWaitForMultipleObjects(c.handle_count, nullptr, FALSE, 20, c.wake_mask),
              c.expected);
    MSG message = {};
    const BOOL taken = PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
    EXPECT_EQ(taken ? message.message : static_cast<UINT>(WM_NULL), c.then_taken);
  }
  discard_waiting();

  // Input that comes while the call sleeps ends the wait (the limit is far beyond it).
  std::thread display([&] {
    SDL_Delay(50);
    push_button(window, false, 5, 6);
  });
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 20000, QS_ALLINPUT), WAIT_OBJECT_0);
  display.join();
  MSG message = {};
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  // The wait leaves the release queued, for PeekMessageA to take as WM_LBUTTONUP.
  EXPECT_EQ(message.message, static_cast<UINT>(WM_LBUTTONUP));
  DestroyWindow(window);
}

TEST(Messages, PointerMotionBringsBackTheClassCursor) {
  WNDCLASSA hand_class = {};
  hand_class.lpfnWndProc = DefWindowProcA;
  hand_class.lpszClassName = "hand class";
  hand_class.hCursor = LoadCursorA(nullptr, IDC_HAND);
  ASSERT_NE(RegisterClassA(&hand_class), 0);
  // "Hand Class" differs only in case from the name registered above.
  HWND window = CreateWindowExA(0, "Hand Class", "", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr,
                                nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr) << "class names are compared without regard to case";
  discard_waiting();
  const HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), arrow) << "one shared cursor";
  // The arrow is current before the motion. The cursor that SetCursor returns afterwards shows
  // that the motion put the class's hand cursor in place.
  SetCursor(arrow);
  push_motion(window, 20, 30);
  MSG message;
  ASSERT_TRUE(PeekMessageA(&message, nullptr, WM_MOUSEMOVE, WM_MOUSEMOVE, PM_REMOVE));
  EXPECT_EQ(message.lParam, MAKELPARAM(20, 30));
  EXPECT_EQ(SetCursor(arrow), hand_class.hCursor);
  DestroyWindow(window);
  UnregisterClassA("hand class", nullptr);
}

TEST(Windows, CallsOnADestroyedWindowFailTheWindowsWay) {
  HWND window = create_probe(0, 0, 10, 10);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(DestroyWindow(window));
  POINT point = {0, 0};
  RECT rect;
  PAINTSTRUCT paint;
  // Each lambda returns true when the call failed the way Windows reports it: FALSE, 0 or null.
  const std::pair<const char*, std::function<bool()>> calls[] = {
      {"IsWindow", [&] { return !IsWindow(window); }},
      {"DestroyWindow", [&] { return !DestroyWindow(window); }},
      {"ShowWindow", [&] { return !ShowWindow(window, SW_SHOW); }},
      {"SetWindowLongPtrA",
       [&] {
         // SetWindowLongPtrA returns 0, not the old procedure, when the window is gone.
         return SetWindowLongPtrA(window, GWLP_WNDPROC,
                                  reinterpret_cast<LONG_PTR>(&DefWindowProcA)) == 0;
       }},
      {"SetPropA", [&] { return !SetPropA(window, "skin", &point); }},
      {"GetPropA", [&] { return GetPropA(window, "skin") == nullptr; }},
      {"SetWindowRgn", [&] { return SetWindowRgn(window, nullptr, TRUE) == 0; }},
      {"InvalidateRect", [&] { return !InvalidateRect(window, nullptr, TRUE); }},
      {"BeginPaint", [&] { return BeginPaint(window, &paint) == nullptr; }},
      {"SendMessageA", [&] { return SendMessageA(window, WM_NCCREATE, 0, 0) == 0; }},
      {"PostMessageA", [&] { return !PostMessageA(window, WM_USER, 0, 0); }},
      {"ScreenToClient", [&] { return !ScreenToClient(window, &point); }},
      {"GetWindowRect", [&] { return !GetWindowRect(window, &rect); }},
  };
  for (const auto& [name, failed] : calls) EXPECT_TRUE(failed()) << name;
}

TEST(Windows, RegisterClassRefusesBadData) {
  const auto valid = [] {
    WNDCLASSA c = {};
    c.lpfnWndProc = DefWindowProcA;
    c.lpszClassName = "fresh";
    return c;
  };
  // Each case spoils one field of an otherwise valid class. "EXISTING" differs only in case from
  // the class registered below, so it counts as a duplicate.
  const std::pair<const char*, std::function<void(WNDCLASSA&)>> cases[] = {
      {"no procedure", [](WNDCLASSA& c) { c.lpfnWndProc = nullptr; }},
      {"no name", [](WNDCLASSA& c) { c.lpszClassName = nullptr; }},
      {"empty name", [](WNDCLASSA& c) { c.lpszClassName = ""; }},
      {"extra window bytes", [](WNDCLASSA& c) { c.cbWndExtra = 8; }},
      {"name of an existing class", [](WNDCLASSA& c) { c.lpszClassName = "EXISTING"; }},
  };
  WNDCLASSA existing = valid();
  existing.lpszClassName = "existing";
  // Must be registered before the cases run, so that the duplicate case has something to collide
  // with.
  ASSERT_NE(RegisterClassA(&existing), 0);
  for (const auto& [name, spoil] : cases) {
    WNDCLASSA c = valid();
    spoil(c);
    EXPECT_EQ(RegisterClassA(&c), 0) << name;
  }
  WNDCLASSA c = valid();
  // Succeeds after all the refusals, which shows that no failed attempt registered "fresh".
  EXPECT_NE(RegisterClassA(&c), 0) << "the valid class itself registers";
  UnregisterClassA("fresh", nullptr);
  UnregisterClassA("existing", nullptr);
}

TEST(Windows, PropertiesAreNamedWithoutRegardToCase) {
  HWND window = create_probe(0, 0, 10, 10);
  int a = 0, b = 0;
  EXPECT_TRUE(SetPropA(window, "skin", &a));
  EXPECT_EQ(GetPropA(window, "SKIN"), &a);
  EXPECT_TRUE(SetPropA(window, "Skin", &b));  // replaces
  EXPECT_EQ(GetPropA(window, "skin"), &b);
  EXPECT_EQ(GetPropA(window, "other"), nullptr);
  // RemovePropA returns the value it removed; a second removal finds nothing and returns null.
  EXPECT_EQ(RemovePropA(window, "skin"), &b);
  EXPECT_EQ(GetPropA(window, "skin"), nullptr);
  EXPECT_EQ(RemovePropA(window, "skin"), nullptr);
  DestroyWindow(window);
}

}  // namespace
