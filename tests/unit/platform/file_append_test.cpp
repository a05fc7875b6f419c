// POSIX: whole appends (the size-limit case needs fork and setrlimit) and replacing renames.
#ifndef _WIN32

#include "platform/file_append.h"
#include "platform/file_rename.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::filesystem::path fresh_directory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "file-append-XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(AppendToFile, CreatesThenAppends) {
  const auto path = fresh_directory() / "gui.jsonl";
  ASSERT_TRUE(platform::append_to_file(path, "one\n"));
  ASSERT_TRUE(platform::append_to_file(path, "two\n"));
  EXPECT_EQ(read_all(path), "one\ntwo\n");
}

// A write that stops part-way (here: the file-size limit, as a full disk would) must not leave
// a fragment that the next line would run into: not when other writers are kept out, nor when
// the line goes in one write beside them (the log's lock held elsewhere).
TEST(AppendToFile, FailedWriteLeavesTheFileAsItWas) {
  for (const auto others : {platform::OtherWriters::kExcluded, platform::OtherWriters::kMayWrite}) {
    SCOPED_TRACE(others == platform::OtherWriters::kExcluded ? "others excluded"
                                                             : "others may write");
    const auto path = fresh_directory() / "gui.jsonl";
    ASSERT_TRUE(platform::append_to_file(path, std::string(40, 'a')));

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{100, 100};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      const auto appended = platform::append_to_file(path, std::string(150, 'b'), others);
      ::_exit(appended ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the append should have reported its failure";
    EXPECT_EQ(read_all(path), std::string(40, 'a'));
  }
}

TEST(AppendToFile, FailsWithTheOsTextWhenTheFolderIsMissing) {
  const auto appended = platform::append_to_file(fresh_directory() / "no" / "gui.jsonl", "x\n");
  ASSERT_FALSE(appended);
  EXPECT_NE(appended.error().find("(os error "), std::string::npos) << appended.error();
}

TEST(RenameReplacing, ReplacesTheTargetAndFailsForAMissingSource) {
  const auto folder = fresh_directory();
  ASSERT_TRUE(platform::append_to_file(folder / "new", "new"));
  ASSERT_TRUE(platform::append_to_file(folder / "old", "old"));

  ASSERT_TRUE(platform::rename_replacing(folder / "new", folder / "old"));
  EXPECT_EQ(read_all(folder / "old"), "new");
  EXPECT_FALSE(std::filesystem::exists(folder / "new"));

  EXPECT_FALSE(platform::rename_replacing(folder / "new", folder / "old"));
  EXPECT_EQ(read_all(folder / "old"), "new");
}

}  // namespace

#endif  // _WIN32
