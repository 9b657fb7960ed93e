// A program of our own around the main window, for the end-to-end scenario: it creates
// the main window with app_skin's size, attaches the skin, shows the window and runs a
// message loop like the player's (one message a pass, a wait for input when a pass found
// none), without the player. It reports on standard
// output, one line each, flushed at once:
//   shown X Y          the window is shown, its top-left corner at X, Y
//   painted            the first paint has been presented
//   click X Y CX CY    a click ended (the move loop returned); X, Y: the window's corner;
//                      CX, CY: the pointer in window coordinates (GetCursorPos, then
//                      ScreenToClient, as the player finds the row that was clicked)
//   quit               the loop ended on quit_flag or WM_QUIT
// and exits with status 0 after destroying the window, 1 when it could not be created.
#include <cstdio>

#include "main_window.h"
#include "skin.h"

static void report_corner(const char* what) {
  RECT rect = {};
  GetWindowRect(main_window, &rect);
  std::printf("%s %d %d", what, static_cast<int>(rect.left), static_cast<int>(rect.top));
}

int main() {
  if (!create_main_window(app_skin.width(), app_skin.height())) return 1;
  app_skin.attach(main_window);
  ShowWindow(main_window, SW_SHOW);
  report_corner("shown");
  std::puts("");
  std::fflush(stdout);
  bool painted = false;
  MSG message;
  for (;;) {
    player.click_flag = 0;
    const BOOL took = PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
    if (took) {
      if (message.message == WM_QUIT) break;
      TranslateMessage(&message);
      DispatchMessageA(&message);
      if (message.message == WM_PAINT && !painted) {
        painted = true;
        std::puts("painted");
        std::fflush(stdout);
      }
    }
    if (player.quit_flag) break;
    if (player.click_flag) {
      POINT cursor = {};
      GetCursorPos(&cursor);
      ScreenToClient(main_window, &cursor);
      report_corner("click");
      std::printf(" %d %d\n", static_cast<int>(cursor.x), static_cast<int>(cursor.y));
      std::fflush(stdout);
    }
    if (!took) MsgWaitForMultipleObjects(0, nullptr, FALSE, 250, QS_ALLINPUT);
  }
  std::puts("quit");
  std::fflush(stdout);
  if (IsWindow(main_window)) DestroyWindow(main_window);
  return 0;
}
