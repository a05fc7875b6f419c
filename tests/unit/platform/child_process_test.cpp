// Children run to their end with both outputs drained, are killed with what they started when
// their owner lets go, and report a start that fails with the system's error text.
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/line_reader.h"

namespace platform {
namespace {

ProcessCommand shell(const std::string& script) {
  return {"/bin/sh", {"-c", script}};
}

// Whether the process is gone: no such process, or a zombie that only waits for its reaper.
bool is_gone(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text))
    return true;
  const auto state = text.find(") ");
  return state != std::string::npos && text[state + 2] == 'Z';
}

void wait_until_gone(long pid) {
  while (!is_gone(pid))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(RunToEnd, CollectsBothOutputsAndTheExitCode) {
  struct Case {
    std::string script;
    RunOutput expected;
  };
  const std::vector<Case> cases = {
      {"printf 'out\\n'; printf 'err\\r\\n' >&2; exit 3", {3, "out\n", "err\r\n"}},
      {"cat; cat >&2", {0, "", ""}},  // standard input is the null device, not ours
      {"kill -9 $$", {128 + SIGKILL, "", ""}},
  };
  for (const auto& [script, expected] : cases) {
    const auto output = run_to_end(shell(script));
    ASSERT_TRUE(output) << script << ": " << output.error();
    EXPECT_EQ(output->exit_code, expected.exit_code) << script;
    EXPECT_EQ(output->stdout_bytes, expected.stdout_bytes) << script;
    EXPECT_EQ(output->stderr_bytes, expected.stderr_bytes) << script;
  }
}

TEST(RunToEnd, CompletesWhenBothOutputsExceedAPipeBufferBeforeExit) {
  // 1 MiB on each stream, far beyond a pipe's buffer: the child blocks unless both are drained.
  const auto output =
      run_to_end(shell("head -c 1048576 /dev/zero >&2; head -c 1048576 /dev/zero; exit 7"));
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->exit_code, 7);
  EXPECT_EQ(output->stderr_bytes, std::string(1048576, '\0'));
  EXPECT_EQ(output->stdout_bytes.size(), 1048576u);
}

TEST(SpawnChild, GivesTheSystemErrorWhenTheProgramCannotStart) {
  const std::string not_executable = ::testing::TempDir() + "velmora-not-executable";
  std::ofstream(not_executable) << "data";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/nonexistent/velmora", "No such file or directory (os error 2)"},
      {not_executable, "Permission denied (os error 13)"},
  };
  for (const auto& [program, error] : cases) {
    const auto child = spawn_child({program, {}});
    ASSERT_FALSE(child) << program;
    EXPECT_EQ(child.error(), error);
    const auto output = run_to_end({program, {"status", "--json"}});
    ASSERT_FALSE(output) << program;
    EXPECT_EQ(output.error(), error);
  }
}

// A child that never exits, having started a grandchild of its own; gives both pids.
std::pair<Child, long> spawn_hanging_family() {
  auto child = spawn_child(shell("sleep 1000 & echo $!; wait"));
  EXPECT_TRUE(child) << child.error();
  LineReader reader(*child->take_stdout());
  const auto line = reader.next_line();
  EXPECT_TRUE(line && *line) << "the child should print its grandchild's pid";
  return {std::move(*child), std::stol(line && *line ? **line : "0")};
}

TEST(Child, DroppedWhileRunningLeavesNoProcessBehind) {
  auto [child, grandchild] = spawn_hanging_family();
  const long pid = child.id();
  { Child dropped(std::move(child)); }
  EXPECT_TRUE(is_gone(pid)) << "the child is killed and reaped before the drop returns";
  wait_until_gone(grandchild);
}

TEST(Child, KillAllChildrenEndsEveryRunningChild) {
  auto [first, first_grandchild] = spawn_hanging_family();
  auto [second, second_grandchild] = spawn_hanging_family();
  kill_all_children();
  EXPECT_EQ(first.wait(), 128 + SIGKILL);
  EXPECT_EQ(second.wait(), 128 + SIGKILL);
  wait_until_gone(first_grandchild);
  wait_until_gone(second_grandchild);
}

TEST(LineReader, SplitsAtLineFeedsAcrossBufferBoundaries) {
  auto child = spawn_child(shell("printf 'one\\r\\n\\nthree is long\\r\\r\\nlast\\r'"));
  ASSERT_TRUE(child) << child.error();
  LineReader reader(*child->take_stdout(), 4);
  std::vector<std::string> lines;
  while (true) {
    auto line = reader.next_line();
    ASSERT_TRUE(line) << line.error();
    if (!*line)
      break;
    lines.push_back(**line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "", "three is long\r", "last\r"}));
  EXPECT_EQ(child->wait(), 0);
}

}  // namespace
}  // namespace platform
