#include "platform/desktop_opener.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <thread>

#include "platform/os_error.h"
#include "platform/posix/adopted_processes.h"
#include "platform/posix/program_search.h"

extern char** environ;

namespace platform {

namespace {

constexpr const char* kOpener = "xdg-open";

// The opener's process must not share our streams (the headless driver's standard output is
// its protocol) nor any other descriptor of ours, and must not end with us: the browser it
// starts belongs to the user. A session of its own keeps our signals off it.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  int error = 0;

  SpawnSetup() {
    error = ::posix_spawn_file_actions_init(&actions);
    if (error != 0)
      return;
    for (int stream = 0; stream <= 2 && error == 0; ++stream) {
      const int flags = stream == 0 ? O_RDONLY : O_WRONLY;
      error = ::posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", flags, 0);
    }
    if (error == 0)
      error = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (error == 0)
      error = ::posix_spawnattr_init(&attributes);
    if (error != 0)
      return;
    sigset_t none;
    sigset_t all_signals;
    ::sigemptyset(&none);
    ::sigfillset(&all_signals);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all_signals);
    error = ::posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

std::expected<void, std::string> open_with_desktop(std::string_view target) {
  SpawnSetup setup;
  if (setup.error != 0)
    return std::unexpected(std::string("Could not start ") + kOpener + ": " +
                           os_error_text(setup.error));
  // By its absolute path only, as the script's interpreter is: a bare name would also be
  // looked up in PATH's relative entries, the working folder among them.
  const auto found = posix::find_on_absolute_path(kOpener);
  if (!found)
    return std::unexpected(std::string("Could not start ") + kOpener + ": " + found.error());
  const std::string path = found->string();
  std::string program = kOpener;
  std::string argument(target);
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn reports a program that cannot be executed as its own error.
  const int error =
      ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv, environ);
  if (error != 0)
    return std::unexpected(std::string("Could not start ") + kOpener + ": " + os_error_text(error));
  // The opener leads a session of its own; what it starts there (the browser) outlives us.
  posix::spare_session(pid);
  // Not waited for (a bare session's xdg-open may run the browser in the foreground until it
  // ends), but reaped whenever it ends, so that it leaves no zombie behind.
  try {
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  } catch (...) {
  }
  return {};
}

}  // namespace platform
