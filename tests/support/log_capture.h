// Points the extraction library's debug log at a fresh file of the test's own and reads
// it back as (source line, message) pairs, so tests can compare exact log lines.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "rar_state.h"

class LogCapture {
 public:
  LogCapture() {
    char name[] = "/tmp/quillbox_log_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path_ = name;
    log_open(path_.c_str());
    extract_first_call = 0;  // the library must not reopen its own log over ours
  }
  ~LogCapture() { std::remove(path_.c_str()); }

  const std::string& path() const { return path_; }

  // Every logged line as (source line number, message text), in order.
  std::vector<std::pair<unsigned, std::string>> entries() const {
    std::vector<std::pair<unsigned, std::string>> out;
    std::ifstream in(path_);
    std::string head, body;
    while (std::getline(in, head)) {
      const size_t at = head.find("(line ");
      if (at == std::string::npos) continue;  // the log's own title lines
      if (!std::getline(in, body)) break;
      const std::string prefix = "              - ";
      out.emplace_back(static_cast<unsigned>(std::stoul(head.substr(at + 6))),
                       body.rfind(prefix, 0) == 0 ? body.substr(prefix.size()) : body);
    }
    return out;
  }

  std::string text() const {
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
};
