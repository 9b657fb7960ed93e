// The media controls of a page: the page's title names the playing tune, and the page's
// script (web/shell.html, Module.quillboxStatus) hears of every change, as a desktop's
// media controls hear of them over MPRIS. Nothing asks back: the disk's own buttons and
// keys work the player.
#include <emscripten.h>

#include "mpris.h"
#include "player.h"
#include "tune_table.h"

namespace {
const char* told_status = nullptr;
int told_tune = -1;
}  // namespace

bool mpris_open() { return false; }
int mpris_fd() { return -1; }

void mpris_pass() {
  const char* status = playback_status();
  if (status == told_status && player.current_tune == told_tune) return;
  told_status = status;
  told_tune = player.current_tune;
  EM_ASM(
      {
        if (Module.quillboxStatus) Module.quillboxStatus(UTF8ToString($0), $1, UTF8ToString($2));
      },
      status, player.current_tune, tune_titles[player.current_tune]);
}

void mpris_close() {}
