// The desktop opener hands the target over and returns without waiting for what it started,
// and a launcher that cannot be started is an error with the reason. On POSIX the launcher is
// found through PATH, so a stand-in `xdg-open` on a PATH of the test's own plays it.
#include "platform/desktop_opener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#endif

namespace platform {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32

class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    if (const char* old = std::getenv("PATH"))
      old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;
  ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

class DesktopOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        fs::temp_directory_path() / ("desktop-opener-" + std::to_string(std::random_device()()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A launcher that records its arguments and where its standard output goes, then stays in
  // the foreground for a long time, as xdg-open does in a bare session. The record appears
  // whole, by a rename.
  void write_slow_launcher() {
    const fs::path launcher = folder_ / "xdg-open";
    const std::string partial = (folder_ / "record.tmp").string();
    std::ofstream(launcher) << "#!/bin/sh\n"
                            << "out=$(readlink /proc/$$/fd/1)\n"
                            << "printf '%s\\n' \"$#\" \"$1\" \"$out\" $$ > '" << partial << "'\n"
                            << "mv '" << partial << "' '" << (folder_ / "record").string() << "'\n"
                            << "exec sleep 30\n";
    fs::permissions(launcher, fs::perms::owner_all);
  }

  std::string read_when_present(const fs::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path folder_;
};

TEST_F(DesktopOpenerTest, HandsTheTargetOverAndDoesNotWaitForTheLauncher) {
  write_slow_launcher();
  ScopedPath path(folder_.string() + ":/usr/bin:/bin");
  ASSERT_TRUE(open_with_desktop("https://cloud.example.test/a b?c=1").has_value());
  const std::string record = read_when_present(folder_ / "record");
  const std::string expected_start = "1\nhttps://cloud.example.test/a b?c=1\n/dev/null\n";
  ASSERT_EQ(record.substr(0, expected_start.size()), expected_start);
  // The call came back while the launcher still runs in the foreground.
  const pid_t launcher = std::stoi(record.substr(expected_start.size()));
  EXPECT_EQ(::kill(launcher, 0), 0);
  ::kill(launcher, SIGKILL);
}

// A launcher found only through an empty or relative PATH entry (the working folder, where
// anyone could put one) is never started, as if there were none.
TEST_F(DesktopOpenerTest, ALauncherThatCannotStartIsAnErrorWithItsReason) {
  write_slow_launcher();
  fs::create_directories(folder_ / "empty");
  const fs::path previous_folder = fs::current_path();
  fs::current_path(folder_);
  for (const std::string& search : {(folder_ / "empty").string(), std::string("."), std::string(""),
                                    std::string("empty::/nonexistent")}) {
    SCOPED_TRACE("PATH=" + search);
    ScopedPath path(search);
    const auto opened = open_with_desktop("https://cloud.example.test");
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "Could not start xdg-open: No such file or directory (os error 2)");
  }
  fs::current_path(previous_folder);
  // Had one started, its record would be there by now or soon: give it the same time.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(folder_ / "record"));
}

#else

TEST(DesktopOpenerTest, ATargetTheShellCannotOpenIsAnErrorWithItsReason) {
  const auto opened = open_with_desktop("C:\\velmora-test-no-such-folder\\nowhere");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().rfind("Could not open C:\\velmora-test-no-such-folder\\nowhere: ", 0),
            0u)
      << opened.error();
}

#endif

}  // namespace
}  // namespace platform
