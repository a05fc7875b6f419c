#include "client_log/log_file.h"
#include "client_log/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <system_error>

#include "platform/file_lock.h"

namespace {

namespace fs = std::filesystem;
using client_log::LogFile;
using client_log::rotated_name;

std::string read_all(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

class LogFileTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("log-file-" + client_log::new_session_id());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::unique_ptr<LogFile> open_log() {
    auto file = LogFile::open(folder_ / "logs" / "gui.jsonl");
    EXPECT_TRUE(file) << file.error();
    return file ? std::move(*file) : nullptr;
  }
  fs::path log_path(const char* name) const { return folder_ / "logs" / name; }

  fs::path folder_;
};

TEST(RotatedName, NumbersTheGenerationBeforeTheLastExtension) {
  EXPECT_EQ(rotated_name("/logs/gui.jsonl", 1), fs::path("/logs/gui.1.jsonl"));
  EXPECT_EQ(rotated_name("/logs/gui.jsonl", 2), fs::path("/logs/gui.2.jsonl"));
  EXPECT_EQ(rotated_name("/logs/app.old.log", 1), fs::path("/logs/app.old.1.log"));
  EXPECT_EQ(rotated_name("/logs/gui", 2), fs::path("/logs/gui.2"));
}

TEST_F(LogFileTest, OpenMakesTheFolderAndLockFileButNotTheLog) {
  const auto log = open_log();
  ASSERT_TRUE(log);
  EXPECT_TRUE(fs::exists(log_path("gui.lock")));
  EXPECT_FALSE(fs::exists(log_path("gui.jsonl")));
}

TEST_F(LogFileTest, OpenFailsWhenTheFolderCannotBeMade) {
  write_file(folder_ / "logs", "a file where the folder should be");
  EXPECT_FALSE(LogFile::open(folder_ / "logs" / "gui.jsonl"));
}

// The file rotates only when it is not empty and the line would take it past 1,048,576 bytes.
TEST_F(LogFileTest, RotatesAtTheSizeBoundary) {
  struct Case {
    std::size_t existing;  // bytes already in gui.jsonl
    std::size_t line;      // bytes of the appended line
    bool rotates;
  };
  const Case cases[] = {
      {1'048'000, 600, true},
      {1'047'976, 600, false},  // ends at exactly 1,048,576
      {0, 2'000'000, false},    // a line goes whole into an empty file, however long
      {1, 1'048'576, true},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder_ / "logs");
    const auto log = open_log();
    ASSERT_TRUE(log);
    const std::string before(c.existing, 'o');
    write_file(log_path("gui.jsonl"), before);
    const std::string line = std::string(c.line - 1, 'n') + "\n";

    log->append_line(line);

    SCOPED_TRACE(testing::Message() << c.existing << " + " << c.line);
    if (c.rotates) {
      EXPECT_EQ(read_all(log_path("gui.1.jsonl")), before);
      EXPECT_EQ(read_all(log_path("gui.jsonl")), line);
    } else {
      EXPECT_FALSE(fs::exists(log_path("gui.1.jsonl")));
      EXPECT_EQ(fs::file_size(log_path("gui.jsonl")), c.existing + c.line);
    }
  }
}

TEST_F(LogFileTest, RotationShiftsTheGenerationsAndDropsTheOldest) {
  const auto log = open_log();
  ASSERT_TRUE(log);
  const std::string full(1'048'500, 'c');
  write_file(log_path("gui.jsonl"), full);
  write_file(log_path("gui.1.jsonl"), "first generation\n");
  write_file(log_path("gui.2.jsonl"), "second generation\n");

  log->append_line(std::string(99, 'n') + "\n");

  EXPECT_EQ(read_all(log_path("gui.2.jsonl")), "first generation\n");
  EXPECT_EQ(read_all(log_path("gui.1.jsonl")), full);
  EXPECT_EQ(read_all(log_path("gui.jsonl")), std::string(99, 'n') + "\n");
}

TEST_F(LogFileTest, LineIsLostQuietlyWhenTheLogCannotBeWritten) {
  const auto log = open_log();
  ASSERT_TRUE(log);
  fs::create_directory(log_path("gui.jsonl"));  // a folder where the file should be
  log->append_line("lost\n");
  EXPECT_TRUE(fs::is_directory(log_path("gui.jsonl")));
  EXPECT_FALSE(fs::exists(log_path("gui.1.jsonl")));
}

#ifndef _WIN32
// The whole log folder deleted while the app runs (not only the file): the next line makes it
// again instead of every later line of the session being lost. (Windows refuses to delete the
// folder while the app holds its lock file open in it.)
TEST_F(LogFileTest, TheNextLineMakesADeletedFolderAgain) {
  const auto log = open_log();
  ASSERT_TRUE(log);
  log->append_line("before\n");
  ASSERT_EQ(read_all(log_path("gui.jsonl")), "before\n");
  fs::remove_all(folder_ / "logs");
  log->append_line("after\n");
  EXPECT_EQ(read_all(log_path("gui.jsonl")), "after\n");
  log->append_line("later\n");
  EXPECT_EQ(read_all(log_path("gui.jsonl")), "after\nlater\n");
}
#endif

// Another process holding the lock file (hung, stopped) must not stop logging: after a bounded
// wait the line is appended without the lock and without rotation, and once the lock is free
// again rotation goes on as before.
TEST_F(LogFileTest, LineIsAppendedWithoutRotationWhenTheLockStaysHeld) {
  const auto log = open_log();
  ASSERT_TRUE(log);
  const std::string full(1'048'500, 'c');
  write_file(log_path("gui.jsonl"), full);
  // Lock files exclude every other handle, so this one stands for another process.
  auto other_process = platform::LockFile::open(log_path("gui.lock"));
  ASSERT_TRUE(other_process) << other_process.error();
  auto held = other_process->lock(std::chrono::seconds(10));
  ASSERT_TRUE(held && held->has_value());

  const std::string first(99, '1');
  const std::string second(99, '2');
  auto appended = std::async(std::launch::async, [&] {
    log->append_line(first + "\n");
    log->append_line(second + "\n");
  });
  const bool returned = appended.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  held->reset();  // lets a stuck append finish, so that the test ends either way
  appended.wait();
  ASSERT_TRUE(returned) << "append_line waited for the lock without end";
  EXPECT_EQ(read_all(log_path("gui.jsonl")), full + first + "\n" + second + "\n");
  EXPECT_FALSE(fs::exists(log_path("gui.1.jsonl")));

  log->append_line("free\n");
  EXPECT_EQ(read_all(log_path("gui.1.jsonl")), full + first + "\n" + second + "\n");
  EXPECT_EQ(read_all(log_path("gui.jsonl")), "free\n");
}

// Another process rotates the file between two lines of this one (which may keep the file open
// meanwhile) and leaves the path empty, or a new file or a link there; it may also go on
// holding the lock. The next line goes to what the path names now, or nowhere when that is a
// link, and never into the file rotated away.
TEST_F(LogFileTest, NextLineFollowsARotationByAnotherProcess) {
  enum class AtPath { kNothing, kNewFile, kLink };
  struct Case {
    const char* what;
    AtPath at_path;
    bool keeps_lock;
    std::string expected;  // in gui.jsonl afterwards; for a link, in the file it names
  };
  const Case cases[] = {
      {"rotated", AtPath::kNothing, false, "second\n"},
      {"rotated, a new file put in place", AtPath::kNewFile, false, "new\nsecond\n"},
      {"rotated, a link put in place", AtPath::kLink, false, "target\n"},
      {"rotated, lock still held", AtPath::kNothing, true, "second\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder_ / "logs");
    const auto log = open_log();
    ASSERT_TRUE(log);
    log->append_line("first\n");
    ASSERT_EQ(read_all(log_path("gui.jsonl")), "first\n");

    // Lock files exclude every other handle, so this one stands for another process.
    auto other_process = platform::LockFile::open(log_path("gui.lock"));
    ASSERT_TRUE(other_process) << other_process.error();
    auto held = other_process->lock(std::chrono::seconds(10));
    ASSERT_TRUE(held && held->has_value());
    client_log::rotate(log_path("gui.jsonl"));
    const fs::path target = folder_ / "target.txt";
    if (c.at_path == AtPath::kNewFile)
      write_file(log_path("gui.jsonl"), "new\n");
    if (c.at_path == AtPath::kLink) {
      write_file(target, "target\n");
      std::error_code error;
      fs::create_symlink(target, log_path("gui.jsonl"), error);
      if (error)
        continue;  // this system cannot make symbolic links here
    }
    if (!c.keeps_lock)
      held->reset();

    auto appended = std::async(std::launch::async, [&] { log->append_line("second\n"); });
    ASSERT_EQ(appended.wait_for(std::chrono::seconds(60)), std::future_status::ready);

    EXPECT_EQ(read_all(log_path("gui.1.jsonl")), "first\n");
    EXPECT_EQ(read_all(c.at_path == AtPath::kLink ? target : log_path("gui.jsonl")), c.expected);
  }
}

// A link planted in place of the log or its lock file must not make the logger write to, or
// create, the file it names: that line is not written.
TEST_F(LogFileTest, LinkInPlaceOfTheLogOrLockIsNotFollowed) {
  const fs::path target = folder_ / "elsewhere.txt";
  for (const bool target_exists : {true, false}) {
    for (const char* name : {"gui.jsonl", "gui.lock"}) {
      SCOPED_TRACE(std::string(name) + (target_exists ? ", target exists" : ", dangling link"));
      fs::remove_all(folder_ / "logs");
      fs::create_directories(folder_ / "logs");
      fs::remove(target);
      if (target_exists) {
        // Large enough that following the link would also rotate it away.
        write_file(target, std::string(1'048'570, 'k'));
      }
      std::error_code error;
      fs::create_symlink(target, log_path(name), error);
      if (error)
        GTEST_SKIP() << "this system cannot make symbolic links here: " << error.message();

      auto log = LogFile::open(folder_ / "logs" / "gui.jsonl");
      if (log)
        (*log)->append_line("line\n");
      EXPECT_EQ(log.has_value(), std::string(name) == "gui.jsonl");
      EXPECT_EQ(fs::exists(target), target_exists);
      if (target_exists) {
        EXPECT_EQ(fs::file_size(target), 1'048'570U);
      }
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(log_path(name))));
      EXPECT_FALSE(fs::exists(log_path("gui.1.jsonl")));
    }
  }
}

}  // namespace
