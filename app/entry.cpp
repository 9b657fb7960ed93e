// The entry logic: the embedded archive, the choice of mode, the exit status.
//
// The tune archive is embedded as resource IDR_TUNE_ARCHIVE (105) with every byte XORed
// with one key byte (QUILLBOX_SCRAMBLE_KEY, the same build setting that scrambled it). The
// image lies in writable memory; the entry logic XORs it back in place exactly once, before
// any extraction, so every later reader sees a plain RAR archive.
//
// Off Windows, main() plays the part of the Windows start-up: it hands argv to the
// services layer, which builds the command line from it, and calls WinMain. app_skin has
// been built by then, by static initialisation (skin/app_skin.cpp).
#include <cstring>
#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

#include "app.h"
#include "resource_ids.h"
#include "winapi.h"

#ifndef QUILLBOX_SCRAMBLE_KEY
#error "QUILLBOX_SCRAMBLE_KEY must be defined by the build"
#endif

// The command line's arguments: the full command line without the program's name and
// the blanks after it. The name ends at the first blank outside quotes, read by the rules
// that CommandLineToArgvW applies to every argument and that the services layer's
// command line is built by: a run of backslashes counts only before a quote, an odd run
// makes that quote a literal character (`\"` inside `"/tmp/12\" singles/quillbox"`), an
// even run leaves it a quote that opens or closes. (Windows reads its own first word more
// simply, to the next quote, but a Windows path holds no quote and does not end in a
// backslash, so both readings agree on every real program path.)
static LPSTR command_tail(LPSTR line) {
  bool quoted = false;
  while (*line != '\0' && (quoted || (*line != ' ' && *line != '\t'))) {
    if (*line == '\\') {
      const LPSTR run = line;
      while (*line == '\\') ++line;
      if (*line == '"' && (line - run) % 2 == 1) ++line;  // an escaped, literal quote
      continue;
    }
    if (*line == '"') quoted = !quoted;
    ++line;
  }
  while (*line == ' ' || *line == '\t') ++line;
  return line;
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // The archive record lives for the whole run; static storage cannot fail to be had,
  // where a heap block would need a check and a way out before any window exists.
  static MemoryArchive archive_record;
  tune_archive = &archive_record;
  unsigned char* image = load_binary_resource(IDR_TUNE_ARCHIVE);
  tune_archive->offset = 0;
  tune_archive->data = image;
  tune_archive->size = binary_resource_size(IDR_TUNE_ARCHIVE);

  // The bound is compared as a signed 32-bit count, so an image of 2 GiB or more would be
  // left as it is (and fail to extract) rather than walked past its end.
  for (int32_t i = 0; i < static_cast<int32_t>(tune_archive->size); ++i)
    image[i] ^= static_cast<unsigned char>(QUILLBOX_SCRAMBLE_KEY);

  // "/extract" is looked for in the arguments only: the program's own path may hold it
  // too (a folder named "extracted", or a Windows path written with forward slashes).
  if (std::strstr(command_tail(GetCommandLineA()), "/extract") != nullptr) return extract_tunes();
  // One disk plays at a time: a second start brings the running one's window (class
  // "disk", title "Quillbox") to the front and ends.
  if (const HWND running = FindWindowA("disk", "Quillbox")) {
    SetForegroundWindow(running);
    return 0;
  }
  return run_interactive();
}

#ifndef _WIN32
int main(int argc, char** argv) {
  winapi_set_command_line(argc, argv);
  const int status =
      WinMain(GetModuleHandleA(nullptr), nullptr, command_tail(GetCommandLineA()), SW_SHOWDEFAULT);
#ifdef __EMSCRIPTEN__
  // A page cannot close itself: its script (web/shell.html) shows what follows the end.
  EM_ASM(
      {
        if (Module.quillboxEnded) Module.quillboxEnded($0);
      },
      status);
#endif
  return status;
}
#endif
