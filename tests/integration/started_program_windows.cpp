// The Windows half of StartedProgram: CreateProcessW with a command line quoted as the C
// runtime splits it, and exactly the child's three standard handles inherited.
#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <utility>

#include "platform/command_line.h"
#include "platform/os_error.h"
#include "platform/utf8_path.h"
#include "platform/windows/inherit_only.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/wide_text.h"
#include "tests/integration/started_program.h"

namespace velmora::testing {
namespace fs = std::filesystem;
using platform::windows::InheritOnly;
using platform::windows::UniqueHandle;

// Owns the process handle and our write end of the input pipe. `status` stays empty when the
// program was killed, and `waited` makes later waits return it unchanged.
struct StartedProgram::State {
  UniqueHandle process;
  DWORD id = 0;
  UniqueHandle input;  // our end of the input pipe, if any
  bool waited = false;
  std::optional<int> status;
};

namespace {

// An exit code no program here gives, for one killed at its deadline.
constexpr UINT kKilledExitCode = 0xDEAD;

// A handle to `path` that a child inherits; the others that use the file (the test reading
// what the program writes, programs the program starts) may open it meanwhile.
UniqueHandle open_inheritable(const fs::path& path, DWORD access, DWORD disposition) {
  // The third field, TRUE, makes the handle inheritable; the share flags let other openers in.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return UniqueHandle(CreateFileW(path.c_str(), access,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  &inheritable, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// An inheritable copy of this process's error output; none when it has none.
UniqueHandle inheritable_error_output() {
  const HANDLE own = GetStdHandle(STD_ERROR_HANDLE);
  HANDLE copy = nullptr;
  // A null or invalid handle means no error output; a duplicate is made so the child inherits it
  // without changing this process's own handle.
  if (own == nullptr || own == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return UniqueHandle();
  }
  return UniqueHandle(copy);
}

}  // namespace

fs::path null_device() {
  return L"NUL";
}

std::expected<StartedProgram, std::string> StartedProgram::start(const ProgramLaunch& launch) {
  UniqueHandle child_input;
  UniqueHandle our_input;
  if (launch.input_file.empty()) {
    // Only the child's end is inheritable: a child holding our end would keep its own input
    // from ever ending.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    // Both ends come out inheritable; the write end's flag is cleared below.
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0))
      return std::unexpected(platform::last_os_error_text());
    child_input.reset(read_end);
    our_input.reset(write_end);
    if (!SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0))
      return std::unexpected(platform::last_os_error_text());
  } else {
    // OPEN_EXISTING makes a missing input file fail the start.
    child_input = open_inheritable(launch.input_file, GENERIC_READ, OPEN_EXISTING);
    if (!child_input.valid())
      return std::unexpected(platform::last_os_error_text());
  }
  // CREATE_ALWAYS creates the file or empties an existing one.
  UniqueHandle child_output = open_inheritable(launch.output_file, GENERIC_WRITE, CREATE_ALWAYS);
  if (!child_output.valid())
    return std::unexpected(platform::last_os_error_text());
  UniqueHandle child_error = inheritable_error_output();

  // When there is no error output, `inherited[2]` is null and only the first two handles go into
  // the list; `hStdError` is then null.
  std::array<HANDLE, 3> inherited{child_input.get(), child_output.get(), child_error.get()};
  auto inherit_only =
      InheritOnly::of(std::span<HANDLE>(inherited).first(child_error.valid() ? 3 : 2));
  if (!inherit_only)
    return std::unexpected(inherit_only.error());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = inherited[0];
  startup.StartupInfo.hStdOutput = inherited[1];
  startup.StartupInfo.hStdError = inherited[2];
  // The attribute list limits what the child inherits to these handles, although inheritance is
  // switched on in the call below.
  startup.lpAttributeList = inherit_only->get();

  // The program path is also the command line's first argument, quoted like the rest.
  std::wstring command_line = platform::windows::utf8_to_wide(
      platform::windows_command_line(platform::utf8_from_path(launch.program), launch.arguments));
  PROCESS_INFORMATION created{};
  if (!CreateProcessW(launch.program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                      &startup.StartupInfo, &created)) {
    return std::unexpected(platform::last_os_error_text());
  }
  // The thread handle is not needed. The child's handles held in locals close when `start`
  // returns, leaving the child the only holder of its ends.
  CloseHandle(created.hThread);
  auto state = std::make_unique<State>();
  state->process.reset(created.hProcess);
  state->id = created.dwProcessId;
  state->input = std::move(our_input);
  return StartedProgram(std::move(state));
}

StartedProgram::StartedProgram(std::unique_ptr<State> state) : state_(std::move(state)) {}
StartedProgram::StartedProgram(StartedProgram&& other) noexcept = default;
StartedProgram& StartedProgram::operator=(StartedProgram&& other) noexcept {
  if (this != &other) {
    // The program held before is waited for (and killed at its deadline) before this one takes its
    // place.
    if (state_)
      wait();
    state_ = std::move(other.state_);
  }
  return *this;
}

StartedProgram::~StartedProgram() {
  if (state_)
    wait();
}

bool StartedProgram::send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!state_->input.valid())
      return false;
    // At most 1 MiB per call, so the count fits a DWORD; 3 MiB takes at least three writes, and a
    // short write leaves the rest for the next turn.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    DWORD written = 0;
    // Fails once the child has closed its end of the pipe.
    if (!WriteFile(state_->input.get(), bytes.data(), chunk, &written, nullptr))
      return false;
    bytes.remove_prefix(written);
  }
  return true;
}

void StartedProgram::close_input() {
  // Closing the write end lets the child read to the end of its input.
  state_->input.reset();
}

std::optional<int> StartedProgram::wait(std::chrono::seconds limit) {
  close_input();
  if (state_->waited)
    return state_->status;
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  // The limit in milliseconds: the default 120 s waits 120000 ms.
  const DWORD waited = WaitForSingleObject(state_->process.get(), static_cast<DWORD>(milliseconds));
  DWORD code = 0;
  // An exit code that cannot be read is handled like a timeout.
  if (waited == WAIT_OBJECT_0 && GetExitCodeProcess(state_->process.get(), &code)) {
    state_->status = static_cast<int>(code);
  } else {
    // `status` stays empty, so this call and every later one return none; up to 10 s are given for
    // the termination to complete.
    TerminateProcess(state_->process.get(), kKilledExitCode);
    WaitForSingleObject(state_->process.get(), 10000);
  }
  state_->waited = true;
  return state_->status;
}

long StartedProgram::id() const {
  return static_cast<long>(state_->id);
}

}  // namespace velmora::testing
#endif
