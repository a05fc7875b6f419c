#include "platform/child_process.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cwchar>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/command_line.h"
#include "platform/exit_sighting.h"
#include "platform/kept_output.h"
#include "platform/os_error.h"
#include "platform/process_arguments.h"
#include "platform/windows/inherit_only.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/wide_text.h"
#include "platform/working_folder.h"

namespace platform {

// The child's process handle, signalled once it has exited, with the moment a reader first saw
// it so.
struct ChildExit : ExitSighting {
  windows::UniqueHandle process;
};

// Each child runs in a Job Object of its own, so that killing the job also ends whatever the
// child started. The job kills its processes when its last handle closes, and that handle
// is ours until the child is dropped: even when this program dies without running a
// destructor, the system closes it and the children go with it.
struct Child::State {
  windows::UniqueHandle process;
  windows::UniqueHandle job;
  DWORD id = 0;
  bool waited = false;
  std::int32_t exit_code = 0;
  std::shared_ptr<ChildExit> exit_watch;
  std::optional<PipeReader> stdout_pipe;
  std::optional<PipeReader> stderr_pipe;
};

namespace {

// What a killed child exits with; TerminateProcess lets the caller choose.
constexpr UINT kKilledExitCode = 1;

// The jobs of the children that a `Child` owns and that have not been waited for. A job
// leaves this list before its handle is closed, so a kill from here never reaches a closed
// or reused handle.
class JobRegistry {
 public:
  void add(HANDLE job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(job);
  }
  void remove(HANDLE job) {
    std::lock_guard lock(mutex_);
    std::erase(jobs_, job);
  }
  void kill_all() noexcept {
    // A child being created is suspended and not yet in its job: were the program to end
    // now, the child would stay suspended for ever, holding whatever it inherited. So wait
    // for spawns under way to register their job, within a bound in case this thread is the
    // one spawning (a fault there).
    std::unique_lock spawns(spawning_, std::defer_lock);
    try {
      (void)spawns.try_lock_for(std::chrono::seconds(2));
    } catch (...) {
    }
    std::lock_guard lock(mutex_);
    for (HANDLE job : jobs_)
      TerminateJobObject(job, kKilledExitCode);
  }

  // Held from before a child is created until its job is registered.
  std::shared_lock<std::shared_timed_mutex> spawn_under_way() {
    return std::shared_lock(spawning_);
  }

 private:
  std::mutex mutex_;
  std::vector<HANDLE> jobs_;
  std::shared_timed_mutex spawning_;
};

JobRegistry& registry() {
  static JobRegistry instance;
  return instance;
}

std::expected<windows::UniqueHandle, std::string> make_kill_on_close_job() {
  windows::UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.valid())
    return std::unexpected(last_os_error_text());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    return std::unexpected(last_os_error_text());
  }
  return job;
}

struct Pipe {
  windows::UniqueHandle read_end;
  windows::UniqueHandle write_end;
};

// A one-way pipe whose reading end is opened for overlapped reads, so that a read can also
// wait for the child's exit (anonymous pipes cannot), and whose writing end is an ordinary
// one, as a child expects of its standard handles. The name is this process's and unique; the
// first instance is ours, so no other process can have made it first, and only a local
// process can connect. Only the child's end is inheritable, and only for the moment of the
// spawn, through the explicit handle list; our end never is, so no other child can hold the
// pipe open.
std::expected<Pipe, std::string> make_output_pipe() {
  static std::atomic<unsigned long> serial{0};
  const std::wstring name = L"\\\\.\\pipe\\velmora-" + std::to_wstring(GetCurrentProcessId()) +
                            L"-" + std::to_wstring(serial.fetch_add(1)) + L"-" +
                            std::to_wstring(GetTickCount64());
  windows::UniqueHandle read_end(CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0,
      nullptr));
  if (!read_end.valid())
    return std::unexpected(last_os_error_text());
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  windows::UniqueHandle write_end(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!write_end.valid())
    return std::unexpected(last_os_error_text());
  return Pipe{std::move(read_end), std::move(write_end)};
}

int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero())
    return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

std::expected<windows::UniqueHandle, std::string> open_null_input() {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  windows::UniqueHandle null_device(CreateFileW(L"NUL", GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!null_device.valid())
    return std::unexpected(last_os_error_text());
  return null_device;
}

using windows::InheritOnly;

std::wstring command_line_for(const std::filesystem::path& program,
                              const std::vector<std::string>& arguments) {
  return windows::utf8_to_wide(
      windows_command_line(windows::wide_to_utf8(program.native()), arguments));
}

// Waits for the process to end and gives its exit code.
std::expected<std::int32_t, std::string> wait_for_exit(HANDLE process) {
  if (WaitForSingleObject(process, INFINITE) == WAIT_FAILED) {
    return std::unexpected(last_os_error_text());
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code))
    return std::unexpected(last_os_error_text());
  // Exit codes are 32-bit patterns; crash codes like 0xC0000005 come out negative.
  return static_cast<std::int32_t>(code);
}

}  // namespace

PipeReader::PipeReader(PipeReader&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      writer_(std::move(other.writer_)),
      cut_off_(other.cut_off_) {}

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1)
      CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = std::exchange(other.handle_, -1);
    writer_ = std::move(other.writer_);
    cut_off_ = other.cut_off_;
  }
  return *this;
}

PipeReader::~PipeReader() {
  if (handle_ != -1)
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::expected<std::size_t, std::string> PipeReader::read(std::span<char> buffer) {
  if (buffer.empty() || cut_off_)
    return 0;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), MAXDWORD));
  const HANDLE pipe = reinterpret_cast<HANDLE>(handle_);
  if (writer_) {
    // Until the writer has exited, wait for bytes or its exit; after, for bytes only until the
    // grace is over.
    windows::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.valid())
      return std::unexpected(last_os_error_text());
    while (true) {
      OVERLAPPED request{};
      request.hEvent = event.get();
      DWORD count = 0;
      if (!ReadFile(pipe, buffer.data(), wanted, nullptr, &request)) {
        const DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE)
          return 0;
        if (error != ERROR_IO_PENDING)
          return std::unexpected(os_error_text(static_cast<int>(error)));
        const std::array<HANDLE, 2> waited{event.get(), writer_->process.get()};
        while (true) {
          const auto deadline = writer_->deadline();
          const DWORD woken = WaitForMultipleObjects(
              deadline ? 1 : 2, waited.data(), FALSE,
              deadline ? static_cast<DWORD>(milliseconds_until(*deadline)) : INFINITE);
          if (woken == WAIT_OBJECT_0 + 1) {
            writer_->note_exit();
            continue;
          }
          if (woken == WAIT_TIMEOUT) {
            CancelIoEx(pipe, &request);
            cut_off_ = true;
          } else if (woken != WAIT_OBJECT_0) {
            const std::string failure = last_os_error_text();
            CancelIoEx(pipe, &request);
            GetOverlappedResult(pipe, &request, &count, TRUE);
            return std::unexpected(failure);
          }
          break;
        }
      }
      // The read finished, failed, or was cancelled; bytes that came before a cancel count.
      if (!GetOverlappedResult(pipe, &request, &count, TRUE)) {
        const DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_OPERATION_ABORTED)
          return 0;
        return std::unexpected(os_error_text(static_cast<int>(error)));
      }
      if (count > 0)
        return count;
      if (cut_off_)
        return 0;
      ResetEvent(event.get());
    }
  }
  while (true) {
    DWORD count = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer.data(), wanted, &count, nullptr)) {
      // The writer's side is closed: the end of the stream.
      if (GetLastError() == ERROR_BROKEN_PIPE)
        return 0;
      return std::unexpected(last_os_error_text());
    }
    // A writer's zero-length write can arrive as an empty read; only a closed pipe ends the
    // stream.
    if (count > 0)
      return count;
  }
}

Child::Child(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
Child::Child(Child&& other) noexcept = default;

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Child dropped(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

Child::~Child() {
  if (!state_)
    return;
  // Also after the child has exited: a process it left behind is in its job.
  TerminateJobObject(state_->job.get(), kKilledExitCode);
  // Gone for good before the owner moves on, so that the files it held are free.
  if (!state_->waited)
    WaitForSingleObject(state_->process.get(), INFINITE);
  registry().remove(state_->job.get());
}

std::optional<PipeReader> Child::take_stdout() {
  return std::exchange(state_->stdout_pipe, {});
}
std::optional<PipeReader> Child::take_stderr() {
  return std::exchange(state_->stderr_pipe, {});
}

std::expected<std::int32_t, std::string> Child::wait() {
  if (state_->waited)
    return state_->exit_code;
  auto code = wait_for_exit(state_->process.get());
  if (!code)
    return code;
  state_->waited = true;
  state_->exit_code = *code;
  return code;
}

void Child::kill() noexcept {
  // The job handle lives until the owner drops the child, which it does only after every
  // other user of the child is done.
  if (state_ && state_->job.valid())
    TerminateJobObject(state_->job.get(), kKilledExitCode);
}

std::shared_ptr<ChildExit> Child::exit_watch() const noexcept {
  return state_->exit_watch;
}

std::int64_t Child::id() const noexcept {
  return state_->id;
}

namespace {

// Children start in the known folder, never in the one this program happened to be started
// from, where a file with a name the child looks up might lie.
const wchar_t* working_folder_or_null(const std::filesystem::path& folder) {
  return folder.empty() ? nullptr : folder.c_str();
}

// This process's environment block with `added` set on top (names compare without regard to
// case, as Windows does), in the form CreateProcessW takes with CREATE_UNICODE_ENVIRONMENT.
std::wstring environment_block_with(const std::vector<EnvironmentVariable>& added) {
  std::vector<std::wstring> names;
  for (const auto& variable : added)
    names.push_back(windows::utf8_to_wide(variable.name) + L"=");
  std::wstring block;
  if (wchar_t* own = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = own; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      const std::wstring_view text(entry);
      const bool replaced = std::any_of(names.begin(), names.end(), [text](const auto& name) {
        return text.size() >= name.size() &&
               CompareStringOrdinal(text.data(), static_cast<int>(name.size()), name.data(),
                                    static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
      });
      if (!replaced)
        block.append(text).push_back(L'\0');
    }
    FreeEnvironmentStringsW(own);
  }
  for (const auto& variable : added)
    block.append(windows::utf8_to_wide(variable.name + "=" + variable.value)).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

}  // namespace

std::expected<Child, std::string> spawn_child(const ProcessCommand& command) {
  if (auto passable = check_passable(command); !passable)
    return std::unexpected(passable.error());
  auto job = make_kill_on_close_job();
  if (!job)
    return std::unexpected(job.error());
  auto null_input = open_null_input();
  if (!null_input)
    return std::unexpected(null_input.error());
  auto stdout_pipe = make_output_pipe();
  if (!stdout_pipe)
    return std::unexpected(stdout_pipe.error());
  auto stderr_pipe = make_output_pipe();
  if (!stderr_pipe)
    return std::unexpected(stderr_pipe.error());

  std::array<HANDLE, 3> inherited{null_input->get(), stdout_pipe->write_end.get(),
                                  stderr_pipe->write_end.get()};
  auto inherit_only = InheritOnly::of(inherited);
  if (!inherit_only)
    return std::unexpected(inherit_only.error());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = inherited[0];
  startup.StartupInfo.hStdOutput = inherited[1];
  startup.StartupInfo.hStdError = inherited[2];
  startup.lpAttributeList = inherit_only->get();

  std::wstring command_line = command_line_for(command.program, command.arguments);
  std::wstring environment;
  DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
  if (!command.environment.empty()) {
    environment = environment_block_with(command.environment);
    flags |= CREATE_UNICODE_ENVIRONMENT;
  }
  PROCESS_INFORMATION created{};
  const auto folder = safe_working_folder();
  const auto registering = registry().spawn_under_way();
  // Suspended until it is in its job, so that nothing it starts can escape the job.
  if (!CreateProcessW(command.program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                      environment.empty() ? nullptr : environment.data(),
                      working_folder_or_null(folder), &startup.StartupInfo, &created)) {
    return std::unexpected(last_os_error_text());
  }
  windows::UniqueHandle process(created.hProcess);
  windows::UniqueHandle main_thread(created.hThread);
  if (!AssignProcessToJobObject(job->get(), process.get())) {
    const std::string error = last_os_error_text();
    TerminateProcess(process.get(), kKilledExitCode);
    WaitForSingleObject(process.get(), INFINITE);
    return std::unexpected(error);
  }

  // The readers' own handle on the process, as they may outlive the child.
  auto exit_watch = std::make_shared<ChildExit>();
  HANDLE watched = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), process.get(), GetCurrentProcess(), &watched,
                       SYNCHRONIZE, FALSE, 0)) {
    const std::string error = last_os_error_text();
    TerminateProcess(process.get(), kKilledExitCode);
    WaitForSingleObject(process.get(), INFINITE);
    return std::unexpected(error);
  }
  exit_watch->process.reset(watched);

  registry().add(job->get());
  auto state = std::make_unique<Child::State>();
  state->process = std::move(process);
  state->job = std::move(*job);
  state->id = created.dwProcessId;
  state->exit_watch = exit_watch;
  state->stdout_pipe.emplace(reinterpret_cast<std::intptr_t>(stdout_pipe->read_end.release()),
                             exit_watch);
  state->stderr_pipe.emplace(reinterpret_cast<std::intptr_t>(stderr_pipe->read_end.release()),
                             exit_watch);
  Child child(std::move(state));

  if (ResumeThread(main_thread.get()) == static_cast<DWORD>(-1)) {
    return std::unexpected(last_os_error_text());
  }
  // The child's copies of the write ends are now the only ones: when it and what it started
  // have closed them, our reads see the end.
  return child;
}

namespace {

// Keeps what `pipe` delivers in `kept` until the pipe ends (or the grace after the child's exit
// does); with `consumer`, hands each piece to it instead.
std::expected<void, std::string> read_to_end(PipeReader& pipe, KeptOutput& kept,
                                             const OutputSink& consumer = OutputSink()) {
  std::array<char, 65536> buffer;
  while (true) {
    auto count = pipe.read(buffer);
    if (!count)
      return std::unexpected(count.error());
    if (*count == 0)
      return {};
    if (consumer)
      consumer(std::string_view(buffer.data(), *count));
    else
      kept.add(std::string_view(buffer.data(), *count));
  }
}

}  // namespace

std::expected<RunOutput, std::string> run_to_end(const ProcessCommand& command,
                                                 OutputBounds bounds) {
  return run_to_end(command, OutputSink(), bounds);
}

std::expected<RunOutput, std::string> run_to_end(const ProcessCommand& command,
                                                 const OutputSink& on_stdout, OutputBounds bounds) {
  auto child = spawn_child(command);
  if (!child)
    return std::unexpected(child.error());
  PipeReader out = *child->take_stdout();
  PipeReader err = *child->take_stderr();

  // The error output has a thread of its own: each read waits on one pipe.
  KeptOutput kept_out(KeptOutput::Part::kFirst, bounds.standard_output);
  KeptOutput kept_err(KeptOutput::Part::kLast, bounds.error_output);
  std::expected<void, std::string> stderr_result;
  std::thread stderr_drain;
  try {
    stderr_drain = std::thread([&] {
      stderr_result = read_to_end(err, kept_err);
      // A failed read leaves the child running; killing it ends the other pipe too.
      if (!stderr_result)
        child->kill();
    });
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }

  const std::expected<void, std::string> stdout_result = read_to_end(out, kept_out, on_stdout);
  // The child is dropped, and its job closed, only once that thread is done.
  if (!stdout_result)
    child->kill();
  stderr_drain.join();
  if (!stdout_result)
    return std::unexpected(stdout_result.error());
  if (!stderr_result)
    return std::unexpected(stderr_result.error());

  auto code = child->wait();
  if (!code)
    return std::unexpected(code.error());
  RunOutput output;
  output.exit_code = *code;
  output.stdout_cut = kept_out.cut();
  output.stderr_cut = kept_err.cut();
  output.stdout_bytes = std::move(kept_out).take();
  output.stderr_bytes = std::move(kept_err).take();
  return output;
}

void kill_all_children() noexcept {
  registry().kill_all();
}

std::expected<void, std::string> adopt_orphans() {
  // Each child's Job Object already holds whatever the child starts, however it starts it.
  return {};
}

std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                const std::vector<EnvironmentVariable>& added) {
  // Windows hands standard handles to a child only by inheritance: inheritable copies of ours,
  // and only those, go to it. A program without standard handles (a windowed one) has none to
  // share.
  std::vector<windows::UniqueHandle> copies;
  std::array<HANDLE, 3> standard{};
  const std::array<DWORD, 3> which{STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (std::size_t index = 0; index < which.size(); ++index) {
    const HANDLE own = GetStdHandle(which[index]);
    HANDLE copy = nullptr;
    if (own == nullptr || own == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
      continue;
    }
    copies.emplace_back(copy);
    standard[index] = copy;
  }
  std::vector<HANDLE> inherited;
  for (const auto& copy : copies)
    inherited.push_back(copy.get());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  std::optional<InheritOnly> inherit_only;
  DWORD flags = 0;
  if (!inherited.empty()) {
    auto list = InheritOnly::of(inherited);
    if (!list)
      return std::unexpected(list.error());
    inherit_only.emplace(std::move(*list));
    startup.lpAttributeList = inherit_only->get();
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = standard[0];
    startup.StartupInfo.hStdOutput = standard[1];
    startup.StartupInfo.hStdError = standard[2];
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  std::wstring environment;
  if (!added.empty()) {
    environment = environment_block_with(added);
    flags |= CREATE_UNICODE_ENVIRONMENT;
  }
  std::wstring command_line = command_line_for(program, {});
  const auto folder = safe_working_folder();
  PROCESS_INFORMATION created{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr,
                      inherited.empty() ? FALSE : TRUE, flags,
                      environment.empty() ? nullptr : environment.data(),
                      working_folder_or_null(folder), &startup.StartupInfo, &created)) {
    return std::unexpected(last_os_error_text());
  }
  CloseHandle(created.hThread);
  CloseHandle(created.hProcess);
  return {};
}

}  // namespace platform
