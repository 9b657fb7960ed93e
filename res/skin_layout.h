// Where things lie on the skin picture, for the two programs that must agree on it: the
// painter (tools/skinpaint) draws the transport buttons here, and the player
// (app/interactive.cpp) tests clicks and the hand cursor against the same rectangles. The
// tune titles' rectangles are the other shared places; they are rows of res/tunes.tsv,
// which both read as well.
#pragma once

#include <cstdint>

// The picture, base and highlighted look alike: 300 x 400 pixels.
inline constexpr int SKIN_WIDTH = 300;
inline constexpr int SKIN_HEIGHT = 400;

// A rectangle in window pixels, which are the picture's (origin top left). A point hits it
// only strictly inside its four edges: left < x < right and top < y < bottom.
struct SkinRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// The five transport buttons, side by side in one band at the bottom left, from left to
// right. No point hits two: the columns 48 and 49, 78 and 79, 104 and 105, 129 and 130
// between them hit none, nor do the lines 355 and 384. The painter's face of a button
// takes its columns left to right - 1 and its lines top to bottom, edges included (the
// column at right is the dark seam before the next face).
inline constexpr SkinRect PREVIOUS_BUTTON = {6, 355, 48, 384};
inline constexpr SkinRect PLAY_BUTTON = {49, 355, 78, 384};
inline constexpr SkinRect PAUSE_BUTTON = {79, 355, 104, 384};
inline constexpr SkinRect STOP_BUTTON = {105, 355, 129, 384};
inline constexpr SkinRect NEXT_BUTTON = {130, 355, 171, 384};
inline constexpr SkinRect TRANSPORT_BUTTONS[] = {PREVIOUS_BUTTON, PLAY_BUTTON, PAUSE_BUTTON,
                                                 STOP_BUTTON, NEXT_BUTTON};
inline constexpr int TRANSPORT_BUTTON_COUNT = 5;
static_assert(sizeof TRANSPORT_BUTTONS / sizeof TRANSPORT_BUTTONS[0] == TRANSPORT_BUTTON_COUNT);
