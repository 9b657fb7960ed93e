// Test-only entry points of the services layer off Windows. Nothing in the program
// includes this header; tests use it to fix what a headless run cannot give and to look
// at what the layer holds.
#pragma once

#include "winapi.h"

// Makes GetSystemMetrics(SM_CXSCREEN / SM_CYSCREEN) report this screen size; 0, 0 goes
// back to the display's own bounds.
void winapi_testing_set_screen_size(int width, int height);

// Bitmaps, drawing surfaces and regions alive now (stock objects left out).
int winapi_testing_live_gdi_objects(void);

// The SDL_Window behind a window, or null for a dead handle: tests read its surface to
// see what was presented and push SDL events at it as a display server would send them.
void* winapi_testing_sdl_window(HWND window);
