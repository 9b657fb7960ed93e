// rarcat as a user runs it: bytes on standard output, or status 1 and one line of reason
// (a name the archive does not hold is said in plain words).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "archive_builder.h"
#include "run_program.h"

using test_archive::Builder;
using test_archive::bytes_of;

namespace {

// Gives each test a fresh temporary directory, removed with all its files in TearDown, and runs
// the rarcat program from it.
class Rarcat : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("quillbox_rarcat");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Writes the bytes as a file in the test directory and returns its full path for the command
  // line.
  std::string write(const std::string& name, const std::vector<unsigned char>& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // args is appended to the program path as shell words, hence the quoted paths in the tests;
  // stdin_text goes to the program's standard input.
  Outcome rarcat(const std::string& args, const std::string& stdin_text = "") {
    return run_program(dir_, std::string(RARCAT_PATH) + " " + args, stdin_text);
  }

  std::string dir_;
};

}  // namespace

TEST_F(Rarcat, WritesTheEntryOrOneLineOfReason) {
  Builder b;
  // A sub-header ahead of the entry makes the call fail before "x" is reached.
  b.block(TYPE_SUBHEADER, FLAG_DATA_FOLLOWS, 2).file({.name = "x", .packed = bytes_of("1")});
  const std::string sub = write("sub.rar", b.bytes());
  Builder good;
  // The payload holds a zero byte, so the expected output checks that all 7 bytes reach standard
  // output.
  good.file({.name = "Tunes\\Song.XM", .packed = bytes_of(std::string("bin\0ary", 7))});
  const std::string ok = write("ok.rar", good.bytes());
  // These bytes are no archive of the expected format, which brings out the library's format
  // message.
  const std::string bad = write("bad.rar", bytes_of("RE~^ old"));
  Builder damaged;
  damaged.file({.name = "x", .packed = bytes_of("abc"), .data_crc = 0x12345678});
  const std::string crc = write("crc.rar", damaged.bytes());

  // The stored "Tunes\\Song.XM" is found under a lower-case, slash-separated name, and each
  // failure prints the reason with a "rarcat: " prefix and no output.
  struct Case {
    std::string args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"'" + ok + "' tunes/song.xm", 0, std::string("bin\0ary", 7), ""},
      {"'" + sub + "' x", 1, "", "rarcat: Sorry, sub-headers not supported.\n"},
      {"'" + bad + "' x", 1, "",
       "rarcat: Attention: format as OLD detected! Can't handel archive!\n"},
      {"'" + ok + "' nothere", 1, "",
       "rarcat: " + ok + " holds no entry named nothere (`rarpack -l " + ok +
           "` lists the entries)\n"},
      // A damaged entry is not a missing one: the library's own reason stands.
      {"'" + crc + "' x", 1, "",
       "rarcat: CRC32 error - file couldn't be decompressed correctly!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome r = rarcat(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(Rarcat, MissingArchiveAndBadPasswordInput) {
  Outcome missing = rarcat("'" + dir_ + "/none.rar' x");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  // Only two parts of the message are checked: its prefix and the archive's name.
  EXPECT_NE(missing.err.find("rarcat: cannot open"), std::string::npos);
  EXPECT_NE(missing.err.find("none.rar"), std::string::npos);

  Builder good;
  good.file({.name = "a", .packed = bytes_of("A")});
  const std::string ok = write("ok.rar", good.bytes());
  // With --password-stdin the password is read as a line from standard input, and an empty line
  // makes rarcat fail.
  Outcome empty_password = rarcat("--password-stdin '" + ok + "' a", "\n");
  EXPECT_EQ(empty_password.status, 1);
  Outcome with_password = rarcat("--password-stdin '" + ok + "' a", "secret\n");
  EXPECT_EQ(with_password.status, 0);  // the entry is not encrypted: the password is unused
  EXPECT_EQ(with_password.out, "A");
}
