// The program's one window: a borderless popup of class "disk", titled "Quillbox",
// centred on the screen and as large as the skin image.
//
// Its class procedure, main_window_proc, paints app_skin's surface, turns a close request
// into player.quit_flag, marks every non-client press of the left button as a click for
// the player loop in player.click_flag (the attached skin turns each press in the window
// into one), records other keys and the media commands in player.key_flag for the player
// loop, and posts the quit message on Escape. The window's destruction sets quit_flag too,
// so that a close request during a move (when the close itself leaves quit_flag alone)
// still ends the player loop. The three flags live with the rest of the player's state
// (app/player_state.h).
#pragma once

#include "player_state.h"
#include "winapi.h"

// The window's handle; null until create_main_window succeeds.
extern HWND main_window;

// Registers the class "disk" and creates the window hidden, width x height pixels,
// centred on the screen. True when the window exists (its handle is in main_window);
// false, with no message, when registration or creation fails.
bool create_main_window(int width, int height);

// The class window procedure of "disk".
LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
