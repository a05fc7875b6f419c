// The POSIX half of StartedProgram: posix_spawn with the standard descriptors set up by the
// spawn's own file actions, so nothing runs in the child between fork and exec.
#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "platform/os_error.h"
#include "tests/integration/started_program.h"

extern char** environ;

namespace velmora::testing {
namespace fs = std::filesystem;

struct StartedProgram::State {
  pid_t pid = -1;
  int input = -1;  // our end of the input pipe, if any
  bool waited = false;
  std::optional<int> status;
};

namespace {

// Owns the spawn's file actions for the duration of one spawn.
class FileActions {
 public:
  FileActions() { valid_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (valid_)
      ::posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool valid() const { return valid_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool valid_ = false;
};

}  // namespace

fs::path null_device() {
  return "/dev/null";
}

std::expected<StartedProgram, std::string> StartedProgram::start(const ProgramLaunch& launch) {
  FileActions actions;
  if (!actions.valid())
    return std::unexpected(platform::last_os_error_text());
  int pipe_ends[2] = {-1, -1};
  int code = 0;
  if (launch.input_file.empty()) {
    // Both ends close on exec; only the copy made as the child's standard input survives, so
    // the child never holds the writing end that would keep its own input open.
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
      return std::unexpected(platform::last_os_error_text());
    code = ::posix_spawn_file_actions_adddup2(actions.get(), pipe_ends[0], STDIN_FILENO);
  } else {
    code = ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO,
                                              launch.input_file.c_str(), O_RDONLY, 0);
  }
  if (code == 0) {
    code =
        ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, launch.output_file.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }

  std::string program = launch.program.string();
  std::vector<std::string> arguments = launch.arguments;
  std::vector<char*> argv{program.data()};
  for (auto& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  if (code == 0)
    code = ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
  if (pipe_ends[0] != -1)
    ::close(pipe_ends[0]);
  if (code != 0) {
    if (pipe_ends[1] != -1)
      ::close(pipe_ends[1]);
    return std::unexpected(platform::os_error_text(code));
  }
  auto state = std::make_unique<State>();
  state->pid = pid;
  state->input = pipe_ends[1];
  return StartedProgram(std::move(state));
}

StartedProgram::StartedProgram(std::unique_ptr<State> state) : state_(std::move(state)) {}
StartedProgram::StartedProgram(StartedProgram&& other) noexcept = default;
StartedProgram& StartedProgram::operator=(StartedProgram&& other) noexcept {
  if (this != &other) {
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
  if (state_->input == -1)
    return false;
  // A program that stopped reading fails the send rather than the whole test program: the
  // signal that a write into a closed pipe raises is held back for this thread, and taken.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  bool sent = true;
  while (!bytes.empty()) {
    const ssize_t written = ::write(state_->input, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR)
      continue;
    if (written < 0) {
      if (errno == EPIPE) {
        const timespec now{0, 0};
        ::sigtimedwait(&pipe_signal, nullptr, &now);
      }
      sent = false;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return sent;
}

void StartedProgram::close_input() {
  if (state_->input != -1) {
    ::close(state_->input);
    state_->input = -1;
  }
}

std::optional<int> StartedProgram::wait(std::chrono::seconds limit) {
  close_input();
  if (state_->waited)
    return state_->status;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  pid_t reaped = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    reaped = ::waitpid(state_->pid, &status, WNOHANG);
    if (reaped == -1 && errno == EINTR)
      reaped = 0;
    if (reaped != 0)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (reaped == 0) {
    ::kill(state_->pid, SIGKILL);
    while (::waitpid(state_->pid, &status, 0) == -1 && errno == EINTR) {
    }
  } else if (reaped == state_->pid && WIFEXITED(status)) {
    state_->status = WEXITSTATUS(status);
  } else if (reaped == state_->pid) {
    state_->status = -1;
  }
  state_->waited = true;
  return state_->status;
}

long StartedProgram::id() const {
  return static_cast<long>(state_->pid);
}

}  // namespace velmora::testing
#endif
