// Process services off Windows: the command line, the module handle and the file move.
//
// GetCommandLineA shows the command line as Windows would: built once from main()'s argv
// (winapi_set_command_line), the program path first, then every argument, separated by
// single spaces. An argument that holds a blank (space, tab, line feed, vertical tab) or a
// '"', or is empty, is put in double quotes; inside quotes a '"' is written as \" and the
// backslashes before it are doubled, as are those before the closing quote. That is the
// quoting that CommandLineToArgvW and the C runtime reverse when they split a command line
// (an even run of backslashes before a quote: half of them, and the quote opens or closes;
// an odd run: half of them and a literal quote; other backslashes are literal), and the
// entry logic skips the program's path by the same rules. The program path is quoted
// like any argument: Windows itself never has to, as its file names hold no '"', but a
// POSIX path may (`/tmp/12" singles/quillbox`).
// Before the hand-over (static initialisation, tests) the command line is empty.
//
// There is one module, the program: GetModuleHandleA(NULL) names it, and the resource
// calls accept it or NULL. MoveFileExA is rename(2), which always replaces the target.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "winapi.h"

static struct {
  char* command_line;  // malloc'd, zero-terminated; null until the hand-over
  char module_tag;     // its address is the program's module handle
} process_state;

static void append_argument(std::string& line, const char* argument) {
  const bool quote = argument[0] == '\0' || std::strpbrk(argument, " \t\n\v\"") != nullptr;
  if (!quote) {
    line += argument;
    return;
  }
  line += '"';
  size_t backslash_count = 0;
  for (const char* p = argument; *p != '\0'; ++p) {
    if (*p == '\\') {
      ++backslash_count;
      continue;
    }
    // Backslashes are literal unless a quote follows them.
    line.append(*p == '"' ? 2 * backslash_count + 1 : backslash_count, '\\');
    backslash_count = 0;
    line += *p;
  }
  line.append(2 * backslash_count, '\\');  // they precede the closing quote
  line += '"';
}

void winapi_set_command_line(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) line += ' ';
    append_argument(line, argv[i]);
  }
  char* copy = static_cast<char*>(std::malloc(line.size() + 1));
  if (copy == nullptr) return;
  std::memcpy(copy, line.c_str(), line.size() + 1);
  std::free(process_state.command_line);
  process_state.command_line = copy;
}

LPSTR GetCommandLineA(void) {
  static char empty[1] = "";
  return process_state.command_line != nullptr ? process_state.command_line : empty;
}

HMODULE GetModuleHandleA(LPCSTR module_name) {
  if (module_name != nullptr) return nullptr;  // no other modules are loaded
  return reinterpret_cast<HMODULE>(&process_state.module_tag);
}

BOOL MoveFileExA(LPCSTR existing_name, LPCSTR new_name, DWORD flags) {
  if (existing_name == nullptr || new_name == nullptr) return FALSE;
  if ((flags & MOVEFILE_REPLACE_EXISTING) == 0) {
    // rename(2) replaces silently; without the flag Windows refuses an existing target.
    if (FILE* existing = std::fopen(new_name, "rb")) {
      std::fclose(existing);
      return FALSE;
    }
  }
  return std::rename(existing_name, new_name) == 0 ? TRUE : FALSE;
}
