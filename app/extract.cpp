// Extract mode: every tune of the table written to the current directory.
//
// Each tune is written all or nothing. Its bytes go to a temporary file in the same
// directory; only when every byte was written, flushed to the disk and the file closed
// without error does that file replace "<name>" (a rename within one directory). So a
// tune that cannot be extracted or written leaves no file behind, and an existing file of
// its name keeps its old contents.
//
// The temporary file is one that this call has just made and nothing else: a name of
// the form "<name>.XXXXXX.part" with six random letters, created exclusively (O_CREAT |
// O_EXCL | O_NOFOLLOW off Windows, CREATE_NEW on Windows). Whatever already lies at that
// name, a file or a symbolic link planted by another user of a shared folder, is never
// opened, followed or written: the creation fails and another name is tried. (A fixed
// name such as "<name>.part", opened the ordinary way, followed a planted link and let
// the extraction overwrite the link's target, wherever it was.) The file gets mode 0644
// less the umask, as any file the user's programs make.
//
// The box at the end says whether every tune was written, or how many were not and, for
// each, its name and why ("cobalt.xm: Read-only file system"); the exit status says the
// same (1 or 2).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "app.h"
#include "winapi.h"

namespace {

// Six letters and digits for a temporary name. The generator is seeded once from the
// system's random source and the clock: the names need not be secret (the exclusive
// creation is what keeps a planted file out), only hard to guess ahead, so that no one
// can hold every name a run will try.
std::string random_letters() {
  static std::mt19937_64 generator([] {
    uint64_t seed =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
      std::random_device device;
      seed ^= static_cast<uint64_t>(device()) << 32 | device();
    } catch (...) {
      // No random source: the clock alone still gives a fresh sequence each run.
    }
    return seed;
  }());
  static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  uint64_t bits = generator();
  std::string letters;
  for (int i = 0; i < 6; ++i, bits /= 62) letters += LETTERS[bits % 62];
  return letters;
}

// Tries this many names before giving up (each taken name means something else, by chance
// or on purpose, lies there).
constexpr int NAME_ATTEMPTS = 64;

#ifdef _WIN32

// The system's text for an error code, without its closing period and line break.
std::string error_text(DWORD error) {
  char text[256] = "";
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, text, sizeof text, nullptr);
  std::string reason(text, length);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == '.' || reason.back() == ' '))
    reason.pop_back();
  if (reason.empty()) reason = "error " + std::to_string(error);
  return reason;
}

// Writes the bytes to a new temporary file beside `name` and renames it over `name`.
bool write_and_replace(const char* name, const unsigned char* data, uint32_t size,
                       std::string& reason) {
  std::string temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < NAME_ATTEMPTS && file == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = std::string(name) + "." + random_letters() + ".part";
    // CREATE_NEW fails on any existing entry; FILE_FLAG_OPEN_REPARSE_POINT keeps the call
    // from acting through a link should one be there.
    file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
        GetLastError() != ERROR_ALREADY_EXISTS)
      break;
  }
  if (file == INVALID_HANDLE_VALUE) {
    reason = error_text(GetLastError());
    return false;
  }
  DWORD written = 0;
  DWORD error = 0;
  if (!WriteFile(file, data, size, &written, nullptr) || written != size)
    error = GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
  else if (!FlushFileBuffers(file))
    error = GetLastError();
  if (!CloseHandle(file) && error == 0) error = GetLastError();
  if (error == 0 && !MoveFileExA(temporary.c_str(), name, MOVEFILE_REPLACE_EXISTING))
    error = GetLastError();
  if (error == 0) return true;
  DeleteFileA(temporary.c_str());
  reason = error_text(error);
  return false;
}

#else

// Writes the bytes to a new temporary file beside `name` and renames it over `name`.
bool write_and_replace(const char* name, const unsigned char* data, uint32_t size,
                       std::string& reason) {
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < NAME_ATTEMPTS && fd < 0; ++attempt) {
    temporary = std::string(name) + "." + random_letters() + ".part";
    // O_EXCL fails on any existing entry, a symbolic link included, even one that points
    // nowhere; O_NOFOLLOW says the same once more. The mode is 0644 less the umask.
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  int error = 0;
  for (uint32_t done = 0; done < size && error == 0;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n > 0)
      done += static_cast<uint32_t>(n);
    else if (n < 0 && errno != EINTR)
      error = errno;
    else if (n == 0)
      error = EIO;
  }
  // On the disk before the rename: after a crash the name holds the old tune or the new
  // one, never an empty or half-written file.
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(temporary.c_str(), name) != 0) error = errno;
  if (error == 0) return true;
  unlink(temporary.c_str());
  reason = std::strerror(error);
  return false;
}

#endif

}  // namespace

bool write_tune_file(const char* name, const unsigned char* tune_data, uint32_t tune_size,
                     std::string* reason) {
  std::string why = "cannot be extracted from the archive";
  const bool written = tune_data != nullptr && write_and_replace(name, tune_data, tune_size, why);
  if (reason != nullptr) *reason = written ? std::string() : why;
  return written;
}

int extract_tunes() {
  int failed_count = 0;
  std::string failed_lines;
  for (int row = 0; row < tune_count; ++row) {
    unsigned char* tune_data = nullptr;
    uint32_t tune_size = 0;
    rar_extract(&tune_data, &tune_size, tune_table[row].path, tune_archive, nullptr);
    // The file is named after the part of the entry's path behind its first "/".
    const char* slash = std::strchr(tune_table[row].path, '/');
    const char* name = slash != nullptr ? slash + 1 : tune_table[row].path;
    std::string reason;
    if (!write_tune_file(name, tune_data, tune_size, &reason)) {
      ++failed_count;
      failed_lines += '\n';
      failed_lines += name;
      failed_lines += ": ";
      failed_lines += reason;
    }
    std::free(tune_data);
  }

  if (failed_count == 0) {
    MessageBoxA(nullptr, "Enjoy :)", "-- TUNES EXTRACTED --", MB_OK);
    return 1;
  }
  char summary[96];
  std::snprintf(summary, sizeof summary, "%d of %d tunes could not be written:", failed_count,
                tune_count);
  const std::string text = summary + failed_lines;
#ifdef _WIN32
  // Off Windows the services layer's MessageBoxA writes every box to standard error too;
  // here the program says it itself, for a user who started it from a console.
  std::fprintf(stderr, "[Oh my...] %s\n", text.c_str());
#endif
  MessageBoxA(nullptr, text.c_str(), "Oh my...", MB_ICONWARNING);
  return 2;
}
