// Interactive mode. The skinned player window, the audio library and the player loop
// come with the window services; until then the program says so and ends.
#include <cstdio>

#include "app.h"

int run_interactive() {
  std::fputs("quillbox: interactive mode is not built yet; use /extract to write the tunes\n",
             stderr);
  return 0;
}
