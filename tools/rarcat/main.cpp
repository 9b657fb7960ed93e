// rarcat: extracts one entry of a RAR 2.x archive to standard output.
//
//   rarcat [--password-stdin] ARCHIVE ENTRY
//   rarcat --help
//
// The archive file is read whole into memory and handed to rar_extract. With
// --password-stdin the password is the first line of standard input; it is never taken
// from the command line, where other users of the machine can see it.
// Exit status 0 with the entry's bytes on standard output; on failure 1, nothing on standard
// output, and one line on standard error: the reason the library gave, or, when the archive
// holds no entry of that name, that it does not and how to list the names it does hold.
// A wrong command line gives the usage on standard error and status 2.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quillbox_version.h"
#include "rarfile.h"

namespace {

constexpr size_t PASSWORD_MAX_BYTES = 254;

const char USAGE[] = "usage: rarcat [--password-stdin] ARCHIVE ENTRY\n";

const char HELP[] =
    "\n"
    "Writes the entry ENTRY of the RAR 2.x archive ARCHIVE to standard output. Letter case\n"
    "and the separators / \\ _ in ENTRY do not matter; `rarpack -l ARCHIVE` lists the entries.\n"
    "\n"
    "  --password-stdin  decrypt with the password on the first line of standard input\n"
    "  -h, --help        show this text\n"
    "\n"
    "Exit status: 0 when the entry was written, 1 when it could not be extracted (one line\n"
    "on standard error says why), 2 for a wrong command line.\n";

int usage_error(const std::string& why) {
  if (!why.empty()) std::fprintf(stderr, "rarcat: %s\n", why.c_str());
  std::fputs(USAGE, stderr);
  return 2;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "rarcat: %s\n", why.c_str());
  return 1;
}

bool read_whole_file(const char* path, std::vector<unsigned char>& bytes, std::string& error) {
  FILE* file = std::fopen(path, "rb");
  if (!file) {
    error = std::string("cannot open ") + path + ": " + std::strerror(errno);
    return false;
  }
  unsigned char chunk[1 << 16];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (bytes.size() > UINT32_MAX) {
      std::fclose(file);
      error = std::string("cannot read ") + path + ": larger than 4 GiB";
      return false;
    }
  }
  const bool read_error = std::ferror(file) != 0;
  const int saved_errno = errno;
  std::fclose(file);
  if (read_error) {
    error = std::string("cannot read ") + path + ": " + std::strerror(saved_errno);
    return false;
  }
  return true;
}

void wipe(std::string& secret) {
  volatile char* p = secret.data();
  for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
  secret.clear();
}

}  // namespace

int main(int argc, char** argv) {
  bool password_from_stdin = false;
  std::vector<const char*> operands;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--password-stdin") == 0) {
      password_from_stdin = true;
    } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::fputs(USAGE, stdout);
      std::fputs(HELP, stdout);
      return 0;
    } else if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("rarcat %s\n", QUILLBOX_VERSION);
      return 0;
    } else if (std::strcmp(argv[i], "--") == 0) {
      for (++i; i < argc; ++i) operands.push_back(argv[i]);
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return usage_error(std::string("unknown option ") + argv[i]);
    } else {
      operands.push_back(argv[i]);
    }
  }
  if (operands.size() != 2) return usage_error("");
  const char* archive_path = operands[0];
  const char* entry = operands[1];
  if (std::strlen(entry) > 259) return fail("entry name longer than 259 bytes");

  std::string password;
  if (password_from_stdin) {
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') password.push_back(static_cast<char>(c));
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty() || password.size() > PASSWORD_MAX_BYTES ||
        password.find('\0') != std::string::npos) {
      wipe(password);
      return fail("the password must be 1 to 254 bytes on the first line of standard input");
    }
  }

  std::vector<unsigned char> image;
  std::string error;
  if (!read_whole_file(archive_path, image, error)) {
    wipe(password);
    return fail(error);
  }

  MemoryArchive archive{image.data(), static_cast<uint32_t>(image.size()), 0};
  unsigned char* data = nullptr;
  uint32_t size = 0;
  const int ok =
      rar_extract(&data, &size, entry, &archive, password_from_stdin ? password.c_str() : nullptr);
  wipe(password);
  if (!ok) {
    // The library names a more specific reason whenever it has one; its general "couldn't
    // extract" line alone means that the walk over the file blocks met no entry of that name.
    const std::string reason = rar_last_failure();
    if (reason.rfind("Error - couldn't extract", 0) == 0)
      return fail(std::string(archive_path) + " holds no entry named " + entry + " (`rarpack -l " +
                  archive_path + "` lists the entries)");
    return fail(reason);
  }

  const bool written = std::fwrite(data, 1, size, stdout) == size && std::fflush(stdout) == 0;
  std::free(data);
  if (!written)
    return fail(std::string("cannot write to standard output: ") + std::strerror(errno));
  return 0;
}
