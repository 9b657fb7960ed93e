// MessageBoxA off Windows.
//
// The caption and text always go to standard error, one "[caption] text" line (the text
// may hold line breaks of its own), so that a run without a display still says what the
// box said. A real box is shown through SDL only where a display can be reached (an X11
// or Wayland display named in the environment and no headless SDL video driver chosen);
// it is modal and returns when dismissed. Where no box can be shown, or SDL fails to show
// one, the call returns IDOK at once.
//
// Boxes have one OK button whatever the flags ask; the icon bits choose SDL's error,
// warning or information look. Owner windows are not supported (the program passes none).
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "winapi.h"

static bool display_available() {
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if (driver != nullptr && driver[0] != '\0' &&
      (strcasecmp(driver, "x11") != 0 && strcasecmp(driver, "wayland") != 0))
    return false;  // dummy, offscreen or an unknown driver: nothing to show a box on
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && x11[0] != '\0') || (wayland != nullptr && wayland[0] != '\0');
}

static Uint32 sdl_box_flags(UINT flags) {
  switch (flags & 0xF0) {
    case MB_ICONERROR: return SDL_MESSAGEBOX_ERROR;
    case MB_ICONWARNING: return SDL_MESSAGEBOX_WARNING;
    default: return SDL_MESSAGEBOX_INFORMATION;
  }
}

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT flags) {
  if (text == nullptr) text = "";
  if (caption == nullptr) caption = "Error";  // Windows' caption when none is given
  std::fprintf(stderr, "[%s] %s\n", caption, text);
  std::fflush(stderr);
  if (display_available()) SDL_ShowSimpleMessageBox(sdl_box_flags(flags), caption, text, nullptr);
  return IDOK;
}
