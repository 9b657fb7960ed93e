// Interactive mode: the player's steps, for the entry logic (run_interactive, in app.h) and
// for tests that drive single steps. What they change is the player's state, `player`
// (player_state.h).
//
// Playing a tune means extracting it afresh from tune_archive, handing its bytes to the
// audio library and composing the skin image with the tune's name highlighted. A click is
// acted on where the cursor is once the window move that every press starts is over.
#pragma once

#include <cstdint>

#include "player_state.h"
#include "skin_layout.h"
#include "winapi.h"

// The five transport buttons, side by side in one band at the bottom left of the skin,
// from left to right. A click tests them in this order, each against the same point.
enum TransportAction {
  TRANSPORT_PREVIOUS,
  TRANSPORT_PLAY,
  TRANSPORT_PAUSE,
  TRANSPORT_STOP,
  TRANSPORT_NEXT
};

struct TransportButton {
  SkinRect area;           // window pixels (skin_layout.h); a point hits strictly inside
  TransportAction action;  // what a click on it does
};

extern const TransportButton transport_buttons[];
extern const int transport_button_count;

// Loads bitmap 102 into the highlight surface, then bitmap 101 into the base surface.
// Nothing is tested: a missing image leaves a surface that copies nothing.
void load_skin_images();

// Stops the output (unless paused), restarts it and clears the pause, then extracts tune
// `index`, hands it to the audio library and plays it; on success the tune becomes
// current and its name is highlighted. 1 when the tune plays, 0 on any failure.
int play_tune(int index);

// The skin image with row `index`'s rectangle in the highlighted look.
void highlight_tune(int index);

// Redraws app_skin's surface: the plain 300 x 400 picture, then the rectangle left, top,
// right (excluded), bottom (excluded) from the highlighted picture; repaints the window.
void compose_highlight(int left, int top, int right, int bottom);

// Takes messages one at a time without waiting until a close request or Escape.
void player_loop();

// One pass's two decisions, on a point in window coordinates:
// the hand cursor when the point is over a tune's name or a transport button ...
void show_hand_over_active_areas(POINT at);
// ... and a click there: every row and every button that the point hits, in that order.
void act_on_click(POINT at);

// What a transport button does; a click, a key and the desktop's media controls all act
// through it.
void transport(TransportAction action);
// A key pressed in the window (a virtual-key code): Left / Right previous / next, Space
// pause, Return play, S stop, and the media keys as their buttons (Play/Pause: pause while
// music plays, play otherwise). Other keys do nothing; Escape is the window's own.
void act_on_key(UINT key);
// "Playing", "Paused" or "Stopped", as the desktop's media controls name it.
const char* playback_status();
