// app_skin: the program's one skin, built while static initialisers run, before the
// entry logic, from region resource IDR_SKIN_REGION (103) and bitmap resource IDB_SKIN_BASE
// (101).
//
// The object lives in static storage that is zero before construction. The initialiser
// constructs it and, right after, puts its destruction on the runtime's exit list with
// std::atexit, so that the skin is destroyed after the entry logic returns (and after
// exit handlers registered later, such as the audio library's). When loading fails the
// constructor throws "Unable to retrieve the skin."; nothing catches it, so the runtime
// ends the program (std::terminate) before the entry logic runs, with no message.
//
// This file is compiled into the executable itself, not into a library: nothing else
// refers to it in extract mode, and a library member would be dropped by the linker.
#include <cstdlib>
#include <new>

#include "resource_ids.h"
#include "skin.h"

alignas(Skin) static unsigned char app_skin_storage[sizeof(Skin)];

static void destroy_app_skin() { reinterpret_cast<Skin*>(app_skin_storage)->~Skin(); }

static Skin& construct_app_skin() {
  Skin* skin = new (app_skin_storage) Skin(IDR_SKIN_REGION, IDB_SKIN_BASE);
  std::atexit(destroy_app_skin);
  return *skin;
}

Skin& app_skin = construct_app_skin();
