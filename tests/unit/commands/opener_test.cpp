// A program named in place of the desktop's opener gets the target as its one argument, is
// waited for, and its failure becomes the opener's error text.
#include "src/commands/opener.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace velmora {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32

class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("opener-" + std::to_string(std::random_device()()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  AppOptions options_with_opener(const std::string& body) {
    const fs::path program = folder_ / "opener";
    std::ofstream(program) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(program, fs::perms::owner_all);
    AppOptions options;
    options.opener = program.string();
    return options;
  }

  fs::path folder_;
};

TEST_F(OpenerTest, TheNamedProgramGetsExactlyTheTargetAndIsWaitedFor) {
  const fs::path record = folder_ / "record";
  const auto options =
      options_with_opener("sleep 0.2; printf '%s|' \"$@\" > '" + record.string() + "'");
  ASSERT_TRUE(open_for_user(options, "https://cloud.example.test").has_value());
  std::ifstream in(record);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "https://cloud.example.test|");
}

TEST_F(OpenerTest, FailuresBecomeTheOpenersErrorText) {
  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"printf '\\n  No browser here.  \\n\\n' >&2; exit 3", "No browser here."},
      {"exit 4", "The opener ended with exit code 4."},
  };
  for (const auto& test : cases) {
    const auto opened = open_for_user(options_with_opener(test.body), "https://x.test");
    ASSERT_FALSE(opened.has_value()) << test.body;
    EXPECT_EQ(opened.error(), test.error);
  }
  AppOptions missing;
  missing.opener = (folder_ / "no-such-opener").string();
  const auto opened = open_for_user(missing, "https://x.test");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "No such file or directory (os error 2)");
}

#endif

}  // namespace
}  // namespace velmora
