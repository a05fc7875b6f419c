// How the headless driver meets streams and processes it does not control: its output stuck
// when a termination request comes, a writer that sends more than it can take, a termination
// request in the middle of an export, and helpers its client left in a session of their own.
// POSIX signals and pipes: on Windows no termination request is watched (the system ends the
// process), and each child's Job Object ends what the child started.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/integration/fake_installation.h"
#include "tests/integration/headless_driver.h"
#include "tests/integration/interactive_driver.h"
#include "tests/integration/test_files.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#ifndef _WIN32

// Long enough that only a fault reaches it.
constexpr std::chrono::seconds kDeadline{30};

// The driver as a child of the test: its standard input a pipe the test writes, its standard
// output a pipe the test reads (or leaves unread), or a file.
class Driver {
 public:
  struct Streams {
    std::optional<fs::path> output_file;  // none: a pipe
    int output_pipe_size = 0;             // 0: the system's default
  };

  Driver(const std::vector<std::string>& options, const Streams& streams) {
    int input[2];
    int output[2] = {-1, -1};
    if (::pipe2(input, O_CLOEXEC) != 0)
      return;
    if (!streams.output_file) {
      if (::pipe2(output, O_CLOEXEC) != 0)
        return;
      if (streams.output_pipe_size > 0)
        ::fcntl(output[1], F_SETPIPE_SZ, streams.output_pipe_size);
    }
    std::string program = headless_program().string();
    std::vector<std::string> arguments = options;
    std::vector<char*> argv{program.data()};
    for (auto& argument : arguments)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string output_path = streams.output_file ? streams.output_file->string() : "";
    pid_ = ::fork();
    if (pid_ == 0) {
      // Started as from a terminal: none of the signals ignored, as a test runner may have them.
      for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
        ::signal(signal_number, SIG_DFL);
      const int output_fd = streams.output_file
                                ? ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                                : output[1];
      ::dup2(input[0], 0);
      ::dup2(output_fd, 1);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(input[0]);
    input_ = input[1];
    if (!streams.output_file) {
      ::close(output[1]);
      output_ = output[0];
    }
  }
  ~Driver() {
    close_input();
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0)
      ::close(output_);
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  pid_t pid() const { return pid_; }
  int input() const { return input_; }
  int output() const { return output_; }

  bool send(const std::string& bytes) {
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const ssize_t written = ::write(input_, rest.data(), rest.size());
      if (written < 0 && errno == EINTR)
        continue;
      if (written <= 0)
        return false;
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }
  void close_input() {
    if (input_ >= 0)
      ::close(input_);
    input_ = -1;
  }

  // The wait status once the driver has ended; none if it still ran at the deadline.
  std::optional<int> wait_for_end() {
    if (status_)
      return status_;
    int status = 0;
    if (eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, kDeadline))
      status_ = status;
    return status_;
  }

  // Everything on the output pipe once the driver has ended.
  std::string read_output() const {
    std::string bytes;
    char buffer[65536];
    for (ssize_t count; (count = ::read(output_, buffer, sizeof buffer)) > 0;)
      bytes.append(buffer, static_cast<std::size_t>(count));
    return bytes;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::optional<int> status_;
};

bool ended_with_status(const std::optional<int>& status, int expected) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == expected;
}

// The process id `path` holds once it holds one; 0 if none came in time.
long read_pid_when_there(const fs::path& path) {
  long pid = 0;
  eventually([&] {
    std::ifstream in(path);
    return static_cast<bool>(in >> pid);
  });
  return pid;
}

// The parent of `pid` as /proc tells it; 0 once the process is gone.
long parent_of(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const auto end_of_name = text.rfind(") ");
  if (end_of_name == std::string::npos)
    return 0;
  std::istringstream fields(text.substr(end_of_name + 2));
  char state = 0;
  long parent = 0;
  fields >> state >> parent;
  return parent;
}

bool process_exists(long pid) {
  return fs::exists("/proc/" + std::to_string(pid));
}

class DriverEnd : public ::testing::Test {
 protected:
  fs::path file(const std::string& name) const { return home_.path() / name; }
  fs::path data() const { return home_.path() / "data"; }

  TemporaryFolder home_;
  ScopedEnvironment home_variable_{"HOME", home_.path().string()};
  ScopedDataFolder data_folder_{home_.path() / "data"};
};

// A termination request ends the driver in a bounded time however stuck its output is: a reply
// blocked on the full pipe holds the output lock, or the pipe has no room left for the exit line
// itself. Either way the exit line is left out rather than waited for, and what was written
// before stays whole lines. The replies are 64 bytes each, so that 64 fill the 4 KiB pipe
// exactly.
TEST_F(DriverEnd, ATerminationRequestEndsTheDriverWhateverItsOutputDoes) {
  const std::string name(23, 'x');
  constexpr int kRepliesThatFit = 64;
  struct Case {
    std::string name;
    int requests;
  };
  const std::vector<Case> cases = {
      {"a reply blocked on the full output holds the lock", kRepliesThatFit + 16},
      {"no room left for the exit line", kRepliesThatFit},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    Driver driver({}, {.output_file = std::nullopt, .output_pipe_size = 4096});
    ASSERT_GT(driver.pid(), 0);
    ASSERT_GE(driver.output(), 0);
    ASSERT_EQ(::fcntl(driver.output(), F_GETPIPE_SZ), 4096);
    std::string requests;
    for (int id = 100; id < 100 + each.requests; ++id)
      requests += json{{"id", id}, {"cmd", name}}.dump() + "\n";
    ASSERT_TRUE(driver.send(requests));
    // The pipe is full: every later write blocks.
    ASSERT_TRUE(eventually([&] {
      int queued = 0;
      return ::ioctl(driver.output(), FIONREAD, &queued) == 0 && queued == 4096;
    }));

    ::kill(driver.pid(), SIGTERM);
    const auto status = driver.wait_for_end();
    ASSERT_TRUE(status) << "the driver did not end";
    EXPECT_TRUE(ended_with_status(status, 0)) << "wait status " << *status;
    const std::string output = driver.read_output();
    ASSERT_EQ(output.size(), 4096u);
    std::istringstream lines(output);
    int id = 100;
    for (std::string line; std::getline(lines, line); ++id)
      EXPECT_EQ(json::parse(line),
                (json{{"id", id}, {"error", "Command " + name + " not found."}}));
    EXPECT_EQ(id, 100 + kRepliesThatFit);
  }
}

// While a request holds the main flow (an opener that waits), the driver reads only a few lines
// ahead: the rest stays in the pipe, and the writer blocks, instead of every line piling up in
// the driver's memory. Once the flow is free, every line is answered.
TEST_F(DriverEnd, AWriterIsHeldBackWhileARequestHoldsTheMainFlow) {
  const fs::path opener = file("opener");
  std::ofstream(opener) << "#!/bin/sh\necho $$ > '" << file("opener.pid").string()
                        << "'\nwhile [ ! -e '" << file("gate").string()
                        << "' ]; do sleep 0.05; done\n";
  fs::permissions(opener, fs::perms::owner_all);
  Driver driver({"--opener", opener.string()}, {.output_file = file("output.jsonl")});
  ASSERT_GT(driver.pid(), 0);
  ASSERT_TRUE(driver.send("{\"id\":1,\"cmd\":\"open_screens\"}\n"));
  ASSERT_GT(read_pid_when_there(file("opener.pid")), 0);

  constexpr std::size_t kMiB = std::size_t{1} << 20;
  constexpr int kLines = 64;
  const auto line_of = [&](int id) {
    const std::string start =
        R"({"id": )" + std::to_string(id) + R"(, "cmd": "no_such_command", "args": {"pad": ")";
    return start + std::string(kMiB - start.size() - 3, 'x') + "\"}}\n";
  };
  // Offer the lines without blocking; once the pipe has stayed full for a while, the driver
  // has stopped reading.
  const int flags = ::fcntl(driver.input(), F_GETFL);
  ASSERT_EQ(::fcntl(driver.input(), F_SETFL, flags | O_NONBLOCK), 0);
  ::fcntl(driver.input(), F_SETPIPE_SZ, 65536);
  std::size_t accepted = 0;
  int id = 2;
  std::string pending = line_of(id);
  while (id < 2 + kLines) {
    const ssize_t written = ::write(driver.input(), pending.data(), pending.size());
    if (written > 0) {
      accepted += static_cast<std::size_t>(written);
      pending.erase(0, static_cast<std::size_t>(written));
      if (pending.empty() && ++id < 2 + kLines)
        pending = line_of(id);
      continue;
    }
    ASSERT_TRUE(written < 0 && (errno == EAGAIN || errno == EINTR)) << errno;
    pollfd writable{driver.input(), POLLOUT, 0};
    if (::poll(&writable, 1, 2000) == 0)
      break;
  }
  // Four waiting lines, one in the reader's hands, the reader's buffer and the pipe's 64 KiB.
  EXPECT_LT(accepted, 6 * kMiB + 2 * 65536) << "of " << kLines << " MiB offered";

  std::ofstream(file("gate")) << "go\n";
  ASSERT_EQ(::fcntl(driver.input(), F_SETFL, flags), 0);
  const int last_id = pending.empty() ? id - 1 : id;
  ASSERT_TRUE(driver.send(pending));
  driver.close_input();
  const auto status = driver.wait_for_end();
  ASSERT_TRUE(status) << "the driver did not end";
  EXPECT_TRUE(ended_with_status(status, 0)) << "wait status " << *status;
  const std::vector<json> replies = json_lines(file("output.jsonl"));
  ASSERT_EQ(replies.size(), static_cast<std::size_t>(last_id));
  EXPECT_EQ(replies[0], (json{{"id", 1}, {"ok", nullptr}}));
  for (int each = 2; each <= last_id; ++each) {
    EXPECT_EQ(replies[static_cast<std::size_t>(each - 1)],
              (json{{"id", each}, {"error", "Command no_such_command not found."}}));
  }
}

// A termination request in the middle of an export (its new file written, not yet renamed into
// place) leaves nothing in Downloads: neither the export nor its new file.
TEST_F(DriverEnd, ATerminationRequestDuringAnExportLeavesNoNewFileBehind) {
  const fs::path downloads = file("Downloads");
  fs::create_directories(downloads);
  // Enough log that the export is more than a few bytes.
  fs::create_directories(data() / "velmora" / "logs");
  std::ofstream(data() / "velmora" / "logs" / "desktop.jsonl") << std::string(200000, 'd') << "\n";
  ScopedEnvironment preload("LD_PRELOAD", built_program("libvelmora-hold-rename.so").string());
  ScopedEnvironment hold("VELMORA_TEST_HOLD_RENAMES_INTO", downloads.string());
  ScopedEnvironment held("VELMORA_TEST_RENAME_HELD_FILE", file("held").string());
  Driver driver({"--downloads", downloads.string()}, {.output_file = file("output.jsonl")});
  ASSERT_GT(driver.pid(), 0);
  ASSERT_TRUE(driver.send("{\"id\":1,\"cmd\":\"export_logs\"}\n"));
  ASSERT_TRUE(eventually([&] { return fs::exists(file("held")); }));
  std::vector<fs::path> during;
  for (const auto& entry : fs::directory_iterator(downloads))
    during.push_back(entry.path().filename());
  ASSERT_EQ(during.size(), 1u);
  EXPECT_TRUE(during[0].string().ends_with(".tmp")) << during[0];

  ::kill(driver.pid(), SIGTERM);
  const auto status = driver.wait_for_end();
  ASSERT_TRUE(status) << "the driver did not end";
  EXPECT_TRUE(ended_with_status(status, 0)) << "wait status " << *status;
  EXPECT_TRUE(fs::is_empty(downloads));
}

// A helper that a client starts in a session of its own outlives the client's process group,
// but not the app: it becomes the app's when the client ends, and the app ends it when it
// ends, by a termination request or at the end of its input.
TEST_F(DriverEnd, AHelperInASessionOfItsOwnEndsWithTheApp) {
  for (const bool by_signal : {true, false}) {
    SCOPED_TRACE(by_signal ? "termination request" : "end of input");
    // A folder of its own each time: a helper that outlived its app still runs its program.
    TemporaryFolder run_data;
    ScopedDataFolder data_folder(run_data.path());
    fs::remove(file("helper.pid"));
    install_fake_client(
        run_data.path(),
        {{"responses",
          {{"status --json",
            {{"leave_behind",
              {{"pid_file", file("helper.pid").string()}, {"ms", 120'000}, {"new_session", true}}},
             {"stdout", R"({"name":"computer","signed_in":true})"}}}}}});
    Driver driver({}, {.output_file = file("output.jsonl")});
    ASSERT_GT(driver.pid(), 0);
    ASSERT_TRUE(driver.send("{\"id\":1,\"cmd\":\"status\"}\n"));
    const long helper = read_pid_when_there(file("helper.pid"));
    ASSERT_GT(helper, 0);
    // The client has ended; the helper is the app's now.
    EXPECT_TRUE(eventually([&] { return parent_of(helper) == driver.pid(); }))
        << "parent " << parent_of(helper);

    if (by_signal)
      ::kill(driver.pid(), SIGTERM);
    else
      driver.close_input();
    const auto status = driver.wait_for_end();
    ASSERT_TRUE(status) << "the driver did not end";
    EXPECT_TRUE(ended_with_status(status, 0)) << "wait status " << *status;
    EXPECT_TRUE(eventually([&] { return process_has_ended(helper); }));
    if (!process_has_ended(helper))
      ::kill(static_cast<pid_t>(helper), SIGKILL);
  }
}

// What the app adopts and what then ends on its own is reaped while the app runs, so that no
// zombie piles up over a long session.
TEST_F(DriverEnd, AnAdoptedHelperThatEndsIsReaped) {
  install_fake_client(data(), {{"responses",
                                {{"status --json",
                                  {{"leave_behind",
                                    {{"pid_file", file("helper.pid").string()},
                                     {"ms", 120'000},
                                     {"new_session", true}}}}}}}});
  InteractiveDriver driver;
  driver.send(R"({"id":1,"cmd":"status"})");
  ASSERT_TRUE(driver.wait_for_reply(1));
  const long helper = read_pid_when_there(file("helper.pid"));
  ASSERT_GT(helper, 0);
  ASSERT_TRUE(eventually([&] { return parent_of(helper) == driver.process_id(); }))
      << "parent " << parent_of(helper);
  ::kill(static_cast<pid_t>(helper), SIGKILL);
  ASSERT_TRUE(eventually([&] { return process_has_ended(helper); }));
  // The next client's end is when the app looks for what it must reap.
  fs::remove(file("helper.pid"));
  driver.send(R"({"id":2,"cmd":"status"})");
  ASSERT_TRUE(driver.wait_for_reply(2));
  EXPECT_TRUE(eventually([&] { return !process_exists(helper); }));
  const long second_helper = read_pid_when_there(file("helper.pid"));
  if (second_helper > 0)
    ::kill(static_cast<pid_t>(second_helper), SIGKILL);
  EXPECT_EQ(driver.finish(), 0);
}

// What the desktop's opener starts in its own session (the user's browser) is the user's: it
// outlives the app, however the app ends.
TEST_F(DriverEnd, TheBrowserTheDesktopOpenerStartsOutlivesTheApp) {
  const fs::path bin = file("bin");
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nsleep 120 &\necho $! > '"
                                  << file("browser.pid").string() << "'\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  ScopedEnvironment path("PATH", bin.string() + ":/usr/bin:/bin");
  Driver driver({}, {.output_file = file("output.jsonl")});
  ASSERT_GT(driver.pid(), 0);
  ASSERT_TRUE(driver.send("{\"id\":1,\"cmd\":\"open_screens\"}\n"));
  const long browser = read_pid_when_there(file("browser.pid"));
  ASSERT_GT(browser, 0);
  // The opener has ended; its browser is the app's now.
  EXPECT_TRUE(eventually([&] { return parent_of(browser) == driver.pid(); }))
      << "parent " << parent_of(browser);

  ::kill(driver.pid(), SIGTERM);
  const auto status = driver.wait_for_end();
  ASSERT_TRUE(status) << "the driver did not end";
  EXPECT_TRUE(ended_with_status(status, 0)) << "wait status " << *status;
  EXPECT_FALSE(process_has_ended(browser));
  ::kill(static_cast<pid_t>(browser), SIGKILL);
}

#else

TEST(DriverEnd, PosixOnly) {
  GTEST_SKIP() << "POSIX signals, pipes and process adoption; on Windows no termination request "
                  "is watched and each child's Job Object ends what the child started";
}

#endif

}  // namespace
}  // namespace velmora::testing
