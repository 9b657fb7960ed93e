// Private to the services layer: the table of windows behind HWND handles, shared by
// window.cpp (classes, windows, properties, regions), message.cpp (the queue and the
// default procedure), paint.cpp and cursor.cpp.
//
// A handle is a slot number and the slot's generation, packed as GDI handles are
// ((generation << 16) | (slot + 1)), so a handle kept after DestroyWindow is refused.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "winapi.h"

constexpr int WINDOW_MAX_COUNT = 16;       // live windows at one time
constexpr int WINDOW_MAX_PROPERTIES = 16;  // properties per window
constexpr int PROPERTY_NAME_BYTES = 64;    // longest property name + 1
constexpr int CLASS_NAME_BYTES = 64;       // longest class name + 1

struct WindowClass {
  bool registered;              // slot in use
  char name[CLASS_NAME_BYTES];  // compared without regard to case
  WNDCLASSA settings;           // as registered; lpszClassName points at name
};

struct WindowProperty {
  char name[PROPERTY_NAME_BYTES];  // empty when the entry is free
  HANDLE data;                     // what SetPropA stored
};

struct Window {
  bool live;                // slot holds a window
  bool destroying;          // DestroyWindow has begun: no second one
  bool visible;             // shown (ShowWindow / WS_VISIBLE)
  uint16_t generation;      // changes whenever the slot is freed
  SDL_Window* sdl;          // the SDL window showing it
  int class_index;          // into the class table
  WNDPROC proc;             // current window procedure
  LONG_PTR user_data;       // GWLP_USERDATA
  DWORD style;              // WS_ flags
  int width;                // pixels
  int height;               // pixels
  HRGN region;              // the window's own region, null for the whole rectangle
  HDC paint_dc;             // paint surface: a DC holding paint_bitmap
  HBITMAP paint_bitmap;     // width x height
  HGDIOBJ paint_displaced;  // what paint_dc held before paint_bitmap
  RECT update;              // invalid part, client coordinates; empty when valid
  bool update_erase;        // the background is to be erased before the next paint
  RECT paint_rect;          // the part being painted between BeginPaint and EndPaint
  WindowProperty properties[WINDOW_MAX_PROPERTIES];
};

// Starts SDL's video subsystem on first use; false (and never tried again) when there is
// no display to reach.
bool winapi_video_ready();
// Whether SDL's video subsystem runs already (never starts it).
bool winapi_video_started();
// The live window behind a handle, or null.
Window* window_get(HWND window);
// The handle of a live window record.
HWND window_handle(const Window* window);
// The live window shown by an SDL window id, or null.
Window* window_from_sdl_id(uint32_t sdl_window_id);
// The class of a live window.
const WNDCLASSA& window_class_of(const Window* window);
// Whether the client point x, y lies inside the window's region (its rectangle when none).
bool window_hit(const Window* window, int x, int y);
// The live window in a slot of the table, or null: for scans over every window.
Window* window_at(int slot);
// Adds a rectangle (null: the whole client area) to the invalid part.
void window_invalidate(Window* window, const RECT* rect, bool erase);
// Drops the queued messages of a window that is going away (message.cpp).
void queue_forget_window(HWND window);
// Sends WM_PAINT to every shown window with an invalid part (message.cpp).
void paint_invalid_windows();
// One step of a modal loop that keeps the program's windows painted (a message box's):
// sleeps on the event queue for up to `milliseconds`, queues what arrived (input stays
// queued for the program's own loop, no cursor is set meanwhile), then paints every
// window that is invalid (message.cpp).
void modal_wait(int milliseconds);
