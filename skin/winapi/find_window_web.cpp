// Other programs' windows in a page: there are none. Each page is its own copy of the disk
// (a second tab plays a second disk, as a browser expects), so FindWindowA finds nothing
// and SetForegroundWindow only raises a window of this layer's own.
#include "window_internal.h"
#include "winapi.h"

HWND FindWindowA(LPCSTR, LPCSTR) { return nullptr; }

BOOL SetForegroundWindow(HWND window) {
  Window* own = window_get(window);
  if (own == nullptr || own->sdl == nullptr) return FALSE;
  SDL_RaiseWindow(own->sdl);
  return TRUE;
}
