// Cursor services off Windows: the system cursors, the current cursor and the pointer's
// position.
//
// LoadCursorA(NULL, IDC_...) gives one of the shared system cursors, each made once with
// SDL_CreateSystemCursor and never freed, as Windows' shared cursors are never destroyed.
// Where SDL has no such cursor (headless drivers) the handle is still good and setting it
// changes nothing on screen. SDL has one cursor for all windows; the class cursor of a
// window comes back because the queue sends WM_SETCURSOR on pointer motion and entry, and
// the default procedure answers it with SetCursor of the class cursor. SetCursor(NULL)
// hides the pointer.
//
// GetCursorPos reads SDL_GetGlobalMouseState (screen coordinates); ScreenToClient
// subtracts the window's position, which for a borderless popup is its client origin.
// SetCursorPos warps the pointer.
//
// Limits: system cursors only (no cursor resources), no cursor clipping or capture.
#include <SDL.h>

#include "window_internal.h"

struct SystemCursor {
  WORD id;                 // IDC_ value
  SDL_SystemCursor shape;  // SDL's counterpart
  SDL_Cursor* cursor;      // made on first use; may stay null
  bool tried;              // SDL_CreateSystemCursor was called
};

static struct {
  SystemCursor cursors[7] = {
      {32512, SDL_SYSTEM_CURSOR_ARROW, nullptr, false},      // IDC_ARROW
      {32513, SDL_SYSTEM_CURSOR_IBEAM, nullptr, false},      // IDC_IBEAM
      {32514, SDL_SYSTEM_CURSOR_WAIT, nullptr, false},       // IDC_WAIT
      {32515, SDL_SYSTEM_CURSOR_CROSSHAIR, nullptr, false},  // IDC_CROSS
      {32646, SDL_SYSTEM_CURSOR_SIZEALL, nullptr, false},    // IDC_SIZEALL
      {32648, SDL_SYSTEM_CURSOR_NO, nullptr, false},         // IDC_NO
      {32649, SDL_SYSTEM_CURSOR_HAND, nullptr, false},       // IDC_HAND
  };
  HCURSOR current;  // what SetCursor last set
  bool applied;     // current is what SDL shows
} cursor_state;

static SystemCursor* system_cursor(HCURSOR cursor) {
  for (SystemCursor& entry : cursor_state.cursors)
    if (reinterpret_cast<HCURSOR>(&entry) == cursor) return &entry;
  return nullptr;
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
  if (instance != nullptr || !IS_INTRESOURCE(name)) return nullptr;
  const WORD id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
  for (SystemCursor& entry : cursor_state.cursors)
    if (entry.id == id) return reinterpret_cast<HCURSOR>(&entry);
  return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
  const HCURSOR previous = cursor_state.current;
  SystemCursor* entry = system_cursor(cursor);
  if (cursor != nullptr && entry == nullptr) return previous;  // not a cursor of ours
  if (cursor == previous && cursor_state.applied) return previous;
  cursor_state.current = cursor;
  cursor_state.applied = winapi_video_ready();
  if (!cursor_state.applied) return previous;
  if (entry == nullptr) {
    SDL_ShowCursor(SDL_DISABLE);
    return previous;
  }
  if (!entry->tried) {
    entry->tried = true;
    entry->cursor = SDL_CreateSystemCursor(entry->shape);
  }
  if (entry->cursor != nullptr) SDL_SetCursor(entry->cursor);
  SDL_ShowCursor(SDL_ENABLE);
  return previous;
}

BOOL GetCursorPos(POINT* point_out) {
  if (point_out == nullptr || !winapi_video_ready()) return FALSE;
  int x = 0, y = 0;
  SDL_GetGlobalMouseState(&x, &y);
  *point_out = {x, y};
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  if (!winapi_video_ready()) return FALSE;
  return SDL_WarpMouseGlobal(x, y) == 0 ? TRUE : FALSE;
}

BOOL ScreenToClient(HWND handle, POINT* point) {
  Window* window = window_get(handle);
  if (window == nullptr || point == nullptr) return FALSE;
  int x = 0, y = 0;
  SDL_GetWindowPosition(window->sdl, &x, &y);
  point->x -= x;
  point->y -= y;
  return TRUE;
}
