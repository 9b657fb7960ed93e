// write_tune_file writes all or nothing: the target holds either the new tune or what it
// held before, and no temporary file is left either way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app.h"

namespace fs = std::filesystem;

namespace {

class WriteTuneFile : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillbox-write-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string path(const char* name) const { return (dir / name).string(); }
  static std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void put(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }
  size_t entry_count() const {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }

  fs::path dir;
};

const unsigned char TUNE[] = "IMPM tune bytes\0with a zero";

TEST_F(WriteTuneFile, WritesANewFile) {
  ASSERT_TRUE(write_tune_file(path("a.it").c_str(), TUNE, sizeof TUNE));
  EXPECT_EQ(contents(path("a.it")), std::string(reinterpret_cast<const char*>(TUNE), sizeof TUNE));
  EXPECT_EQ(entry_count(), 1u);
}

TEST_F(WriteTuneFile, ReplacesALongerExistingFileWhole) {
  put(path("a.it"), std::string(4096, 'x'));
  ASSERT_TRUE(write_tune_file(path("a.it").c_str(), TUNE, 4));
  EXPECT_EQ(contents(path("a.it")), "IMPM");
  EXPECT_EQ(entry_count(), 1u);
}

TEST_F(WriteTuneFile, FailureLeavesTheExistingFileAndNoTemporary) {
  put(path("kept.xm"), "old tune");
  struct Case {
    const char* name;
    std::string target;
    const unsigned char* data;
  };
  // No data (the extraction failed); a target that is a directory, so the finished
  // temporary cannot replace it; a target in a folder that does not exist.
  fs::create_directory(dir / "folder.it");
  const Case cases[] = {{"no data", path("kept.xm"), nullptr},
                        {"target is a directory", path("folder.it"), TUNE},
                        {"missing folder", path("nowhere/x.it"), TUNE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(write_tune_file(c.target.c_str(), c.data, sizeof TUNE));
  }
  EXPECT_EQ(contents(path("kept.xm")), "old tune");
  EXPECT_TRUE(fs::is_directory(dir / "folder.it"));
  EXPECT_EQ(entry_count(), 2u) << "only kept.xm and folder.it";
}

// What another user of a shared folder may have put where the temporary file once went
// ("<name>.part"): a link to a file of the extracting user's elsewhere, and a file. Neither
// is opened, followed, written or removed; the tune lands in the target as a regular file.
TEST_F(WriteTuneFile, APlantedLinkOrFileAtTheOldTemporaryNameIsNeverWritten) {
  char pattern[] = "/tmp/quillbox-victim-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path elsewhere = pattern;
  const std::string victim = (elsewhere / "precious.txt").string();
  put(victim, "the user's own file");
  struct Case {
    const char* target;
    bool link;  // a symbolic link to the victim, else a file of its own
  };
  for (const Case& c : {Case{"cobalt.xm", true}, Case{"aurora.it", false}}) {
    SCOPED_TRACE(c.target);
    const std::string planted = path(c.target) + ".part";
    if (c.link)
      fs::create_symlink(victim, planted);
    else
      put(planted, "planted");
    std::string reason = "unset";
    ASSERT_TRUE(write_tune_file(path(c.target).c_str(), TUNE, sizeof TUNE, &reason)) << reason;
    EXPECT_EQ(reason, "");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path(c.target)))) << "not a regular file";
    EXPECT_EQ(contents(path(c.target)),
              std::string(reinterpret_cast<const char*>(TUNE), sizeof TUNE));
    if (c.link) {
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(planted)));
      EXPECT_EQ(fs::read_symlink(planted), victim);
    } else {
      EXPECT_EQ(contents(planted), "planted");
    }
  }
  EXPECT_EQ(contents(victim), "the user's own file");
  EXPECT_EQ(entry_count(), 4u) << "the two tunes and the two planted entries, no temporary";
  fs::remove_all(elsewhere);
}

// The tune's file is made like any file of the user's programs: 0644 less the umask.
TEST_F(WriteTuneFile, TheFileHasMode0644LessTheUmask) {
  for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(0)}) {
    SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << mask);
    const mode_t old_mask = umask(mask);
    const bool written = write_tune_file(path("a.it").c_str(), TUNE, sizeof TUNE);
    umask(old_mask);
    ASSERT_TRUE(written);
    struct stat info = {};
    ASSERT_EQ(lstat(path("a.it").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644 & ~mask);
  }
}

// A failure says why, in the system's words.
TEST_F(WriteTuneFile, AFailureGivesTheReason) {
  std::string reason;
  EXPECT_FALSE(write_tune_file(path("nowhere/x.it").c_str(), TUNE, sizeof TUNE, &reason));
  EXPECT_EQ(reason, "No such file or directory");
  EXPECT_FALSE(write_tune_file(path("x.it").c_str(), nullptr, 0, &reason));
  EXPECT_EQ(reason, "cannot be extracted from the archive");
}

}  // namespace
