#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/exit_sighting.h"
#include "platform/kept_output.h"
#include "platform/os_error.h"
#include "platform/posix/adopted_processes.h"
#include "platform/posix/unique_fd.h"
#include "platform/process_arguments.h"

extern char** environ;

namespace platform {

// A descriptor that polls readable once the child has exited (a pidfd), with the moment a
// reader first saw it so.
struct ChildExit : ExitSighting {
  posix::UniqueFd process;
};

// Every child gets a process group of its own, led by itself, so that killing the group also
// ends whatever the child started (a shell's own children, for one). The child is waited for
// without being reaped until it is dropped: while it stays a zombie its pid, and with it the
// group's id, cannot be given to another process, so the group can be killed safely at the drop.
struct Child::State {
  pid_t pid = -1;
  bool exited = false;  // waited for: the exit code is known
  bool reaped = false;
  std::int32_t exit_code = 0;
  std::shared_ptr<ChildExit> exit_watch;
  std::optional<PipeReader> stdout_pipe;
  std::optional<PipeReader> stderr_pipe;
};

namespace {

using posix::UniqueFd;

// The children that a `Child` owns and that have not been reaped. A pid leaves this list
// before it is reaped, so a kill from here never reaches a reused pid.
class ChildRegistry {
 public:
  // Held from before a child is started until it is on the list, so that the reaping of
  // adopted processes cannot take a new child for one of them.
  std::unique_lock<std::mutex> hold() { return std::unique_lock(mutex_); }
  void add_held(pid_t pid) { pids_.push_back(pid); }
  void remove(pid_t pid) {
    std::lock_guard lock(mutex_);
    std::erase(pids_, pid);
  }
  void kill_all() noexcept {
    std::lock_guard lock(mutex_);
    for (pid_t pid : pids_) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
  }
  void reap_adopted() noexcept {
    std::lock_guard lock(mutex_);
    posix::reap_ended_adoptees(pids_);
  }

 private:
  std::mutex mutex_;
  std::vector<pid_t> pids_;
};

ChildRegistry& registry() {
  static ChildRegistry instance;
  return instance;
}

// Both ends are closed on exec, so no other child started meanwhile by another thread keeps
// a copy that would hold the pipe open.
std::expected<std::pair<UniqueFd, UniqueFd>, std::string> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return std::unexpected(last_os_error_text());
  return std::pair{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

std::int32_t exit_code_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED)
    return info.si_status;
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)
    return 128 + info.si_status;
  return -1;
}

// Waits for the child to end and gives its exit code, leaving it unreaped (a zombie).
std::expected<std::int32_t, std::string> wait_without_reaping(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR)
      return std::unexpected(last_os_error_text());
  }
  return exit_code_of(info);
}

// Kills the group and the child, waits for the child's end, takes it off the registry, then
// reaps it: the pid leaves the registry before it can be reused.
void end_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  (void)wait_without_reaping(pid);
  registry().remove(pid);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  // What the child left behind in a session of its own may have ended meanwhile; it is ours
  // to reap.
  registry().reap_adopted();
}

// A descriptor that becomes readable when `pid` exits; none on a system without pidfds, where
// the pipes are then read to their end, however long something holds them.
posix::UniqueFd open_exit_descriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  return posix::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return posix::UniqueFd();
#endif
}

int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero())
    return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// Puts `fd` on `target` for the exec; `dup2` onto itself would keep close-on-exec set.
bool place_descriptor(int fd, int target) {
  if (fd == target)
    return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

// Leaves the child only its three standard streams: every other descriptor this program holds
// without close-on-exec (opened by a library, inherited from whoever started us) closes at the
// exec. `keep_until_exec` (already close-on-exec) stays usable until then. Marking rather than
// closing needs Linux 5.11; older systems close one by one.
void close_other_descriptors_at_exec(int keep_until_exec) {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
    return;
  rlimit limit{};
  int highest = 65535;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    highest = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20)) - 1;
  for (int fd = 3; fd <= highest; ++fd) {
    if (fd != keep_until_exec)
      ::close(fd);
  }
}

// This process's environment with `added` set on top: a variable of the same name is replaced.
std::vector<std::string> environment_with(const std::vector<EnvironmentVariable>& added) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const bool replaced = std::any_of(added.begin(), added.end(), [text](const auto& variable) {
      return text.starts_with(variable.name + "=");
    });
    if (!replaced)
      entries.emplace_back(text);
  }
  for (const auto& variable : added)
    entries.push_back(variable.name + "=" + variable.value);
  return entries;
}

// Runs in the vfork child, on the parent's memory: only system calls, no allocation, no locks,
// no return. The vfork child has a descriptor table of its own, so what it closes stays open
// here.
[[noreturn]] void exec_child(const char* program, char* const* argv, char* const* envp,
                             pid_t parent, int null_fd, int stdout_fd, int stderr_fd,
                             int report_fd) {
  ::setpgid(0, 0);
  // Ends the child when the starting thread, or this whole program, is gone; the check after
  // it covers a parent that died before the request took effect.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
    ::_exit(127);
  if (!place_descriptor(null_fd, STDIN_FILENO) || !place_descriptor(stdout_fd, STDOUT_FILENO) ||
      !place_descriptor(stderr_fd, STDERR_FILENO)) {
    const int error = errno;
    (void)!::write(report_fd, &error, sizeof error);
    ::_exit(127);
  }
  close_other_descriptors_at_exec(report_fd);
  // A program starts with default signal handling, whatever this one ignores or blocks.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    ::sigaction(signal_number, &default_action, nullptr);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (envp != nullptr)
    ::execve(program, argv, envp);
  else
    ::execv(program, argv);
  const int error = errno;
  (void)!::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

PipeReader::PipeReader(PipeReader&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      writer_(std::move(other.writer_)),
      cut_off_(other.cut_off_) {}

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0)
      ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
    writer_ = std::move(other.writer_);
    cut_off_ = other.cut_off_;
  }
  return *this;
}

PipeReader::~PipeReader() {
  if (handle_ >= 0)
    ::close(static_cast<int>(handle_));
}

std::expected<std::size_t, std::string> PipeReader::read(std::span<char> buffer) {
  if (cut_off_)
    return 0;
  const int fd = static_cast<int>(handle_);
  if (writer_ && writer_->process.valid()) {
    // Until the writer has exited, wait for bytes or its exit; after, for bytes only until the
    // grace is over.
    while (true) {
      const auto deadline = writer_->deadline();
      std::array<pollfd, 2> watched{{{fd, POLLIN, 0}, {writer_->process.get(), POLLIN, 0}}};
      const int ready =
          ::poll(watched.data(), deadline ? 1 : 2, deadline ? milliseconds_until(*deadline) : -1);
      if (ready < 0) {
        if (errno == EINTR)
          continue;
        return std::unexpected(last_os_error_text());
      }
      if (deadline && (ready == 0 || std::chrono::steady_clock::now() >= *deadline)) {
        cut_off_ = true;
        return 0;
      }
      if (watched[0].revents != 0)
        break;
      writer_->note_exit();
    }
  }
  while (true) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count >= 0)
      return static_cast<std::size_t>(count);
    if (errno != EINTR)
      return std::unexpected(last_os_error_text());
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
  if (!state_ || state_->reaped)
    return;
  // Also after the child has exited: a process it left behind is in its group.
  end_and_reap(state_->pid);
  state_->reaped = true;
}

std::optional<PipeReader> Child::take_stdout() {
  return std::exchange(state_->stdout_pipe, {});
}
std::optional<PipeReader> Child::take_stderr() {
  return std::exchange(state_->stderr_pipe, {});
}

std::expected<std::int32_t, std::string> Child::wait() {
  if (state_->exited)
    return state_->exit_code;
  auto code = wait_without_reaping(state_->pid);
  if (!code)
    return code;
  state_->exited = true;
  state_->exit_code = *code;
  return code;
}

void Child::kill() noexcept {
  // Only before the reaping: after it the pid may belong to another process.
  if (state_ && !state_->reaped) {
    ::kill(-state_->pid, SIGKILL);
    ::kill(state_->pid, SIGKILL);
  }
}

std::shared_ptr<ChildExit> Child::exit_watch() const noexcept {
  return state_->exit_watch;
}

std::int64_t Child::id() const noexcept {
  return state_->pid;
}

std::expected<Child, std::string> spawn_child(const ProcessCommand& command) {
  if (auto passable = check_passable(command); !passable)
    return std::unexpected(passable.error());
  // Everything the child needs is prepared here: it may not allocate.
  const std::string program = command.program.string();
  std::vector<std::string> arguments;
  arguments.reserve(command.arguments.size() + 1);
  arguments.push_back(program);
  arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  std::vector<char*> envp;
  if (!command.environment.empty()) {
    environment = environment_with(command.environment);
    for (std::string& entry : environment)
      envp.push_back(entry.data());
    envp.push_back(nullptr);
  }

  UniqueFd null_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null_fd.get() < 0)
    return std::unexpected(last_os_error_text());
  auto stdout_pipe = make_pipe();
  if (!stdout_pipe)
    return std::unexpected(stdout_pipe.error());
  auto stderr_pipe = make_pipe();
  if (!stderr_pipe)
    return std::unexpected(stderr_pipe.error());
  auto report_pipe = make_pipe();
  if (!report_pipe)
    return std::unexpected(report_pipe.error());

  // vfork, not fork: the child only makes system calls before it execs, and copying this
  // process's page tables (every task thread's stack included) made each start cost about a
  // fifth more than the client's own run. The parent waits until the exec or the child's exit.
  // Signals stay blocked across it so that no handler of ours runs in the child on our memory.
  sigset_t all_signals;
  sigset_t previous_mask;
  ::sigfillset(&all_signals);
  auto registering = registry().hold();
  ::pthread_sigmask(SIG_SETMASK, &all_signals, &previous_mask);
  const pid_t parent = ::getpid();
  const pid_t pid = ::vfork();
  if (pid == 0) {
    exec_child(program.c_str(), argv.data(), envp.empty() ? nullptr : envp.data(), parent,
               null_fd.get(), stdout_pipe->second.get(), stderr_pipe->second.get(),
               report_pipe->second.get());
  }
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  if (pid < 0)
    return std::unexpected(os_error_text(fork_error));

  registry().add_held(pid);
  registering.unlock();
  // Also set here, so a kill of the group cannot come before the child has set it itself.
  ::setpgid(pid, pid);
  auto state = std::make_unique<Child::State>();
  state->pid = pid;
  state->exit_watch = std::make_shared<ChildExit>();
  state->exit_watch->process = open_exit_descriptor(pid);
  state->stdout_pipe.emplace(stdout_pipe->first.release(), state->exit_watch);
  state->stderr_pipe.emplace(stderr_pipe->first.release(), state->exit_watch);
  Child child(std::move(state));

  // The report pipe closes on a successful exec; before that the child writes why it failed.
  stdout_pipe->second.reset();
  stderr_pipe->second.reset();
  report_pipe->second.reset();
  int exec_error = 0;
  ssize_t count = 0;
  do {
    count = ::read(report_pipe->first.get(), &exec_error, sizeof exec_error);
  } while (count < 0 && errno == EINTR);
  if (count == static_cast<ssize_t>(sizeof exec_error)) {
    (void)child.wait();
    return std::unexpected(os_error_text(exec_error));
  }
  return child;
}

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
  const auto exit_watch = child->exit_watch();

  KeptOutput kept_out(KeptOutput::Part::kFirst, bounds.standard_output);
  KeptOutput kept_err(KeptOutput::Part::kLast, bounds.error_output);
  // The pipes, then the child's exit; poll skips negative descriptors.
  std::array<pollfd, 3> watched{{{static_cast<int>(out.native_handle()), POLLIN, 0},
                                 {static_cast<int>(err.native_handle()), POLLIN, 0},
                                 {exit_watch->process.get(), POLLIN, 0}}};
  std::array<KeptOutput*, 2> sinks{&kept_out, &kept_err};
  std::array<PipeReader*, 2> readers{&out, &err};
  std::array<char, 65536> buffer;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  while (watched[0].fd >= 0 || watched[1].fd >= 0) {
    const int ready =
        ::poll(watched.data(), watched.size(), deadline ? milliseconds_until(*deadline) : -1);
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(last_os_error_text());
    }
    if (deadline && (ready == 0 || std::chrono::steady_clock::now() >= *deadline))
      break;  // what the child left behind holds a pipe; it ends with the child's drop below
    if (watched[2].revents != 0) {
      watched[2].fd = -1;
      deadline = std::chrono::steady_clock::now() + kStreamEndGrace;
    }
    for (std::size_t index = 0; index < readers.size(); ++index) {
      if (watched[index].fd < 0 || watched[index].revents == 0)
        continue;
      ssize_t count = 0;
      do {
        count = ::read(watched[index].fd, buffer.data(), buffer.size());
      } while (count < 0 && errno == EINTR);
      if (count < 0)
        return std::unexpected(last_os_error_text());
      if (count == 0)
        watched[index].fd = -1;
      else if (index == 0 && on_stdout)
        on_stdout(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
      else
        sinks[index]->add(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
    }
  }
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
  // Everything below us, found before anything is killed, then every owned child's group.
  posix::end_adoptees();
  registry().kill_all();
}

std::expected<void, std::string> adopt_orphans() {
  return posix::become_subreaper();
}

std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                const std::vector<EnvironmentVariable>& added) {
  posix_spawnattr_t attributes;
  if (int error = ::posix_spawnattr_init(&attributes); error != 0) {
    return std::unexpected(os_error_text(error));
  }
  sigset_t none;
  sigset_t all_signals;
  ::sigemptyset(&none);
  ::sigfillset(&all_signals);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &all_signals);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const std::string path = program.string();
  std::string first_argument = path;
  char* argv[] = {first_argument.data(), nullptr};
  std::vector<std::string> environment = environment_with(added);
  std::vector<char*> envp;
  for (std::string& entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv, envp.data());
  ::posix_spawnattr_destroy(&attributes);
  if (error != 0)
    return std::unexpected(os_error_text(error));
  posix::spare_process(pid);
  // Not waited for, but reaped when it ends, so that it leaves no zombie behind.
  try {
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  } catch (...) {
  }
  return {};
}

}  // namespace platform
