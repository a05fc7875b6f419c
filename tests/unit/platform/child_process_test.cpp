// Children run to their end with both outputs drained, are killed when their owner lets go,
// and report a start that fails with the system's error text. The children are this test
// program itself in a role (see tests/support/child_role.h), so the cases run alike on every
// platform; only what is POSIX's own (signals, process groups seen through /proc) is guarded.
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/line_reader.h"
#include "platform/os_error.h"
#include "platform/process_arguments.h"
#include "tests/support/child_role.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/unique_handle.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace platform {
namespace {

using test_support::ChildRole;
using test_support::Stream;
using test_support::write_raw;

// What a child in the "sleep" role exits with if nothing kills it first.
constexpr int kNaturalExitCode = 42;
constexpr std::size_t kBulkBytes = 1024 * 1024;

constexpr const char* kHolderMarkVariable = "VELMORA_TEST_HOLDER_MARK";

// Starts this program in the role "hold", inheriting this process's outputs; its id.
std::optional<std::int64_t> start_holder() {
#ifdef _WIN32
  test_support::set_role_variable("hold");
  const std::wstring program = test_support::own_program().wstring();
  std::wstring command_line = L"\"" + program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION created{};
  const bool started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &created);
  test_support::set_role_variable(nullptr);
  if (!started)
    return std::nullopt;
  CloseHandle(created.hThread);
  CloseHandle(created.hProcess);
  return created.dwProcessId;
#else
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    if (const char* mark = std::getenv(kHolderMarkVariable))
      std::ofstream(mark) << "held to the end\n";
    std::_Exit(0);
  }
  if (pid < 0)
    return std::nullopt;
  return pid;
#endif
}

std::optional<int> play(std::string_view role) {
  if (role == "outputs") {
    write_raw(Stream::kOutput, "out\n");
    write_raw(Stream::kError, "err\r\n");
    return 3;
  }
  if (role == "copy-input") {
    const std::string input = test_support::read_all_input();
    write_raw(Stream::kOutput, input);
    write_raw(Stream::kError, input);
    return 0;
  }
  if (role == "bulk") {
    // All of the error output first: a parent that read standard output to its end first
    // would never see the child get that far.
    write_raw(Stream::kError, std::string(kBulkBytes, '\0'));
    write_raw(Stream::kOutput, std::string(kBulkBytes, 'o'));
    return 7;
  }
  if (role == "much-output") {
    // Three times the kept amounts; the error output ends in two-byte characters and a line.
    write_raw(Stream::kOutput, std::string(3 * kBulkBytes, 'o') + "end");
    std::string accented;
    for (std::size_t count = 0; count < 3 * kBulkBytes / 2; ++count)
      accented += "\xC3\xA9";
    write_raw(Stream::kError, accented + "\nlast\n");
    return 7;
  }
  if (role == "leave-holder") {
    // Leaves a process behind that holds both outputs open and says whether it outlived its
    // wait; then says its id and exits.
    const auto holder = start_holder();
    if (!holder)
      return 91;
    write_raw(Stream::kOutput, std::to_string(*holder) + "\n");
    write_raw(Stream::kError, "bye\n");
    return 0;
  }
  if (role == "hold") {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    if (const char* mark = std::getenv(kHolderMarkVariable))
      std::ofstream(mark) << "held to the end\n";
    return 0;
  }
  if (role == "ragged-lines") {
    // A byte-order mark first, and CR LF as a C runtime's text mode writes it: CR CR LF.
    write_raw(Stream::kOutput,
              "\xEF\xBB\xBFone\r\n\nthree is long\r\r\n\xEF\xBB\xBF"
              "again\nlast\r");
    return 0;
  }
#ifndef _WIN32
  if (role == "list-descriptors") {
    // Every open descriptor but the one that reads the list.
    DIR* listing = ::opendir("/proc/self/fd");
    if (listing == nullptr)
      return 90;
    std::string names;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && name != std::to_string(::dirfd(listing)))
        names += name + " ";
    }
    ::closedir(listing);
    write_raw(Stream::kOutput, names);
    return 0;
  }
#endif
  if (role == "sleep") {
    std::this_thread::sleep_for(std::chrono::minutes(5));
    return kNaturalExitCode;
  }
  return std::nullopt;
}

const bool kChildRoleChecked = [] {
  test_support::play_child_role_if_asked(play);
  return true;
}();

TEST(RunToEnd, CollectsBothOutputsAndTheExitCode) {
  struct Case {
    const char* role;
    RunOutput expected;
  };
  const std::vector<Case> cases = {
      {"outputs", {3, "out\n", "err\r\n"}},
      {"copy-input", {0, "", ""}},  // standard input is the null device, not ours
  };
  for (const auto& [role, expected] : cases) {
    ChildRole child_role(role);
    const auto output = run_to_end(child_role.command());
    ASSERT_TRUE(output) << role << ": " << output.error();
    EXPECT_EQ(output->exit_code, expected.exit_code) << role;
    EXPECT_EQ(output->stdout_bytes, expected.stdout_bytes) << role;
    EXPECT_EQ(output->stderr_bytes, expected.stderr_bytes) << role;
  }
}

#ifndef _WIN32
// Signals are POSIX's own; the exit code then tells which one ended the child.
TEST(RunToEnd, GivesTheSignalThatEndedTheChild) {
  const auto output = run_to_end({"/bin/sh", {"-c", "kill -9 $$"}});
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->exit_code, 128 + SIGKILL);
}
#endif

#ifndef _WIN32
// Descriptors this program holds open without close-on-exec (a library's, or ones inherited
// from whoever started it) must not reach a child. (Windows: an explicit inherit list, tested
// in windows_child_process_test.)
TEST(RunToEnd, TheChildGetsOnlyTheThreeStandardStreams) {
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
  ChildRole role("list-descriptors");
  const auto output = run_to_end(role.command());
  ::close(stray);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->exit_code, 0);
  EXPECT_EQ(output->stdout_bytes, "0 1 2 ");
}
#endif

TEST(RunToEnd, CompletesWhenBothOutputsExceedAPipeBufferBeforeExit) {
  // 1 MiB on each stream, far beyond a pipe's buffer: the child blocks unless both are drained.
  ChildRole role("bulk");
  const auto output = run_to_end(role.command(), {kBulkBytes, kBulkBytes});
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->exit_code, 7);
  EXPECT_EQ(output->stderr_bytes, std::string(kBulkBytes, '\0'));
  EXPECT_EQ(output->stdout_bytes, std::string(kBulkBytes, 'o'));
}

// A child that writes more than is kept runs to its own end: the first part of standard
// output and the last part of the error output are kept, the rest drained and dropped. A
// last part never starts inside a character.
TEST(RunToEnd, KeepsABoundedPartOfEachOutputAndLetsTheChildFinish) {
  std::string accented;
  for (std::size_t count = 0; count < 2044; ++count)
    accented += "\xC3\xA9";
  struct Case {
    OutputBounds bounds;
    std::size_t stdout_size;
    bool stdout_cut;
    std::string stderr_end;
    std::size_t stderr_size;
    bool stderr_cut;
  };
  const std::vector<Case> cases = {
      // 4095 bytes end 2044.5 characters before the end: the half is dropped.
      {{kBulkBytes, 4095}, kBulkBytes, true, accented + "\nlast\n", 4094, true},
      {{0, 4096}, 0, true, "\xC3\xA9" + accented + "\nlast\n", 4096, true},
      // Exactly what the child wrote: nothing cut.
      {{3 * kBulkBytes + 3, 3 * kBulkBytes + 6},
       3 * kBulkBytes + 3,
       false,
       "\nlast\n",
       3 * kBulkBytes + 6,
       false},
  };
  ChildRole role("much-output");
  for (const auto& expected : cases) {
    SCOPED_TRACE(expected.bounds.error_output);
    const auto output = run_to_end(role.command(), expected.bounds);
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->exit_code, 7);
    EXPECT_EQ(output->stdout_bytes.size(), expected.stdout_size);
    EXPECT_EQ(output->stdout_bytes.find_first_not_of('o'),
              expected.stdout_cut ? std::string::npos : expected.stdout_size - 3);
    EXPECT_EQ(output->stdout_cut, expected.stdout_cut);
    EXPECT_EQ(output->stderr_bytes.size(), expected.stderr_size);
    EXPECT_TRUE(output->stderr_bytes.ends_with(expected.stderr_end));
    EXPECT_EQ(output->stderr_cut, expected.stderr_cut);
  }
  EXPECT_EQ(output_limit_error(kMaxCollectedOutput),
            "The program wrote more than 64 MiB to its standard output.");
  EXPECT_EQ(output_limit_error(std::size_t{256} << 10),
            "The program wrote more than 256 KiB to its standard output.");
  EXPECT_EQ(output_limit_error(1000),
            "The program wrote more than 1000 bytes to its standard output.");
}

TEST(SpawnChild, RefusesAnArgumentHoldingANulInsteadOfCuttingIt) {
  using namespace std::string_literals;
  ChildRole role("outputs");
  const std::vector<std::vector<std::string>> cases = {
      {"agent-cursor", "retro\0 --evil"s},
      {"\0"s},
      {"fine", "ends with it\0"s},
  };
  for (const auto& arguments : cases) {
    const auto child = spawn_child(role.command(arguments));
    ASSERT_FALSE(child) << arguments.back();
    EXPECT_EQ(child.error(), kArgumentHoldsNul);
    const auto output = run_to_end(role.command(arguments));
    ASSERT_FALSE(output) << "the child ran with exit code " << output->exit_code;
    EXPECT_EQ(output.error(), kArgumentHoldsNul);
  }
}

TEST(SpawnChild, GivesTheSystemErrorWhenTheProgramCannotStart) {
  const std::string missing = ::testing::TempDir() + "velmora-missing-program";
  const std::string not_executable = ::testing::TempDir() + "velmora-not-executable";
  std::ofstream(not_executable) << "data";
#ifdef _WIN32
  const std::vector<std::pair<std::string, std::string>> cases = {
      {missing, os_error_text(ERROR_FILE_NOT_FOUND)},
      {not_executable, os_error_text(ERROR_BAD_EXE_FORMAT)},
  };
#else
  const std::vector<std::pair<std::string, std::string>> cases = {
      {missing, "No such file or directory (os error 2)"},
      {not_executable, "Permission denied (os error 13)"},
  };
#endif
  for (const auto& [program, error] : cases) {
    const auto child = spawn_child({program, {}});
    ASSERT_FALSE(child) << program;
    EXPECT_EQ(child.error(), error);
    const auto output = run_to_end({program, {"status", "--json"}});
    ASSERT_FALSE(output) << program;
    EXPECT_EQ(output.error(), error);
  }
}

// Whether a process has ended, asked about by a handle taken while it still ran, so that a
// reused process id cannot answer in its place. On POSIX a zombie that only waits for its
// reaper counts as ended; the pid stays reserved until it is reaped.
class ProcessWatch {
 public:
  explicit ProcessWatch(std::int64_t id)
#ifdef _WIN32
      : process_(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id)))
#else
      : pid_(id)
#endif
  {
  }

  bool ended() const {
#ifdef _WIN32
    return WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0;
#else
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
      return true;
    const auto state = text.find(") ");
    return state != std::string::npos && text[state + 2] == 'Z';
#endif
  }

  bool valid() const {
#ifdef _WIN32
    return process_.valid();
#else
    return pid_ > 0;
#endif
  }

  // Whether it ended within a deadline that only a fault would reach.
  bool wait_until_ended() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ended()) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
#ifdef _WIN32
  windows::UniqueHandle process_;
#else
  std::int64_t pid_;
#endif
};

// A child that does not end on its own. On POSIX it has started a grandchild too, which must
// go with it (its process group); on Windows the Job Object tests cover what a child started.
struct HangingFamily {
  Child child;
  std::optional<ProcessWatch> grandchild;
};

HangingFamily spawn_hanging_family() {
#ifdef _WIN32
  ChildRole role("sleep");
  auto child = spawn_child(role.command());
  EXPECT_TRUE(child) << child.error();
  return {std::move(*child), std::nullopt};
#else
  auto child = spawn_child({"/bin/sh", {"-c", "sleep 1000 & echo $!; wait"}});
  EXPECT_TRUE(child) << child.error();
  LineReader reader(*child->take_stdout());
  const auto line = reader.next_line();
  EXPECT_TRUE(line && *line) << "the child should print its grandchild's pid";
  return {std::move(*child), ProcessWatch(std::stol(line && *line ? **line : "0"))};
#endif
}

TEST(Child, DroppedWhileRunningLeavesNoProcessBehind) {
  auto [child, grandchild] = spawn_hanging_family();
  const ProcessWatch watch(child.id());
  ASSERT_TRUE(watch.valid());
  EXPECT_FALSE(watch.ended());
  { Child dropped(std::move(child)); }
  EXPECT_TRUE(watch.ended()) << "the child is killed and reaped before the drop returns";
  if (grandchild) {
    EXPECT_TRUE(grandchild->wait_until_ended());
  }
}

TEST(Child, KillAllChildrenEndsEveryRunningChild) {
  auto first = spawn_hanging_family();
  auto second = spawn_hanging_family();
  kill_all_children();
  for (auto* family : {&first, &second}) {
    const auto code = family->child.wait();
    ASSERT_TRUE(code) << code.error();
#ifdef _WIN32
    EXPECT_NE(*code, kNaturalExitCode);
#else
    EXPECT_EQ(*code, 128 + SIGKILL);
#endif
    if (family->grandchild) {
      EXPECT_TRUE(family->grandchild->wait_until_ended());
    }
  }
}

// Sets an environment variable, which children inherit, for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
#ifdef _WIN32
    SetEnvironmentVariableA(name, value.c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
  }
  ~ScopedVariable() {
#ifdef _WIN32
    SetEnvironmentVariableA(name_, nullptr);
#else
    ::unsetenv(name_);
#endif
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
};

// A process that the child left behind holding its outputs open holds neither a run nor a
// reader of the child's pipes for long once the child has exited, and it ends when the child
// is dropped although the child had exited by itself.
class LeftBehind : public ::testing::Test {
 protected:
  void SetUp() override { std::remove(mark_.c_str()); }
  void TearDown() override { std::remove(mark_.c_str()); }
  bool held_to_the_end() const { return std::ifstream(mark_).good(); }

  const std::string mark_ = ::testing::TempDir() + "velmora-holder-mark";
  ScopedVariable mark_variable_{kHolderMarkVariable, mark_};
};

TEST_F(LeftBehind, ARunEndsShortlyAfterTheChildAndTakesTheHolderAlong) {
  ChildRole role("leave-holder");
  const auto output = run_to_end(role.command());
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->exit_code, 0);
  EXPECT_EQ(output->stderr_bytes, "bye\n");
  const ProcessWatch holder(std::stoll(output->stdout_bytes));
  EXPECT_TRUE(holder.wait_until_ended());
  EXPECT_FALSE(held_to_the_end()) << "the run waited for the holder";
}

TEST_F(LeftBehind, AReaderSeesTheEndWhileTheHolderStillRuns) {
  ChildRole role("leave-holder");
  auto child = spawn_child(role.command());
  ASSERT_TRUE(child) << child.error();
  LineReader output(*child->take_stdout());
  LineReader errors(*child->take_stderr());
  const auto id = output.next_line();
  ASSERT_TRUE(id && *id);
  const ProcessWatch holder(std::stoll(**id));
  for (auto* reader : {&output, &errors}) {
    while (true) {
      const auto line = reader->next_line();
      ASSERT_TRUE(line) << line.error();
      if (!*line)
        break;
    }
  }
  EXPECT_FALSE(holder.ended()) << "the holder ended before the reading did";
  EXPECT_EQ(child->wait(), 0);
  EXPECT_FALSE(holder.ended()) << "waiting for the child ends nothing";
  { Child dropped(std::move(*child)); }
  EXPECT_TRUE(holder.wait_until_ended());
  EXPECT_FALSE(held_to_the_end());
}

TEST(LineReader, SplitsAtLineFeedsAcrossBufferBoundaries) {
  ChildRole role("ragged-lines");
  auto child = spawn_child(role.command());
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
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "", "three is long",
                                             "\xEF\xBB\xBF"
                                             "again",
                                             "last"}));
  EXPECT_EQ(child->wait(), 0);
}

TEST(LineReader, KeepsAtMostTheLimitOfALineAndReadsOn) {
  ChildRole role("ragged-lines");
  auto child = spawn_child(role.command());
  ASSERT_TRUE(child) << child.error();
  LineReader reader(*child->take_stdout(), 4, 5);
  std::vector<std::string> lines;
  while (true) {
    auto line = reader.next_line();
    ASSERT_TRUE(line) << line.error();
    if (!*line)
      break;
    lines.push_back(**line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "", "three",
                                             "\xEF\xBB\xBF"
                                             "ag",
                                             "last"}));
  EXPECT_EQ(child->wait(), 0);
}

}  // namespace
}  // namespace platform
