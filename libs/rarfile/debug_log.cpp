// The library's debug log: one file of timed lines, written where a call or an entry is
// decided (never per symbol). Each line is handed to the system as soon as it is made (one
// write of the whole line), so the log survives a crash of the program right after. Within
// one rar_extract call the file is opened at the first line and kept open until the call
// ends (log_call_begin/log_call_end); a line outside a call opens and closes it for itself.
//
// log_open runs once per run of the program. If the file cannot be created, logging stays
// off for the whole run and is never tried again. Off Windows the file lives in /tmp, a
// directory that every user can write to, so it is created owner-only and is only ever
// written when it is a regular file of our own that was not reached through a symbolic link:
// otherwise another user could point the log at a file of ours, or read what we write.
//
// Apart from the file, the library keeps the text of the reason for the last failed call
// (see rar_last_failure in rarfile.h), whether or not the file could be opened.
#include <cstdio>
#include <cstring>

#include "rar_state.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

const char RARFILE_SOURCE_PATH[] = "libs/rarfile";

namespace {

int log_is_open = 0;        // the file was created by log_open; lines are appended
char log_path[512];         // where the log lives
uint32_t log_start_ms = 0;  // tick count at log_open
char failure_reason[512];   // see rar_last_failure

uint32_t tick_count_ms() {
#ifdef _WIN32
  return static_cast<uint32_t>(GetTickCount());
#else
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
#endif
}

int log_in_call = 0;        // between log_call_begin and log_call_end
FILE* call_file = nullptr;  // the log, held open for the rest of the call

// Opens the log for writing from its start ("w") or for appending ("at").
FILE* open_log_file(const char* path, bool truncate) {
#ifdef _WIN32
  return std::fopen(path, truncate ? "w" : "at");
#else
  const int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (truncate ? 0 : O_APPEND),
                      S_IRUSR | S_IWUSR);
  if (fd < 0) return nullptr;
  // The mode is set to owner-only unless it already is exactly that (the usual case after
  // the first line), which saves one system call per line; the other checks always run.
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      ((st.st_mode & 07777) != (S_IRUSR | S_IWUSR) && fchmod(fd, S_IRUSR | S_IWUSR) != 0) ||
      (truncate && ftruncate(fd, 0) != 0)) {
    close(fd);
    return nullptr;
  }
  FILE* file = fdopen(fd, truncate ? "w" : "a");
  if (!file) close(fd);
  return file;
#endif
}

}  // namespace

void log_open(const char* path) {
  log_call_end();
  log_is_open = 0;
  log_start_ms = tick_count_ms();
  std::snprintf(log_path, sizeof log_path, "%s", path);
  FILE* file = open_log_file(log_path, true);
  if (!file) return;
  log_is_open = 1;
  std::fputs("Debug log of Tarvik's DEDOvorEvu\n~^~~~~~~~~~~~~~~~~~~~~~~~~~~~~^~\n", file);
  std::fprintf(file, "(executable compiled on %s at %s)\n\n", __DATE__, __TIME__);
  std::fclose(file);
}

void log_message(const char* text, const char* source_file, unsigned line) {
  if (!log_is_open) return;
  FILE* file = call_file ? call_file : open_log_file(log_path, false);
  if (!file) return;  // not kept: the next line tries again
  std::fprintf(file, " %8u ms (line %u in %s):\n              - %s\n",
               static_cast<unsigned>(tick_count_ms() - log_start_ms), line, source_file, text);
  if (log_in_call) {
    std::fflush(file);
    call_file = file;
  } else {
    std::fclose(file);
  }
}

void log_call_begin() { log_in_call = 1; }

void log_call_end() {
  log_in_call = 0;
  if (call_file) std::fclose(call_file);
  call_file = nullptr;
}

void log_reason_clear() { failure_reason[0] = '\0'; }

void log_failure(const char* text, unsigned line) {
  log_message(text, RARFILE_SOURCE_PATH, line);
  if (!failure_reason[0]) std::snprintf(failure_reason, sizeof failure_reason, "%s", text);
}

const char* rar_last_failure(void) { return failure_reason; }
