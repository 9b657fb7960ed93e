// The skin: what gives the program's window its look and its handling of the mouse.
//
// A Skin holds a window region (from a region resource), the skin image (a bitmap
// resource) selected into an off-screen drawing surface, and, once attached to a window,
// the window procedure it replaced there. The program has exactly one, app_skin, built
// during static initialisation from region 103 and bitmap 101; if it cannot be built its
// constructor throws a pointer to the constant text "Unable to retrieve the skin." and
// the program ends before its entry logic runs.
//
// Ownership: the skin owns its bitmap and surface for its whole life, and its region
// until it is attached; from then on the region belongs to the window.
#pragma once

#include "winapi.h"

class Skin {
 public:
  Skin(int region_id, int bitmap_id);
  virtual ~Skin();
  Skin(const Skin&) = delete;
  Skin& operator=(const Skin&) = delete;

  // Fills bitmap, width, height, region, surface and displaced_object from the two
  // resources; false at the first step that fails, leaving what earlier steps stored.
  bool load(int region_id, int bitmap_id);

  // Puts the skin on a window: the property "skin" pointing here, skin_window_proc in
  // front of the window's procedure, and its region. True when attached; on false the
  // window is left as it was and the region stays the skin's.
  bool attach(HWND window);
  // Takes the skin off its window again. False, with no platform call at all, when the
  // skin is not attached; otherwise true when the window's procedure could be put back.
  bool detach();

  bool is_attached() const { return attached; }
  int width() const { return width_pixels; }
  int height() const { return height_pixels; }
  HDC surface() const { return surface_dc; }

 private:
  bool release_window();
  friend LRESULT CALLBACK skin_window_proc(HWND, UINT, WPARAM, LPARAM);

  HWND host_window = nullptr;          // the window the skin was last attached to
  WNDPROC previous_proc = nullptr;     // the procedure that attach replaced there
  HRGN region = nullptr;               // from the region resource; the window's once attached
  HDC surface_dc = nullptr;            // off-screen surface holding bitmap
  HBITMAP bitmap = nullptr;            // the skin image
  HGDIOBJ displaced_object = nullptr;  // what surface_dc held before bitmap
  int width_pixels = 0;                // width of bitmap
  int height_pixels = 0;               // height of bitmap
  bool attached = false;               // skin_window_proc is installed on host_window
  bool region_handed_over = false;     // region now belongs to a window
};

// The procedure an attached skin installs: paints the skin, turns a left-button press
// into a move of the window, and hands every message on to the procedure it replaced.
// It finds its skin through the window's property "skin".
LRESULT CALLBACK skin_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// The program's one skin (region 103, bitmap 101), built in static initialisation; its
// destruction is on the runtime's exit list.
extern Skin& app_skin;
