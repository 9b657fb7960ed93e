// The player's state: everything interactive mode changes while it runs, in one record,
// all 0 at start.
//
// The first three fields are the main window's input for the player loop: its procedure
// (skin/main_window.cpp) sets them while a message is dispatched, the loop
// (app/interactive.cpp) reads them between dispatches and clears the click and the key at
// the start of every pass. The rest belongs to the player's steps (player.h). One thread
// touches all of it; the audio library's rendering thread never does.
//
// Header only (an inline variable, one definition for the whole program), so that the main
// window, which is built below the player (skin/), writes its flags here without linking
// the player's code.
#pragma once

#include <cstdint>

#include "winapi.h"

struct PlayerState {
  int click_flag;           // 1 after a non-client left-button press; cleared every pass
  int quit_flag;            // 1 once the window is asked to close or is destroyed; never cleared
  UINT key_flag;            // virtual-key code of a key pressed in the window (not Escape),
                            // or of the media key behind a WM_APPCOMMAND; 0 for none;
                            // cleared every pass
  int current_tune;         // index of the tune last played successfully (or moved to)
  int pause_flag;           // set by the pause button, cleared by every play_tune
  int stop_flag;            // set by the stop button, cleared by every play_tune
  uint32_t current_music;   // the audio library's handle of the tune playing (0: none)
  HBITMAP highlight_image;  // bitmap IDB_SKIN_HIGHLIGHT, the highlighted look ...
  HDC highlight_surface;    // ... selected into this off-screen surface
  HBITMAP base_image;       // bitmap IDB_SKIN_BASE again, apart from the skin's own copy ...
  HDC base_surface;         // ... selected into this one
};

inline PlayerState player;
