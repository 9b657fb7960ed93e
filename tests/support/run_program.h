// Runs a program the way a user would from a shell, in a test's own temporary directory,
// and collects its exit status, standard output and standard error.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

struct Outcome {
  int status;       // exit status, or -1 when the program did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A new directory under /tmp; empty when it could not be made.
inline std::string make_temp_dir(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "_XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

// Runs `command_line` (program and arguments, already quoted) from `dir`, with
// `stdin_text` on standard input. The streams pass through files in `dir`.
inline Outcome run_program(const std::string& dir, const std::string& command_line,
                           const std::string& stdin_text = "") {
  std::ofstream(dir + "/stdin.txt", std::ios::binary) << stdin_text;
  const std::string cmd =
      "cd '" + dir + "' && " + command_line + " <stdin.txt >stdout.txt 2>stderr.txt";
  const int raw = std::system(cmd.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir + "/stdout.txt"),
          slurp(dir + "/stderr.txt")};
}
