#include "client_log/log_file.h"
#include "client_log/session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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

}  // namespace
