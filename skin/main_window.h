// The program's one window: a borderless popup of class "disk", titled "Quillbox",
// centred on the screen and as large as the skin image.
//
// Its class procedure, main_window_proc, paints app_skin's surface, turns a close request
// into quit_flag, marks every non-client press of the left button as a click for the
// player loop (the attached skin turns each press in the window into one), records other
// keys and the media commands in key_flag for the player loop, and posts the quit message
// on Escape. The window's destruction sets quit_flag too, so that a close
// request during a move (when the close itself leaves quit_flag alone) still ends the
// player loop.
#pragma once

#include "winapi.h"

// The window's handle; null until create_main_window succeeds.
extern HWND main_window;
// 1 after a non-client left-button press; the player loop clears it at every pass.
extern int click_flag;
// 1 once the window is asked to close or is destroyed; never cleared.
extern int quit_flag;
// The virtual-key code of a key pressed in the window (other than Escape), or of the media
// key behind a WM_APPCOMMAND; 0 for none. The player loop clears it at every pass.
extern UINT key_flag;

// Registers the class "disk" and creates the window hidden, width x height pixels,
// centred on the screen. True when the window exists (its handle is in main_window);
// false, with no message, when registration or creation fails.
bool create_main_window(int width, int height);

// The class window procedure of "disk".
LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
