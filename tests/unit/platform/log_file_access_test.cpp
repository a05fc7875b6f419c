// Lock files, appends and reads as the log uses them, on both platforms: waiting for a lock that
// another holder keeps is bounded, and neither opens through a symbolic link in its place.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/file_append.h"
#include "platform/file_lock.h"
#include "platform/locked_file.h"
#include "platform/shared_file_read.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <future>
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LogFileAccess : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("velmora-log-access-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  static std::string content(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  fs::path folder_;
};

TEST_F(LogFileAccess, LockWaitsABoundedTimeForAnotherHolder) {
  auto holder = platform::LockFile::open(folder_ / "gui.lock");
  auto waiter = platform::LockFile::open(folder_ / "gui.lock");
  ASSERT_TRUE(holder && waiter);
  auto held = holder->lock(10s);
  ASSERT_TRUE(held && held->has_value());

  // The holder keeps it: the wait ends with no lock, and it can end at once.
  for (const auto wait : {0ms, 200ms}) {
    const auto refused = waiter->lock(wait);
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_FALSE(refused->has_value()) << "a lock another handle holds, after " << wait.count();
  }

  // A holder that lets go during the wait hands the lock over.
  std::thread release([&held] {
    std::this_thread::sleep_for(100ms);
    held->reset();
  });
  const auto taken = waiter->lock(30s);
  release.join();
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_TRUE(taken->has_value());
}

// A link in place of a log file or lock file must not be followed: appending through it would
// write to (or create) whatever file it names.
TEST_F(LogFileAccess, NeitherOpensThroughASymbolicLink) {
  const fs::path target = folder_ / "elsewhere.txt";
  for (const bool target_exists : {true, false}) {
    for (const char* name : {"gui.jsonl", "gui.lock"}) {
      SCOPED_TRACE(std::string(name) + (target_exists ? ", target exists" : ", dangling link"));
      fs::remove(target);
      if (target_exists)
        std::ofstream(target, std::ios::binary) << "keep\n";
      const fs::path link = folder_ / name;
      fs::remove(link);
      std::error_code error;
      fs::create_symlink(target, link, error);
      if (error)
        GTEST_SKIP() << "this system cannot make symbolic links here: " << error.message();

      const bool opened =
          std::string(name) == "gui.lock"
              ? platform::LockFile::open(link).has_value()
              : platform::append_to_file(link, "line\n").has_value() ||
                    platform::append_to_file(link, "line\n", platform::OtherWriters::kMayWrite)
                        .has_value();
      EXPECT_FALSE(opened);
      EXPECT_EQ(fs::exists(target), target_exists);
      if (target_exists) {
        EXPECT_EQ(content(target), "keep\n");
      }
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    }
  }
}

// Appends from writers that do not exclude each other each land whole.
TEST_F(LogFileAccess, AppendsWithOtherWritersLandWhole) {
  const fs::path log = folder_ / "gui.jsonl";
  ASSERT_TRUE(platform::append_to_file(log, "first\n"));
  const std::string long_line = std::string(100000, 'x') + "\n";
  ASSERT_TRUE(platform::append_to_file(log, long_line, platform::OtherWriters::kMayWrite));
  ASSERT_TRUE(platform::append_to_file(log, "last\n", platform::OtherWriters::kMayWrite));
  EXPECT_EQ(content(log), "first\n" + long_line + "last\n");
}

#ifndef _WIN32
// Whatever stands in a log's place that is not a regular file is refused at once: a FIFO would
// otherwise hold the open until a peer came (start-up and export never answering). A call that
// blocks all the same is freed after a while through the FIFO's other end, and fails the case.
TEST_F(LogFileAccess, AnythingButARegularFileIsRefusedWithoutWaiting) {
  struct Access {
    const char* name;
    std::function<bool(const fs::path&)> opens;
  };
  const Access accesses[] = {
      {"append",
       [](const fs::path& path) { return platform::append_to_file(path, "x\n").has_value(); }},
      {"append beside other writers",
       [](const fs::path& path) {
         return platform::append_to_file(path, "x\n", platform::OtherWriters::kMayWrite)
             .has_value();
       }},
      {"lock file",
       [](const fs::path& path) { return platform::LockFile::open(path).has_value(); }},
      {"export read",
       [](const fs::path& path) { return platform::read_shared_file(path).has_value(); }},
      {"pending report",
       [](const fs::path& path) { return platform::LockedFile::open_existing(path).has_value(); }},
  };
  const fs::path fifo = folder_ / "gui.jsonl";
  const fs::path folder = folder_ / "gui.1.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  fs::create_directory(folder);
  for (const Access& access : accesses) {
    for (const fs::path& path : {fifo, folder}) {
      SCOPED_TRACE(std::string(access.name) + " of " + path.filename().string());
      auto opened = std::async(std::launch::async, access.opens, path);
      if (opened.wait_for(5s) != std::future_status::ready) {
        ADD_FAILURE() << "blocked on the FIFO";
        // A reader that stays frees a writer; a writer that comes and goes frees a reader and
        // then gives it the end of the stream.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        while (opened.wait_for(50ms) != std::future_status::ready) {
          if (const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0)
            ::close(writer);
        }
        ::close(reader);
      }
      EXPECT_FALSE(opened.get());
    }
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_empty(folder));
}
#endif

}  // namespace
