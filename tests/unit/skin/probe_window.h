// Plain windows for the tests of this folder (window_test.cpp, skin_test.cpp), under SDL's
// headless video driver.
#pragma once

#include "winapi.h"

// The procedure of the "probe" class's windows: DefWindowProcA unless a test puts its own
// here.
inline WNDPROC probe_proc = DefWindowProcA;

inline LRESULT CALLBACK probe_class_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return probe_proc(window, message, wparam, lparam);
}

// A shown-when-asked popup window of the class "probe", registered on first use.
inline HWND create_probe(int x, int y, int width, int height) {
  WNDCLASSA probe = {};
  probe.lpfnWndProc = probe_class_proc;
  probe.lpszClassName = "probe";
  probe.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  RegisterClassA(&probe);  // 0 once it exists
  return CreateWindowExA(0, "probe", "probe", WS_POPUP, x, y, width, height, nullptr, nullptr,
                         nullptr, nullptr);
}

// Drops every waiting message and a pending WM_QUIT; validates painting windows.
inline void discard_waiting() {
  MSG message;
  for (int taken = 0; taken < 1000 && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE); ++taken) {
    if (message.message == WM_PAINT) {
      PAINTSTRUCT paint;
      BeginPaint(message.hwnd, &paint);
      EndPaint(message.hwnd, &paint);
    }
  }
}
