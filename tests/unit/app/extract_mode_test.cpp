// The quillbox program in extract mode, run as a child process in a temporary directory:
// what it writes, what it says, its exit status, and how "/extract" on the command line
// selects the mode.
//
// Failures are made in ways that hold for root too (tests may run as root, for whom
// directory permissions stop nothing): a working directory that has been removed, and a
// file-size limit (RLIMIT_FSIZE, with SIGXFSZ ignored so that a write past it fails with
// EFBIG instead of killing the process).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app.h"

namespace fs = std::filesystem;

namespace {

struct ChildRun {
  int status;       // exit status, or -1 when the child did not exit normally
  std::string err;  // everything it wrote to standard error
};

struct RunOptions {
  std::vector<std::string> args;  // after the program path
  std::string program;            // argv[0] and the file run; the built program if empty
  bool remove_directory = false;  // run in a working directory that no longer exists
  rlim_t file_size_limit = 0;     // bytes, 0 for none
};

ChildRun run_quillbox(const fs::path& dir, const RunOptions& options) {
  const std::string program = options.program.empty() ? QUILLBOX_PATH : options.program;
  std::vector<std::string> strings = {program};
  strings.insert(strings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {-1, "pipe failed"};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 2);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (options.remove_directory && rmdir(dir.c_str()) != 0) _exit(126);
    if (options.file_size_limit != 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit = {options.file_size_limit, options.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // No message box and, should interactive mode be chosen, no window: the video
    // driver named here does not exist.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("SDL_VIDEODRIVER", "quillbox-test-none", 1);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  ChildRun run = {-1, ""};
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) run.err.append(buffer, n);
  close(pipe_fds[0]);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
  return run;
}

RunOptions extract_options(bool remove_directory = false, rlim_t file_size_limit = 0) {
  RunOptions options;
  options.args = {"/extract"};
  options.remove_directory = remove_directory;
  options.file_size_limit = file_size_limit;
  return options;
}

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string file_name(int row) {
  const std::string path = tune_table[row].path;
  return path.substr(path.find('/') + 1);
}

std::string tune_bytes(int row) {
  return contents(fs::path(RES_DIR "/tunes") / tune_table[row].path);
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class ExtractMode : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillbox-extract-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(ExtractMode, WritesEveryTuneReplacingAnExistingFileAndSaysEnjoy) {
  std::ofstream(dir / file_name(1)) << std::string(300000, 'x');  // longer than any tune
  std::ofstream(dir / "notes.txt") << "not a tune";
  // A link planted where the temporary file of one tune once went, to a file outside the
  // folder: that file stays as it is, and the tune is written as a file of its own.
  const fs::path victim = dir.string() + "-victim";
  std::ofstream(victim) << "someone's file";
  fs::create_symlink(victim, dir / (file_name(19) + ".part"));
  const ChildRun run = run_quillbox(dir, extract_options());
  EXPECT_EQ(contents(victim), "someone's file");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / file_name(19))));
  fs::remove(victim);
  fs::remove(dir / (file_name(19) + ".part"));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("[-- TUNES EXTRACTED --] Enjoy :)\n"), std::string::npos) << run.err;

  std::vector<std::string> expected = {"notes.txt"};
  for (int row = 0; row < tune_count; ++row) {
    SCOPED_TRACE(tune_table[row].path);
    expected.push_back(file_name(row));
    EXPECT_TRUE(contents(dir / file_name(row)) == tune_bytes(row)) << "differs from res/tunes";
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir), expected) << "29 tunes, the bystander, nothing else";
  EXPECT_EQ(contents(dir / "notes.txt"), "not a tune");
}

TEST_F(ExtractMode, TunesThatCannotBeWrittenKeepTheirOldFilesAndAreNamedWithTheReason) {
  // A file-size limit in the middle of the tunes' sizes: the larger half cannot be written.
  std::vector<size_t> sizes;
  for (int row = 0; row < tune_count; ++row) sizes.push_back(tune_bytes(row).size());
  std::vector<size_t> sorted = sizes;
  std::sort(sorted.begin(), sorted.end());
  const size_t limit = sorted[sorted.size() / 2];
  std::string failed_list;
  int failed_count = 0;
  for (int row = 0; row < tune_count; ++row) {
    std::ofstream(dir / file_name(row)) << "old " << row;
    if (sizes[row] > limit) {
      ++failed_count;
      failed_list += '\n';
      failed_list += file_name(row) + ": File too large";  // EFBIG, past the limit
    }
  }
  ASSERT_GT(failed_count, 0);

  const ChildRun run = run_quillbox(dir, extract_options(false, limit));
  EXPECT_EQ(run.status, 2);
  const std::string box = "[Oh my...] " + std::to_string(failed_count) + " of " +
                          std::to_string(tune_count) +
                          " tunes could not be written:" + failed_list + "\n";
  EXPECT_NE(run.err.find(box), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("TUNES EXTRACTED"), std::string::npos);
  for (int row = 0; row < tune_count; ++row) {
    SCOPED_TRACE(tune_table[row].path);
    if (sizes[row] > limit)
      EXPECT_EQ(contents(dir / file_name(row)), "old " + std::to_string(row));
    else
      EXPECT_TRUE(contents(dir / file_name(row)) == tune_bytes(row));
  }
  EXPECT_EQ(names_in(dir).size(), static_cast<size_t>(tune_count)) << "no temporary left";
}

TEST_F(ExtractMode, AnUnwritableDirectoryFailsEveryTuneWithTheReason) {
  const ChildRun run = run_quillbox(dir, extract_options(true));
  EXPECT_EQ(run.status, 2);
  std::string box = "[Oh my...] 29 of 29 tunes could not be written:";
  for (int row = 0; row < tune_count; ++row) {
    box += '\n';
    box += file_name(row) + ": No such file or directory";
  }
  box += '\n';
  EXPECT_NE(run.err.find(box), std::string::npos) << run.err;
}

// How "/extract" in the command line selects the mode: case-sensitive, anywhere in the
// arguments, as a substring; the program's own path does not count.
struct ModeCase {
  const char* name;
  const char* program_dir;  // the program is run through a link in this folder
  std::vector<std::string> args;
  bool extract;
};

void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

class ModeSelection : public testing::TestWithParam<ModeCase> {};

TEST_P(ModeSelection, FollowsTheWordInTheCommandLine) {
  char pattern[] = "/tmp/quillbox-mode-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const fs::path work = dir / "work", link_dir = dir / GetParam().program_dir;
  fs::create_directories(work);
  fs::create_directories(link_dir);
  fs::create_symlink(QUILLBOX_PATH, link_dir / "quillbox");

  RunOptions options;
  options.args = GetParam().args;
  options.program = (link_dir / "quillbox").string();
  const ChildRun run = run_quillbox(work, options);
  const size_t files = names_in(work).size();
  fs::remove_all(dir);
  if (GetParam().extract) {
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(files, static_cast<size_t>(tune_count));
  } else {
    EXPECT_NE(run.status, 1) << run.err;
    EXPECT_EQ(files, 0u);
    EXPECT_EQ(run.err.find("TUNES EXTRACTED"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModeSelection,
    testing::Values(
        ModeCase{"BareArgument", "bin", {"/extract"}, true},
        ModeCase{"AmongOtherArguments", "bin", {"-v", "/extract", "x"}, true},
        ModeCase{"StartOfALongerWord", "bin", {"/extracting"}, true},
        ModeCase{"InsideAnArgument", "bin", {"c:/extract/here"}, true},
        ModeCase{"InTheProgramPathOnly", "extracted", {}, false},
        ModeCase{"InTheProgramPathAndAnArgument", "extracted", {"/extract"}, true},
        ModeCase{"InAQuotedProgramPath", "music /extract disk", {}, false},
        ModeCase{"AfterAQuotedProgramPath", "music disk", {"/extract"}, true},
        // A quote in the program's path is written \" inside its quotes: it
        // neither ends the path early (so that the rest of the path would count
        // as arguments) nor hides the arguments after it.
        ModeCase{"QuoteInAQuotedProgramPath", "12\" singles/extracted", {}, false},
        ModeCase{"AfterAQuoteInAQuotedProgramPath", "12\" singles/extracted", {"/extract"}, true},
        ModeCase{"QuoteInAProgramPathWithoutBlanks", "12\"singles", {"/extract"}, true},
        ModeCase{"BackslashesBeforeAQuoteInTheProgramPath", "back\\\\\" /extract x", {}, false},
        ModeCase{"TrailingBackslashInAProgramFolder", "dir\\ /extract\\", {}, false},
        ModeCase{"NoArguments", "bin", {}, false},
        ModeCase{"UpperCase", "bin", {"/EXTRACT"}, false},
        ModeCase{"DashInsteadOfSlash", "bin", {"-extract"}, false},
        ModeCase{"SplitAcrossArguments", "bin", {"/", "extract"}, false}),
    [](const testing::TestParamInfo<ModeCase>& param_info) { return param_info.param.name; });

}  // namespace
