// rarpack as a user runs it: archives that extract, `-l` listing what was written,
// reproducible output with --time, and failures that leave no half-written archive.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rar_writer.h"
#include "run_program.h"
#include "rarfile.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Each test gets a fresh temporary directory holding in, in/sub and out. All paths are given
// relative to it.
class RarpackCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("quillbox_rarpack");
    ASSERT_FALSE(dir_.empty());
    ASSERT_EQ(mkdir((dir_ + "/in").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/in/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/out").c_str(), 0755), 0);
  }
  void TearDown() override {
    // One test leaves out read-only if it fails midway, so write access is restored before the
    // directory is removed.
    chmod((dir_ + "/out").c_str(), 0755);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  void write(const std::string& rel, const std::string& bytes) {
    std::ofstream(dir_ + "/" + rel, std::ios::binary) << bytes;
  }

  // Runs rarpack in the test directory, so that relative paths name the inputs.
  Outcome rarpack(const std::string& args, const std::string& stdin_text = "") {
    return run_program(dir_, std::string(RARPACK_PATH) + " " + args, stdin_text);
  }

  // Names starting with '.' are skipped, which also drops "." and "..". The order is whatever
  // readdir gives.
  std::vector<std::string> files_in(const std::string& rel) {
    std::vector<std::string> names;
    if (DIR* d = opendir((dir_ + "/" + rel).c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }

  // Reads the archive with the library. It returns empty bytes when rar_extract fails, and the
  // library's buffer is released with std::free.
  Bytes extract(const std::string& archive, const std::string& name, const char* password) {
    const std::string image = slurp(dir_ + "/" + archive);
    MemoryArchive a{reinterpret_cast<const unsigned char*>(image.data()),
                    static_cast<uint32_t>(image.size()), 0};
    unsigned char* out = nullptr;
    uint32_t size = 0;
    Bytes result;
    if (rar_extract(&out, &size, name.c_str(), &a, password)) result.assign(out, out + size);
    std::free(out);
    return result;
  }

  std::string dir_;
};

// Text lines with row numbers cycling through 0 to 63, cut to exactly n bytes. It repeats often,
// which gives the LZ coder matches.
std::string pattern_text(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += "row " + std::to_string(i % 64) + " note C-4 01 ..\n";
  s.resize(n);
  return s;
}

TEST_F(RarpackCli, ArchivesExtractAndListWhatWasWritten) {
  const std::string a = pattern_text(20000), b = "tiny", c;
  write("in/a.xm", a);
  write("in/sub/b.it", b);
  write("in/c.mod", c);
  struct Case {
    const char* args;
    const char* stdin_text;
    const char* password;
    char method;
    const char* second_flags;  // `-l` flags column of the second entry
  };
  // The second entry's flags column shows S with -s, E with a password, and "-" with neither. The
  // "pw\r\n" case expects the carriage return to be stripped along with the newline.
  const Case cases[] = {
      {"", "", nullptr, '3', "-"},
      {"-m0", "", nullptr, '0', "-"},
      {"-m5 -s", "", nullptr, '5', "S"},
      {"-m1 -s --password-stdin", "hunter2\n", "hunter2", '1', "SE"},
      {"--mode=lz --password-stdin", "pw\r\n", "pw", '3', "E"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args);
    const Outcome made =
        rarpack(std::string(k.args) + " out/x.rar in/a.xm ./in/sub/b.it in/c.mod", k.stdin_text);
    ASSERT_EQ(made.status, 0) << made.err;
    // Names are stored with backslashes. b.it is looked up with slashes and still extracts, and
    // the listing shows its leading "./" dropped.
    EXPECT_EQ(extract("out/x.rar", "in\\a.xm", k.password), Bytes(a.begin(), a.end()));
    EXPECT_EQ(extract("out/x.rar", "in/sub/b.it", k.password), Bytes(b.begin(), b.end()));
    const Outcome listed = rarpack("-l out/x.rar");
    ASSERT_EQ(listed.status, 0) << listed.err;
    // One line per entry: packed, unpacked, method, flags, CRC, name.
    std::istringstream lines(listed.out);
    std::string line;
    std::vector<std::vector<std::string>> rows;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::vector<std::string> row;
      for (std::string f; fields >> f;) row.push_back(f);
      // Only rows with six fields and a two-character method such as "m3" count, which skips any
      // header or summary lines.
      if (row.size() == 6 && row[2].size() == 2 && row[2][0] == 'm') rows.push_back(row);
    }
    ASSERT_EQ(rows.size(), 3u) << listed.out;
    EXPECT_EQ(rows[0][5], "in\\a.xm");
    EXPECT_EQ(rows[1][5], "in\\sub\\b.it");
    EXPECT_EQ(rows[2][5], "in\\c.mod");
    EXPECT_EQ(rows[0][1], std::to_string(a.size()));
    EXPECT_EQ(rows[1][1], "4");
    EXPECT_EQ(rows[2][1], "0");
    EXPECT_EQ(rows[0][2], std::string("m") + k.method);
    EXPECT_EQ(rows[1][3], k.second_flags);
    EXPECT_EQ(rows[1][4], "50B897C9");  // CRC-32 of "tiny" (as gzip computes it)
  }
}

TEST_F(RarpackCli, FixedTimeMakesTheArchiveReproducible) {
  write("in/a.xm", pattern_text(5000));
  write("in/b.xm", pattern_text(7000).substr(100));
  ASSERT_EQ(rarpack("--time=2001-02-03T04:05:06 out/1.rar in/a.xm").status, 0);
  // A null times argument sets the file's times to now, so the second run sees a different mtime.
  utimes((dir_ + "/in/a.xm").c_str(), nullptr);  // a new mtime must not matter
  ASSERT_EQ(rarpack("--time=2001-02-03T04:05:06 out/2.rar in/a.xm").status, 0);
  const std::string one = slurp(dir_ + "/out/1.rar");
  EXPECT_EQ(one, slurp(dir_ + "/out/2.rar"));
  // Nor the thread count.
  ASSERT_EQ(rarpack("-mt1 --time=2001-02-03T04:05:06 out/t1.rar in/a.xm in/b.xm").status, 0);
  ASSERT_EQ(rarpack("-mt3 --time=2001-02-03T04:05:06 out/t3.rar in/a.xm in/b.xm").status, 0);
  EXPECT_EQ(slurp(dir_ + "/out/t1.rar"), slurp(dir_ + "/out/t3.rar"));
  std::vector<ListedEntry> listed;
  // The listing is read from the first archive's bytes. Its DOS time must match the --time value.
  ASSERT_TRUE(rarpack_list(reinterpret_cast<const unsigned char*>(one.data()), one.size(), nullptr,
                           listed, nullptr));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].dos_time, rarpack_dos_time(2001, 2, 3, 4, 5, 6));
}

// Sampled sound that the audio predictor codes smaller than LZ: a tone whose pitch slides,
// with a little noise.
std::string sliding_tone(size_t n) {
  std::string s(n, '\0');
  uint32_t noise = 12345;
  double phase = 0;
  for (size_t i = 0; i < n; ++i) {
    // The phase step grows from 0.05 to 0.15 over the sample, so the pitch rises. The top 3 bits
    // of a linear congruential generator add 0 to 7, which keeps each value within 38 to 225.
    phase += 0.05 + 0.1 * static_cast<double>(i) / static_cast<double>(n);
    noise = noise * 1103515245u + 12345u;
    s[i] = static_cast<char>(128 + static_cast<int>(90 * std::sin(phase)) +
                             static_cast<int>(noise >> 29));
  }
  return s;
}

// --decode-weights reaches the encoder: with audio bytes charged more than any coding could
// save, auto mode codes the tone as LZ mode does, byte for byte; by default it takes audio.
TEST_F(RarpackCli, DecodeWeightsSteerTheModeChoice) {
  const std::string tone = sliding_tone(30000);
  write("in/tone.raw", tone);
  struct Case {
    const char* args;
    bool same_as_lz;
  };
  const Case cases[] = {
      {"", false},
      {"--decode-weights=200:100000", true},
      {"--decode-weights=200:100000:16:128:128:128:128", true},
      {"--decode-weights=0:0", false},
      {"--decode-weights=0:0:0:0:0:0:0", false},
      {"--entry-weights=in/tone.raw=200:100000", true},
      {"--decode-weights=200:100000 --entry-weights=in/tone.raw=0:0", false},
  };
  // The reference: LZ mode forced, with the same heavy weights and the same fixed time, so a
  // matching auto-mode archive is byte for byte the same file.
  ASSERT_EQ(
      rarpack(
          "--time=2001-02-03T04:05:06 --mode=lz --decode-weights=200:100000 out/lz.rar in/tone.raw")
          .status,
      0);
  const std::string lz = slurp(dir_ + "/out/lz.rar");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome made =
        rarpack(std::string("--time=2001-02-03T04:05:06 ") + c.args + " out/auto.rar in/tone.raw");
    ASSERT_EQ(made.status, 0) << made.err;
    // A per-entry weight overrides the global one in both directions, as the last two cases show.
    EXPECT_EQ(slurp(dir_ + "/out/auto.rar") == lz, c.same_as_lz);
    EXPECT_EQ(extract("out/auto.rar", "in\\tone.raw", nullptr), Bytes(tone.begin(), tone.end()));
  }
}

TEST_F(RarpackCli, FailuresLeaveNoArchiveBehind) {
  write("in/a.xm", "data");
  write("out/keep.rar", "previous archive");
  // A 258-character name is expected to fail with "too long".
  const std::string long_name = "in/" + std::string(258, 'n');
  write(long_name, "x");
  // Status 1: the archive could not be written; status 2: the command line is wrong, and
  // the usage follows the reason.
  struct Case {
    const char* what;
    std::string args;
    std::string stdin_text;
    const char* message;
    int status;
  };
  // Each case names a text that stderr must contain and the exit status it must return.
  const Case cases[] = {
      {"missing input", "out/keep.rar in/a.xm in/missing.xm", "", "in/missing.xm", 1},
      {"input is a folder", "out/keep.rar in/sub", "", "not a regular file", 1},
      {"name too long", "out/keep.rar " + long_name, "", "too long", 1},
      {"no password", "--password-stdin out/keep.rar in/a.xm", "", "password", 1},
      {"empty password", "--password-stdin out/keep.rar in/a.xm", "\n", "password", 1},
      {"password too long", "--password-stdin out/keep.rar in/a.xm", std::string(255, 'p') + "\n",
       "password", 1},
      {"unknown option", "-m9 out/keep.rar in/a.xm", "", "unknown option -m9\nusage: rarpack", 2},
      {"bad time", "--time=2001-13-01T00:00:00 out/keep.rar in/a.xm", "", "bad time", 2},
      {"one decode weight", "--decode-weights=200 out/keep.rar in/a.xm", "", "bad decode weights",
       2},
      {"negative decode weight", "--decode-weights=-1:12 out/keep.rar in/a.xm", "",
       "bad decode weights", 2},
      {"decode weight too big", "--decode-weights=200:100001 out/keep.rar in/a.xm", "",
       "bad decode weights", 2},
      {"three decode weights", "--decode-weights=200:12:16 out/keep.rar in/a.xm", "",
       "bad decode weights", 2},
      {"empty symbol weight", "--decode-weights=200:12:16::0:0:0 out/keep.rar in/a.xm", "",
       "bad decode weights", 2},
      {"eight decode weights", "--decode-weights=1:2:3:4:5:6:7:8 out/keep.rar in/a.xm", "",
       "bad decode weights", 2},
      {"no input", "out/keep.rar", "", "usage: rarpack", 2},
      {"zero threads", "-mt0 out/keep.rar in/a.xm", "", "bad thread count", 2},
      {"bad thread count", "-mtx out/keep.rar in/a.xm", "", "bad thread count", 2},
      {"entry weights without a file", "--entry-weights=200:12 out/keep.rar in/a.xm", "",
       "bad entry weights", 2},
      {"entry weights for another file", "--entry-weights=in/b.xm=200:12 out/keep.rar in/a.xm", "",
       "not among the files", 2},
      {"entry weights twice",
       "--entry-weights=in/a.xm=1:2 --entry-weights=in/a.xm=3:4 out/keep.rar in/a.xm", "",
       "given twice", 2},
      {"unwritable folder", "out/nowhere/x.rar in/a.xm", "", "out/nowhere/x.rar", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = rarpack(c.args, c.stdin_text);
    EXPECT_EQ(o.status, c.status);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    // After every failure, the earlier archive is untouched and no new or temporary file remains
    // in out.
    EXPECT_EQ(slurp(dir_ + "/out/keep.rar"), "previous archive");
    EXPECT_EQ(files_in("out"), std::vector<std::string>{"keep.rar"});
  }
  if (geteuid() != 0) {  // root may write anywhere
    // With out read-only, the archive cannot be created. The error must name the path, and nothing
    // may be left behind.
    chmod((dir_ + "/out").c_str(), 0555);
    const Outcome o = rarpack("out/new.rar in/a.xm");
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.err.find("out/new.rar"), std::string::npos) << o.err;
    chmod((dir_ + "/out").c_str(), 0755);
    EXPECT_EQ(files_in("out"), std::vector<std::string>{"keep.rar"});
  }
}

}  // namespace
