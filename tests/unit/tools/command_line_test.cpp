// Every program in tools/ answers --help (and -h) on standard output with status 0, and a
// wrong option with its name and the usage on standard error and status 2, writing nothing
// to standard output. Each runs in an empty folder of its own, so that a tool that went on
// to do its work anyway would be caught by the files it left there.
#include <gtest/gtest.h>
#include <dirent.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "quillbox_version.h"
#include "run_program.h"

namespace {

struct Tool {
  const char* name;
  const char* path;
};

const Tool TOOLS[] = {
    {"rarpack", RARPACK_PATH},         {"rarcat", RARCAT_PATH},
    {"tunegen", TUNEGEN_PATH},         {"tunerender", TUNERENDER_PATH},
    {"tunemeasure", TUNEMEASURE_PATH}, {"skinpaint", SKINPAINT_PATH},
};

void PrintTo(const Tool& tool, std::ostream* out) { *out << tool.name; }

// The files in `dir` other than the run's own stdin.txt, stdout.txt and stderr.txt.
std::vector<std::string> left_behind(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != ".." && name != "stdin.txt" && name != "stdout.txt" &&
          name != "stderr.txt")
        names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

class ToolCommandLine : public ::testing::TestWithParam<Tool> {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("quillbox_tool");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  Outcome run(const std::string& args) {
    return run_program(dir_, std::string("'") + GetParam().path + "' " + args);
  }

  std::string usage() const { return std::string("usage: ") + GetParam().name; }

  std::string dir_;
};

TEST_P(ToolCommandLine, HelpGoesToStandardOutputWithStatusZero) {
  for (const char* flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    const Outcome o = run(flag);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.rfind(usage(), 0), 0u) << o.out;
    EXPECT_GT(o.out.size(), usage().size() + 80) << "more than the usage line: what the tool does";
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(left_behind(dir_), std::vector<std::string>{});
  }
}

// Every tool names the one project version that the package and the Windows program carry.
TEST_P(ToolCommandLine, VersionIsTheProjectVersion) {
  const Outcome o = run("--version");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, std::string(GetParam().name) + " " + QUILLBOX_VERSION + "\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(left_behind(dir_), std::vector<std::string>{});
}

TEST_P(ToolCommandLine, WrongOptionGivesItsNameTheUsageAndStatusTwo) {
  // Alone, and in front of operands that would otherwise be worked on.
  for (const char* args : {"--no-such-option", "--no-such-option in.bin out.bin"}) {
    SCOPED_TRACE(args);
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("--no-such-option"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(usage()), std::string::npos) << o.err;
    EXPECT_EQ(left_behind(dir_), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolCommandLine, ::testing::ValuesIn(TOOLS),
                         [](const ::testing::TestParamInfo<Tool>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
