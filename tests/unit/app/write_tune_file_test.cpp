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
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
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

}  // namespace
