// The Skin on a window: attaching, taking it off again, and the window procedure that an
// attached skin puts in front of the window's own.
//
// Attaching leaves the skin's address in the window property "skin", through which the
// procedure finds its skin, installs skin_window_proc with SetWindowLongPtrA
// (pointer-sized, so 64-bit Windows works) and gives the window the skin's region (the
// region then belongs to the window, which frees it when its region is replaced or when
// it is destroyed). skin_window_proc paints the skin's surface in one block copy and turns
// every left-button press into a press on a caption, whose default handling moves the
// window until the button is released; every message then goes on to the procedure it
// replaced.
#include "skin.h"

static const char SKIN_PROPERTY[] = "skin";

LRESULT CALLBACK skin_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Skin* skin = static_cast<Skin*>(GetPropA(window, SKIN_PROPERTY));
  if (skin == nullptr) return DefWindowProcA(window, message, wparam, lparam);
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC target = BeginPaint(window, &paint);
    BitBlt(target, 0, 0, skin->width(), skin->height(), skin->surface(), 0, 0, SRCCOPY);
    EndPaint(window, &paint);
  } else if (message == WM_LBUTTONDOWN) {
    SendMessageA(window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
  }
  return CallWindowProcA(skin->previous_proc, window, message, wparam, lparam);
}

bool Skin::attach(HWND window) {
  if (attached) detach();
  host_window = window;
  // Property, procedure, region: each step is taken back when a later one fails, so a
  // failed attach leaves the window as it was and the region still the skin's. (Handing
  // the region over first would leave it with the window, which frees it when the region
  // is dropped again.)
  HANDLE earlier_property = GetPropA(window, SKIN_PROPERTY);
  if (!SetPropA(window, SKIN_PROPERTY, this)) return false;
  previous_proc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&skin_window_proc)));
  if (previous_proc == nullptr) {
    if (earlier_property != nullptr)
      SetPropA(window, SKIN_PROPERTY, earlier_property);
    else
      RemovePropA(window, SKIN_PROPERTY);
    return false;
  }
  // The region goes to one window only: once handed over, the handle may already be
  // freed (by a detach or the window's end) and, on Windows, reused for another object.
  // A skin attached again therefore leaves the window's shape as it is.
  if (!region_handed_over && SetWindowRgn(window, region, TRUE) != 0) region_handed_over = true;
  attached = true;
  InvalidateRect(window, nullptr, TRUE);
  return true;
}

bool Skin::release_window() {
  SetWindowRgn(host_window, nullptr, TRUE);  // the window frees the region
  const LONG_PTR replaced =
      SetWindowLongPtrA(host_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_proc));
  RemovePropA(host_window, SKIN_PROPERTY);
  // A skin whose procedure could not be put back stays marked attached.
  attached = replaced == 0;
  InvalidateRect(host_window, nullptr, TRUE);
  return !attached;
}
