// Child processes on Windows: the command line reaches the child's C runtime intact, both
// outputs are drained, only the pipes are inherited, and the Job Objects end every child and
// what it started when its owner drops it, kills everything, or dies.
//
// The children are this test program itself: an environment variable chosen before the spawn
// makes it play one child role before GoogleTest's main runs.
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/line_reader.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/wide_text.h"
#include "tests/support/child_role.h"

namespace {

using platform::windows::UniqueHandle;

constexpr const wchar_t* kRoleVariable = L"VELMORA_PLATFORM_TEST_CHILD_ROLE";
// What a child that was not killed exits with; long enough that "still asleep" is certain.
constexpr DWORD kNaturalExitCode = 42;
constexpr DWORD kSleepMilliseconds = 300'000;
constexpr std::size_t kBulkBytes = 256 * 1024;

std::wstring own_program() {
  return test_support::own_program().wstring();
}

void write_all(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      ExitProcess(90);
    }
    bytes.remove_prefix(written);
  }
}

// The C runtime's own splitting of this process's command line, in UTF-16.
struct CrtStartupInfo {
  int new_mode;
};
extern "C" int __wgetmainargs(int* count, wchar_t*** arguments, wchar_t*** environment,
                              int expand_wildcards, CrtStartupInfo* startup);

// Starts this program in `role` with no inherited handles; returns its process handle.
HANDLE start_self_in_role(const wchar_t* role) {
  SetEnvironmentVariableW(kRoleVariable, role);
  std::wstring command_line = L"\"" + own_program() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION created{};
  if (!CreateProcessW(own_program().c_str(), command_line.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &created)) {
    ExitProcess(91);
  }
  CloseHandle(created.hThread);
  return created.hProcess;
}

[[noreturn]] void play_child_role(std::wstring_view role) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (role == L"echo-arguments") {
    // Each argument after the program name as UTF-8, ended by a null byte.
    int count = 0;
    wchar_t** arguments = nullptr;
    wchar_t** environment = nullptr;
    CrtStartupInfo startup{0};
    __wgetmainargs(&count, &arguments, &environment, 0, &startup);
    for (int index = 1; index < count; ++index) {
      write_all(out, platform::windows::wide_to_utf8(arguments[index]));
      write_all(out, std::string_view("\0", 1));
    }
    ExitProcess(0);
  }
  if (role == L"outputs") {
    char byte;
    DWORD input_bytes = 0;
    DWORD count = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &count, nullptr) && count > 0) {
      ++input_bytes;
    }
    write_all(out, "stdin:" + std::to_string(input_bytes) + "\n");
    // Interleaved, so that a parent reading one pipe to its end first would stall us.
    const std::string out_piece(4096, 'o');
    const std::string err_piece(4096, 'e');
    for (std::size_t sent = 0; sent < kBulkBytes; sent += out_piece.size()) {
      write_all(GetStdHandle(STD_ERROR_HANDLE), err_piece);
      write_all(out, out_piece);
    }
    DWORD none = 0;
    // Windows may hand this to the reader as an empty read, which must not end the stream.
    WriteFile(out, "", 0, &none, nullptr);
    write_all(out, "end");
    ExitProcess(7);
  }
  if (role == L"signal-if-inherited") {
    // The parent names a handle of an event; set it if that handle came to us.
    const auto value = static_cast<std::uintptr_t>(std::wcstoull(
        std::wstring(_wgetenv(L"VELMORA_PLATFORM_TEST_HANDLE")).c_str(), nullptr, 10));
    const HANDLE event = reinterpret_cast<HANDLE>(value);
    DWORD flags = 0;
    if (GetHandleInformation(event, &flags))
      SetEvent(event);
    ExitProcess(0);
  }
  if (role == L"print-working-folder") {
    wchar_t folder[MAX_PATH];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, folder);
    write_all(out, platform::windows::wide_to_utf8(std::wstring_view(folder, length)));
    ExitProcess(0);
  }
  if (role == L"say-hello") {
    write_all(out, "hello");
    ExitProcess(0);
  }
  if (role == L"sleep") {
    Sleep(kSleepMilliseconds);
    ExitProcess(kNaturalExitCode);
  }
  if (role == L"start-sleeper") {
    // A grandchild started the plain way, as a client might start a helper of its own.
    const HANDLE sleeper = start_self_in_role(L"sleep");
    write_all(out, std::to_string(GetProcessId(sleeper)) + "\n");
    Sleep(kSleepMilliseconds);
    ExitProcess(kNaturalExitCode);
  }
  if (role == L"own-a-sleeper") {
    // A program of ours that owns a child through the platform layer, then dies abruptly.
    SetEnvironmentVariableW(kRoleVariable, L"sleep");
    auto sleeper = platform::spawn_child({own_program(), {}});
    if (!sleeper)
      ExitProcess(92);
    write_all(out, std::to_string(sleeper->id()) + "\n");
    Sleep(kSleepMilliseconds);
    ExitProcess(kNaturalExitCode);
  }
  ExitProcess(93);
}

// Runs before main: a process started in a child role never reaches GoogleTest.
const bool kChildRoleChecked = [] {
  wchar_t role[64];
  const DWORD length = GetEnvironmentVariableW(kRoleVariable, role, 64);
  if (length > 0 && length < 64)
    play_child_role(std::wstring_view(role, length));
  return true;
}();

// A command that starts this program in `role`. The role travels in the environment, which
// the child inherits at the spawn; it is cleared again so that later children are not touched.
class ChildRole {
 public:
  explicit ChildRole(const wchar_t* role) { SetEnvironmentVariableW(kRoleVariable, role); }
  ~ChildRole() { SetEnvironmentVariableW(kRoleVariable, nullptr); }
  ChildRole(const ChildRole&) = delete;
  ChildRole& operator=(const ChildRole&) = delete;

  platform::ProcessCommand command(std::vector<std::string> arguments = {}) const {
    return {own_program(), std::move(arguments)};
  }
};

std::vector<std::string> split_at_nulls(const std::string& bytes) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
    parts.push_back(bytes.substr(start, end - start));
  }
  return parts;
}

// The first line a child writes: the id of a process it started.
DWORD read_reported_process_id(platform::Child& child) {
  platform::LineReader lines(*child.take_stdout());
  auto line = lines.next_line();
  if (!line || !*line)
    return 0;
  return static_cast<DWORD>(std::stoul(**line));
}

// Waits with a deadline that only a fault would reach; a process still running then fails the
// test and is ended, so that no test can hang.
DWORD exit_code_once_ended(HANDLE process) {
  if (WaitForSingleObject(process, 60'000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the process did not end within 60 s";
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 10'000);
  }
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return code;
}

UniqueHandle open_for_waiting(DWORD process_id) {
  return UniqueHandle(OpenProcess(
      SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, process_id));
}

TEST(WindowsChildProcess, ArgumentsReachTheChildRuntimeExactlyAsGiven) {
  const std::vector<std::string> arguments = {
      "plain",
      "two words",
      "tab\tinside",
      "",
      "\"",
      "say \"hi\"",
      R"(C:\Program Files\)",
      R"(\\server\share\)",
      R"(ends with backslashes\\)",
      R"(a\\"b)",
      R"(\"leading)",
      "line\nbreak",
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
      "--cloud=https://example.test/?q=1&r=2",
  };
  ChildRole role(L"echo-arguments");
  auto output = platform::run_to_end(role.command(arguments));
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->exit_code, 0);
  EXPECT_EQ(split_at_nulls(output->stdout_bytes), arguments);
}

TEST(WindowsChildProcess, RunToEndDrainsBothOutputsAndGivesTheExitCode) {
  ChildRole role(L"outputs");
  // Bounds above what the child writes: all of both outputs is kept.
  auto output = platform::run_to_end(role.command(), {2 * kBulkBytes, 2 * kBulkBytes});
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->exit_code, 7);
  // Standard input is the null device: the child sees its end at once.
  EXPECT_EQ(output->stdout_bytes, "stdin:0\n" + std::string(kBulkBytes, 'o') + "end");
  EXPECT_EQ(output->stderr_bytes, std::string(kBulkBytes, 'e'));
}

TEST(WindowsChildProcess, ChildInheritsOnlyItsStandardHandles) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  UniqueHandle event(CreateEventW(&inheritable, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event.valid());
  const std::wstring value = std::to_wstring(reinterpret_cast<std::uintptr_t>(event.get()));
  SetEnvironmentVariableW(L"VELMORA_PLATFORM_TEST_HANDLE", value.c_str());

  // The probe works: a child started with plain inheritance does get the handle.
  {
    SetEnvironmentVariableW(kRoleVariable, L"signal-if-inherited");
    std::wstring command_line = L"\"" + own_program() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    ASSERT_TRUE(CreateProcessW(own_program().c_str(), command_line.data(), nullptr, nullptr, TRUE,
                               CREATE_NO_WINDOW, nullptr, nullptr, &startup, &created));
    SetEnvironmentVariableW(kRoleVariable, nullptr);
    CloseHandle(created.hThread);
    UniqueHandle inheriting(created.hProcess);
    exit_code_once_ended(inheriting.get());
    ASSERT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
    ResetEvent(event.get());
  }

  ChildRole role(L"signal-if-inherited");
  auto output = platform::run_to_end(role.command());
  SetEnvironmentVariableW(L"VELMORA_PLATFORM_TEST_HANDLE", nullptr);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the child got an inheritable handle that was not one of its standard handles";
}

// Compared as Windows does: without regard to case, a trailing separator ignored.
std::wstring folder_key(std::wstring folder) {
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/'))
    folder.pop_back();
  CharUpperBuffW(folder.data(), static_cast<DWORD>(folder.size()));
  return folder;
}

TEST(WindowsChildProcess, ChildStartsInTheSystemFolderNotTheParentsWorkingFolder) {
  wchar_t system_folder[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system_folder, MAX_PATH), 0u);
  wchar_t parent_folder[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, parent_folder), 0u);
  // A working folder of the parent that is not the system's, as from a Downloads folder.
  wchar_t temporary[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, temporary), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(temporary));

  ChildRole role(L"print-working-folder");
  auto output = platform::run_to_end(role.command());
  SetCurrentDirectoryW(parent_folder);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->exit_code, 0);
  EXPECT_EQ(folder_key(platform::windows::utf8_to_wide(output->stdout_bytes)),
            folder_key(system_folder))
      << output->stdout_bytes;
}

TEST(WindowsChildProcess, MissingProgramFailsWithTheOsText) {
  const platform::ProcessCommand missing{L"C:\\velmora-test-missing\\nothing-here.exe", {}};
  auto spawned = platform::spawn_child(missing);
  ASSERT_FALSE(spawned);
  EXPECT_NE(spawned.error().find("(os error "), std::string::npos) << spawned.error();
  auto ran = platform::run_to_end(missing);
  ASSERT_FALSE(ran);
  EXPECT_NE(ran.error().find("(os error "), std::string::npos) << ran.error();
}

// Standard handles pass to a child only by inheritance; a detached program gets ours.
TEST(WindowsChildProcess, DetachedProgramSharesTheStandardOutput) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  UniqueHandle reader(read_end);
  const HANDLE previous = GetStdHandle(STD_OUTPUT_HANDLE);
  std::expected<void, std::string> started;
  {
    SetStdHandle(STD_OUTPUT_HANDLE, write_end);
    ChildRole role(L"say-hello");
    started = platform::start_detached(own_program());
    SetStdHandle(STD_OUTPUT_HANDLE, previous);
    CloseHandle(write_end);
  }
  ASSERT_TRUE(started) << started.error();
  platform::PipeReader pipe(reinterpret_cast<std::intptr_t>(reader.release()));
  std::string received;
  char buffer[64];
  while (auto count = pipe.read(buffer)) {
    if (*count == 0)
      break;
    received.append(buffer, *count);
  }
  EXPECT_EQ(received, "hello");
}

TEST(WindowsJobObject, DroppingAChildEndsWhatItStarted) {
  UniqueHandle child_process;
  UniqueHandle grandchild;
  {
    ChildRole role(L"start-sleeper");
    auto child = platform::spawn_child(role.command());
    ASSERT_TRUE(child) << child.error();
    child_process = open_for_waiting(static_cast<DWORD>(child->id()));
    grandchild = open_for_waiting(read_reported_process_id(*child));
    ASSERT_TRUE(child_process.valid() && grandchild.valid());
  }
  EXPECT_NE(exit_code_once_ended(child_process.get()), kNaturalExitCode);
  EXPECT_NE(exit_code_once_ended(grandchild.get()), kNaturalExitCode);
}

TEST(WindowsJobObject, KillAllChildrenEndsEveryOwnedChild) {
  ChildRole role(L"sleep");
  auto first = platform::spawn_child(role.command());
  auto second = platform::spawn_child(role.command());
  ASSERT_TRUE(first && second);
  platform::kill_all_children();
  auto first_code = first->wait();
  auto second_code = second->wait();
  ASSERT_TRUE(first_code && second_code);
  EXPECT_NE(*first_code, static_cast<std::int32_t>(kNaturalExitCode));
  EXPECT_NE(*second_code, static_cast<std::int32_t>(kNaturalExitCode));
}

// An owner that dies without running a destructor (a crash, or being killed) still takes its
// children with it: the system closes its job handles, and the jobs kill on close.
TEST(WindowsJobObject, ChildrenEndWhenTheirOwnerProcessDies) {
  ChildRole role(L"own-a-sleeper");
  auto owner = platform::spawn_child(role.command());
  ASSERT_TRUE(owner) << owner.error();
  UniqueHandle owner_process = open_for_waiting(static_cast<DWORD>(owner->id()));
  UniqueHandle owned_sleeper = open_for_waiting(read_reported_process_id(*owner));
  ASSERT_TRUE(owner_process.valid() && owned_sleeper.valid());

  ASSERT_TRUE(TerminateProcess(owner_process.get(), 3));
  EXPECT_NE(exit_code_once_ended(owned_sleeper.get()), kNaturalExitCode);
}

}  // namespace

#endif  // _WIN32
