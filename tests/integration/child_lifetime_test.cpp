// No client outlives the app, even when the app is killed outright while a client runs.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/headless_driver.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#ifndef _WIN32
// Long enough that only a fault reaches it.
constexpr std::chrono::seconds kDeadline{30};

// Polls `done` every 10 ms until it holds or the deadline passes; gives whether it held.
template <typename Condition>
bool wait_until(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The process id `path` holds once it holds one; 0 if none came before the deadline.
long wait_for_pid(const fs::path& path) {
  long pid = 0;
  wait_until([&] {
    std::ifstream in(path);
    return static_cast<bool>(in >> pid);
  });
  return pid;
}

// The fields of /proc/<pid>/stat after the command name: state, parent, ...; empty once gone.
std::string stat_after_name(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const auto end_of_name = text.rfind(") ");
  return end_of_name == std::string::npos ? "" : text.substr(end_of_name + 2);
}

// Gone: no such process, or a zombie that only waits for its reaper.
bool is_gone(long pid) {
  const std::string fields = stat_after_name(pid);
  return fields.empty() || fields[0] == 'Z';
}

// The id of a child process of `parent` once it has one; 0 if none came before the deadline.
long wait_for_child_of(long parent) {
  long child = 0;
  wait_until([&] {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos)
        continue;
      std::istringstream fields(stat_after_name(std::stol(name)));
      char state = 0;
      long parent_of_entry = 0;
      if (fields >> state >> parent_of_entry && parent_of_entry == parent) {
        child = std::stol(name);
        return true;
      }
    }
    return false;
  });
  return child;
}

// The driver as a child of the test, its standard input a pipe the test writes requests to
// and keeps open, so that the driver never sees the end of its input.
struct RunningDriver {
  pid_t pid = -1;
  int input = -1;
};

// With `output`, the driver's standard output goes to that file, else to the null device.
RunningDriver start_driver(const std::vector<std::string>& options = {},
                           const fs::path& output = "/dev/null") {
  int input[2];
  if (::pipe2(input, O_CLOEXEC) != 0)
    return {};
  std::string program = std::string(VELMORA_BINARY_DIR) + "/velmora-headless";
  std::vector<std::string> arguments = options;
  std::vector<char*> argv{program.data()};
  for (auto& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Started as from a terminal: none of the signals ignored, as a test runner may have them.
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP})
      ::signal(signal_number, SIG_DFL);
    const int output_fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(input[0], 0);
    ::dup2(output_fd, 1);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(input[0]);
  return {pid, input[1]};
}

// The wait status of `pid` once it ended; none if it still ran at the deadline.
std::optional<int> wait_for_exit(pid_t pid) {
  int status = 0;
  if (!wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }))
    return std::nullopt;
  return status;
}

#endif

TEST(ChildLifetime, AKilledAppTakesItsRunningClientWithIt) {
#ifdef _WIN32
  GTEST_SKIP() << "this form finds processes through /proc; on Windows the Job Object that "
                  "kills a dropped app's children is tested by the platform suite";
#else
  TemporaryFolder home;
  const fs::path root = home.path() / "data";
  ScopedEnvironment home_variable("HOME", home.path().string());
  ScopedDataFolder data_folder(root);
  const fs::path directory = root / "velmora/versions/0.4.10";
  fs::create_directories(directory);
  fs::create_directories(root / "velmora/bin");
  fs::copy_file(fs::path(VELMORA_BINARY_DIR) / "velmora-fake-client", directory / "velmora");
  std::ofstream(root / "velmora/bin/velmora") << "exec " << (directory / "velmora").string();
  std::ofstream(directory / "fake-client.json")
      << json{{"responses", {{"status --json", {{"hang", true}}}}}}.dump();

  // The shell writes its own id, then becomes the driver.
  const fs::path driver_pid_file = home.path() / "driver.pid";
  const std::string command = "echo $$ > '" + driver_pid_file.string() + "'; exec '" +
                              VELMORA_BINARY_DIR + "/velmora-headless' > /dev/null";
  std::FILE* driver = popen(command.c_str(), "w");
  ASSERT_NE(driver, nullptr);
  std::fputs("{\"id\":1,\"cmd\":\"status\"}\n", driver);
  std::fflush(driver);

  const long driver_pid = wait_for_pid(driver_pid_file);
  ASSERT_GT(driver_pid, 0);
  const long client = wait_for_child_of(driver_pid);
  ASSERT_GT(client, 0);
  ASSERT_FALSE(is_gone(client));
  ::kill(static_cast<pid_t>(driver_pid), SIGKILL);
  pclose(driver);
  EXPECT_TRUE(wait_until([&] { return is_gone(client); }));
#endif
}

// A logout, Ctrl-C or `kill` ends the app as a window close does: with status 0, and with
// every running client killed together with what the client started.
TEST(ChildLifetime, ATerminationSignalEndsTheAppAndEverythingItsClientsStarted) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX signals; on Windows the Job Objects end a child's tree with the app";
#else
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    TemporaryFolder home;
    const fs::path root = home.path() / "data";
    ScopedEnvironment home_variable("HOME", home.path().string());
    ScopedDataFolder data_folder(root);
    // A client that starts a process of its own and waits for it: only killing the client's
    // process group ends that one.
    const fs::path directory = root / "velmora/versions/0.4.10";
    const fs::path started_pid_file = home.path() / "started.pid";
    fs::create_directories(directory);
    fs::create_directories(root / "velmora/bin");
    std::ofstream(directory / "velmora")
        << "#!/bin/sh\nsleep 1000 &\necho $! > '" << started_pid_file.string() << "'\nwait\n";
    fs::permissions(directory / "velmora", fs::perms::owner_exec, fs::perm_options::add);
    std::ofstream(root / "velmora/bin/velmora") << "exec " << (directory / "velmora").string();

    const RunningDriver driver = start_driver();
    ASSERT_GT(driver.pid, 0);
    const std::string request = "{\"id\":1,\"cmd\":\"status\"}\n";
    ASSERT_EQ(::write(driver.input, request.data(), request.size()),
              static_cast<ssize_t>(request.size()));
    const long started = wait_for_pid(started_pid_file);
    ASSERT_GT(started, 0);

    ::kill(driver.pid, signal_number);
    const auto status = wait_for_exit(driver.pid);
    ::close(driver.input);
    ASSERT_TRUE(status) << "the driver did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_TRUE(wait_until([&] { return is_gone(started); }));
    if (!is_gone(started))
      ::kill(static_cast<pid_t>(started), SIGKILL);
  }
#endif
}

// A command that holds the main flow (waiting for an opener that does not return) does not
// hold a termination request: the app ends with its exit line and status 0, and the opener
// with it.
TEST(ChildLifetime, ATerminationSignalEndsTheAppWhileACommandHoldsItsMainFlow) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX signals";
#else
  for (const std::string command : {"open_screens", "export_logs"}) {
    SCOPED_TRACE(command);
    TemporaryFolder home;
    ScopedEnvironment home_variable("HOME", home.path().string());
    ScopedDataFolder data_folder(home.path() / "data");
    const fs::path opener = home.path() / "opener";
    const fs::path opener_pid_file = home.path() / "opener.pid";
    std::ofstream(opener) << "#!/bin/sh\necho $$ > '" << opener_pid_file.string()
                          << "'\nexec sleep 1000\n";
    fs::permissions(opener, fs::perms::owner_all);
    const fs::path output = home.path() / "output.jsonl";

    const RunningDriver driver =
        start_driver({"--opener", opener.string(), "--downloads", home.path().string()}, output);
    ASSERT_GT(driver.pid, 0);
    const std::string request = R"({"id":1,"cmd":")" + command + "\"}\n";
    ASSERT_EQ(::write(driver.input, request.data(), request.size()),
              static_cast<ssize_t>(request.size()));
    const long opener_pid = wait_for_pid(opener_pid_file);
    ASSERT_GT(opener_pid, 0);

    ::kill(driver.pid, SIGTERM);
    const auto status = wait_for_exit(driver.pid);
    ::close(driver.input);
    if (!status)
      ::kill(driver.pid, SIGKILL);
    ASSERT_TRUE(status) << "the driver did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    std::ifstream written(output);
    std::string line;
    std::string last;
    while (std::getline(written, line))
      last = line;
    EXPECT_EQ(last, R"({"exit":0})");
    EXPECT_TRUE(wait_until([&] { return is_gone(opener_pid); }));
    if (!is_gone(opener_pid))
      ::kill(static_cast<pid_t>(opener_pid), SIGKILL);
    if (!status)
      ::waitpid(driver.pid, nullptr, 0);
  }
#endif
}

}  // namespace
}  // namespace velmora::testing
