// The connect command through the headless driver: the fake interpreter stands in for
// PowerShell and installs the fake client, whose `up` prints what each case needs, and this
// test program stands in for the opener, recording each address and whether the page had
// already been told of it. Every way the command can end here, what the page and the log see,
// and that no child is left behind.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "src/commands/connect.h"
#include "src/commands/setup_line.h"
#include "src/core/app_exit.h"
#include "tests/integration/headless_driver.h"
#include "tests/integration/interactive_driver.h"
#include "tests/integration/test_files.h"
#include "tests/support/child_role.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kOpenerRole = "connect-test-opener";
constexpr const char* kExitRole = "connect-test-exit-while-signing-in";
constexpr const char* kOpenerRecordVariable = "VELMORA_TEST_OPENER_RECORD";
constexpr const char* kOpenerWatchVariable = "VELMORA_TEST_OPENER_WATCH";
constexpr const char* kExitSetupVariable = "VELMORA_TEST_EXIT_SETUP";
constexpr const char* kInterpreterScriptVariable = "VELMORA_FAKE_INTERPRETER_SCRIPT";

std::optional<long> read_pid(const fs::path& path) {
  std::ifstream in(path);
  long pid = 0;
  if (in >> pid)
    return pid;
  return std::nullopt;
}

// The opener's one argument.
std::string first_argument() {
#ifdef _WIN32
  return __argc > 1 ? __argv[1] : "";
#else
  const std::string command_line = read_text("/proc/self/cmdline");
  const auto first_end = command_line.find('\0');
  if (first_end == std::string::npos)
    return "";
  const auto second_end = command_line.find('\0', first_end + 1);
  return command_line.substr(first_end + 1, second_end - first_end - 1);
#endif
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// Records the address, and how many handoffs the driver had sent the page by then.
int play_opener() {
  const char* record = std::getenv(kOpenerRecordVariable);
  const char* watch = std::getenv(kOpenerWatchVariable);
  if (record == nullptr || watch == nullptr || test_support::argument_count() != 1)
    return 2;
  std::ofstream(record, std::ios::binary | std::ios::app)
      << json{{"target", first_argument()},
              {"handoffs_sent_before", count_of(read_text(watch), "\"handoff\"")}}
             .dump()
      << '\n';
  return 0;
}

class SilentApp final : public AppHandle {
 public:
  std::expected<void, std::string> emit(std::string_view, const Json&) override { return {}; }
  void request_exit(int) override {}
  std::expected<void, std::string> spawn(std::function<void()> task) override {
    std::thread(std::move(task)).detach();
    return {};
  }
};

// Starts a connect, waits until `up` runs, then ends the program the way an exit request does.
int play_exit_while_signing_in() {
  const char* setup_text = std::getenv(kExitSetupVariable);
  if (setup_text == nullptr)
    return 2;
  const json setup = json::parse(setup_text);
  AppOptions options;
  options.interpreter = setup["interpreter"].get<std::string>();
  options.local_app_data = fs::path(setup["local_app_data"].get<std::string>());
  static SilentApp app;
  std::thread([options] { connect_computer(app, options); }).detach();
  const fs::path up_pid = setup["up_pid_file"].get<std::string>();
  if (!eventually([&] { return read_pid(up_pid).has_value(); }))
    return 3;
  end_process(0);
}

std::optional<int> play(std::string_view role) {
  if (role == kOpenerRole)
    return play_opener();
  if (role == kExitRole)
    return play_exit_while_signing_in();
  return std::nullopt;
}

const bool kChildRoleChecked = [] {
  test_support::play_child_role_if_asked(play);
  return true;
}();

json setup_event(const json& payload) {
  return {{"event", "setup"}, {"payload", payload}};
}

const json kPreparing = setup_event({{"message", std::string(kPreparingMessage)}});

class ConnectCommand : public ::testing::Test {
 protected:
  fs::path root() const { return home_.path() / "data"; }
  fs::path file(const std::string& name) const { return home_.path() / name; }

  // The interpreter's script that installs the fake client with `client_script`.
  json installing(const json& client_script) const {
    return {{"record", file("install-runs.jsonl").string()},
            {"install",
             {{"local_app_data", root().string()},
              {"version", "0.4.10"},
              {"client_script", client_script}}}};
  }

  // The fake client's script whose `up` does `up`, leaving its id and, unless killed, a mark.
  json client_doing(const json& up) const {
    return {{"pid_file", file("up.pid").string()},
            {"done_file", file("up.done").string()},
            {"responses", {{"up", up}}}};
  }

  void script_interpreter(const json& script) const {
    std::ofstream(file("interpreter.json"), std::ios::binary) << script.dump();
  }

  std::vector<std::string> driver_options() const {
    return {"--interpreter", built_program("velmora-fake-interpreter").string(), "--opener",
            test_support::own_program().string()};
  }

  std::vector<json> log_records(const std::string& message) const {
    std::vector<json> records;
    for (const auto& record : json_lines(root() / "velmora" / "logs" / "gui.jsonl")) {
      if (record.is_object() && record.value("msg", "") == message)
        records.push_back(record);
    }
    return records;
  }

  // Whatever happened before, a new connect runs to its end.
  void expect_a_new_connect_succeeds(InteractiveDriver& driver, int id) const {
    script_interpreter(installing(json::object()));
    driver.send(R"({"id":)" + std::to_string(id) + R"(,"cmd":"connect"})");
    EXPECT_EQ(driver.wait_for_reply(id), (json{{"id", id}, {"ok", nullptr}}));
  }

  TemporaryFolder home_;
  ScopedEnvironment home_variable_{"HOME", home_.path().string()};
  ScopedDataFolder data_folder_{root()};
  ScopedEnvironment interpreter_script_{kInterpreterScriptVariable,
                                        file("interpreter.json").string()};
  ScopedEnvironment opener_record_{kOpenerRecordVariable, file("opened.jsonl").string()};
  ScopedEnvironment opener_watch_{kOpenerWatchVariable, file("driver-output.jsonl").string()};
  test_support::ChildRole opener_role_{kOpenerRole};
};

struct ConnectCase {
  std::string name;
  json interpreter;            // the fake interpreter's own outcome; merged into its script
  std::optional<json> up;      // what `up` does; none: the script installs no client
  std::string raw_up_output;   // bytes `up` writes before its scripted output
  std::vector<json> payloads;  // setup events after "Preparing this computer…"
  json reply;                  // {"ok": null} or {"error": text}
  std::vector<std::string> opened;
  std::optional<json> logged;  // {"msg", "status", "error"} of the one error record
  bool up_killed = false;
  std::string raw_up_errors = {};  // bytes `up` writes to standard error before its scripted ones
};

// A progress line of exactly `size` bytes, its message made of `fill`.
std::string message_line_of(std::size_t size, char fill) {
  return "{\"message\":\"" + std::string(size - 14, fill) + "\"}";
}

// A line whose sign-in address is `url`.
std::string handoff_to(const std::string& url) {
  return json{{"handoff", {{"url", url}}}}.dump() + "\n";
}

TEST_F(ConnectCommand, EndsEachWayTheScriptAndTheClientDecide) {
  const std::string handoff_line =
      R"({"handoff":{"code":"WXYZ-2345","url":"https://sign.example/device?user=a%20b&x=1"}})";
  const std::vector<ConnectCase> cases = {
      {"script fails with a message",
       {{"stderr", "\n  Cannot install the release.\r\n\r\n"}, {"exit", 3}},
       {},
       "",
       {},
       {{"error", "Cannot install the release."}},
       {},
       json{{"msg", "Install failed."},
            {"status", 3},
            {"error", {{"name", "InstallError"}, {"message", "Cannot install the release."}}}}},
      {"script fails silently",
       {{"exit", 1}},
       {},
       "",
       {},
       {{"error", ""}},
       {},
       json{{"msg", "Install failed."},
            {"status", 1},
            {"error", {{"name", "InstallError"}, {"message", ""}}}}},
      {"script succeeds without installing a client",
       json::object(),
       {},
       "",
       {},
       {{"error", std::string(kNoClientAfterInstall)}},
       {},
       {}},
      {"lines that are not JSON are skipped",
       json::object(),
       json{{"stdout",
             "starting up\n{\"message\":\"Working\xE2\x80\xA6\"}\nnot json {\n\n  [1,\"two\"]  "
             "\r\n{\"a\":1} trailing\n7\n"}},
       "",
       {{{"message", "Working\xE2\x80\xA6"}}, json{1, "two"}, 7},
       {{"ok", nullptr}},
       {},
       {}},
      {"a line longer than a setup line can be is skipped",
       json::object(),
       json{{"stdout", "{\"message\":\"after\"}\n"}},
       message_line_of(kMaxSetupLineBytes, 'x') + "\r\n" +
           message_line_of(kMaxSetupLineBytes + 1, 'y') + "\n",
       {{{"message", std::string(kMaxSetupLineBytes - 14, 'x')}}, {{"message", "after"}}},
       {{"ok", nullptr}},
       {},
       {}},
      {"sign-in address over http",
       json::object(),
       json{{"stdout",
             "{\"message\":\"Waiting\"}\n{\"handoff\":{\"url\":\"http://sign.example/\",\"code\":"
             "\"C\"}}\n{\"message\":\"never sent\"}\n"},
            {"sleep_ms", 20000}},
       "",
       {{{"message", "Waiting"}}},
       {{"error", std::string(kSignInMustUseHttps)}},
       {},
       {},
       true},
      {"sign-in address with an upper-case scheme",
       json::object(),
       json{{"stdout", "{\"handoff\":{\"url\":\"HTTPS://sign.example/\"}}\n"}, {"sleep_ms", 20000}},
       "",
       {},
       {{"error", std::string(kSignInMustUseHttps)}},
       {},
       {},
       true},
      {"https sign-in opens the browser before the page hears of it",
       json::object(),
       json{{"stdout", handoff_line + "\n" + handoff_line + "\n"}},
       "",
       {json::parse(handoff_line), json::parse(handoff_line)},
       {{"ok", nullptr}},
       {"https://sign.example/device?user=a%20b&x=1", "https://sign.example/device?user=a%20b&x=1"},
       {}},
      {"a url that is not a string is passed on",
       json::object(),
       json{
           {"stdout",
            "{\"handoff\":{\"url\":5}}\n{\"handoff\":{\"instructions\":\"Open it\",\"url\":null}}\n"
            "{\"handoff\":[\"https://x.example/\"]}\n"}},
       "",
       {{{"handoff", {{"url", 5}}}},
        {{"handoff", {{"instructions", "Open it"}, {"url", nullptr}}}},
        {{"handoff", {"https://x.example/"}}}},
       {{"ok", nullptr}},
       {},
       {}},
      {"output that is not UTF-8",
       json::object(),
       json{{"stdout", "{\"message\":\"never read\"}\n"}, {"sleep_ms", 20000}},
       "{\"message\":\"fine\"}\n{\"message\":\"caf\xE9\"}\n",
       {{{"message", "fine"}}},
       {{"error", std::string(kSetupOutputNotUtf8)}},
       {},
       {},
       true},
      {"success after writing to standard error",
       json::object(),
       json{{"stdout", "{\"message\":\"Connected.\"}\n"}, {"stderr", "warning: slow network\n"}},
       "",
       {{{"message", "Connected."}}},
       {{"ok", nullptr}},
       {},
       {}},
      {"failure with several error lines gives the last",
       json::object(),
       json{{"stderr", "first problem\r\n  second problem  \r\n"}, {"exit", 4}},
       "",
       {},
       {{"error", "  second problem  "}},
       {},
       json{{"msg", "Setup failed."},
            {"status", 4},
            {"error", {{"name", "SetupError"}, {"message", "  second problem  "}}}}},
      {"a byte-order mark before the sign-in line, and CR CR LF line ends",
       json::object(),
       json{{"stdout", "\xEF\xBB\xBF" + handoff_line + "\r\r\n"},
            {"stderr", "\xEF\xBB\xBFSign-in expired.\r\r\n"},
            {"exit", 5}},
       "",
       {json::parse(handoff_line)},
       {{"error", "Sign-in expired."}},
       {"https://sign.example/device?user=a%20b&x=1"},
       json{{"msg", "Setup failed."},
            {"status", 5},
            {"error", {{"name", "SetupError"}, {"message", "Sign-in expired."}}}}},
      {"error output that is not UTF-8 is read to its end",
       json::object(),
       json{{"stderr", "final words\n"}, {"exit", 5}},
       "",
       {},
       {{"error", "final words"}},
       {},
       json{{"msg", "Setup failed."},
            {"status", 5},
            {"error", {{"name", "SetupError"}, {"message", "final words"}}}},
       false,
       "first\ncaf\xE9 \xFF\n"},
      {"a last error line that is not UTF-8 is kept with replacement characters",
       json::object(),
       json{{"exit", 5}},
       "",
       {},
       {{"error", "caf\xEF\xBF\xBD"}},
       {},
       json{{"msg", "Setup failed."},
            {"status", 5},
            {"error", {{"name", "SetupError"}, {"message", "caf\xEF\xBF\xBD"}}}},
       false,
       "ok\ncaf\xE9\n"},
      {"sign-in address with a NUL",
       json::object(),
       json{{"stdout", handoff_to(std::string("https://sign.example/\0 --evil", 29))},
            {"sleep_ms", 20000}},
       "",
       {},
       {{"error", std::string(kSignInMustUseHttps)}},
       {},
       {},
       true},
      {"sign-in address with other control characters",
       json::object(),
       json{{"stdout", handoff_to("https://sign.example/a\x1b"
                                  "b") +
                           handoff_to("https://sign.example/\x7f")},
            {"sleep_ms", 20000}},
       "",
       {},
       {{"error", std::string(kSignInMustUseHttps)}},
       {},
       {},
       true},
      {"sign-in address with a C1 control character",
       json::object(),
       json{{"stdout", handoff_to("https://sign.example/\xC2\x85")}, {"sleep_ms", 20000}},
       "",
       {},
       {{"error", std::string(kSignInMustUseHttps)}},
       {},
       {},
       true},
      {"sign-in address naming a user before its host",
       json::object(),
       json{{"stdout", handoff_to("https://login.velmora.app@evil.example/device")},
            {"sleep_ms", 20000}},
       "",
       {},
       {{"error", std::string(kSignInMustUseHttps)}},
       {},
       {},
       true},
      {"sign-in address longer than an opener takes",
       json::object(),
       json{{"stdout", handoff_to("https://sign.example/?c=" +
                                  std::string(kMaxSignInAddressBytes - 23, 'a'))},
            {"sleep_ms", 20000}},
       "",
       {},
       {{"error", std::string(kSignInMustUseHttps)}},
       {},
       {},
       true},
      {"failure whose last error line is empty",
       json::object(),
       json{{"stderr", "something went wrong\n\n"}, {"exit", 1}},
       "",
       {},
       {{"error", std::string(kSetupIncomplete)}},
       {},
       json{{"msg", "Setup failed."},
            {"status", 1},
            {"error", {{"name", "SetupError"}, {"message", ""}}}}},
  };

  for (const auto& expected : cases) {
    SCOPED_TRACE(expected.name);
    for (const auto* name : {"install-runs.jsonl", "opened.jsonl", "driver-output.jsonl", "up.pid",
                             "up.done", "raw-output.bin", "raw-errors.bin"}) {
      fs::remove(file(name));
    }
    fs::remove_all(root());

    json interpreter = expected.interpreter;
    if (expected.up) {
      json up = *expected.up;
      if (!expected.raw_up_output.empty()) {
        std::ofstream(file("raw-output.bin"), std::ios::binary) << expected.raw_up_output;
        up["stdout_file"] = file("raw-output.bin").string();
      }
      if (!expected.raw_up_errors.empty()) {
        std::ofstream(file("raw-errors.bin"), std::ios::binary) << expected.raw_up_errors;
        up["stderr_file"] = file("raw-errors.bin").string();
      }
      interpreter.update(installing(client_doing(up)));
    } else {
      interpreter["record"] = file("install-runs.jsonl").string();
    }
    script_interpreter(interpreter);

    InteractiveDriver driver(driver_options(), file("driver-output.jsonl"));
    driver.send(R"({"id":1,"cmd":"connect"})");
    const auto reply = driver.wait_for_reply(1);
    ASSERT_TRUE(reply) << read_text(driver.output_file());
    json expected_reply = expected.reply;
    expected_reply["id"] = 1;
    EXPECT_EQ(*reply, expected_reply);

    std::vector<json> events;
    for (const auto& line : driver.lines()) {
      if (line == *reply)
        break;
      events.push_back(line);
    }
    std::vector<json> expected_events = {kPreparing};
    for (const auto& payload : expected.payloads)
      expected_events.push_back(setup_event(payload));
    EXPECT_EQ(events, expected_events);

    // Each address is opened before the page hears of its line.
    std::vector<json> expected_opened;
    for (const auto& target : expected.opened)
      expected_opened.push_back(
          {{"target", target}, {"handoffs_sent_before", expected_opened.size()}});
    EXPECT_EQ(json_lines(file("opened.jsonl")), expected_opened);

    for (const std::string message : {"Install failed.", "Setup failed."}) {
      const auto records = log_records(message);
      if (!expected.logged || (*expected.logged)["msg"] != message) {
        EXPECT_TRUE(records.empty()) << message;
        continue;
      }
      ASSERT_EQ(records.size(), 1u) << message;
      EXPECT_EQ(records[0]["level"], 1);
      EXPECT_EQ(records[0]["scope"], "setup");
      EXPECT_EQ(records[0]["status"], (*expected.logged)["status"]);
      // The log library adds a stack of its own to every error object.
      EXPECT_EQ(records[0]["error"]["name"], (*expected.logged)["error"]["name"]);
      EXPECT_EQ(records[0]["error"]["message"], (*expected.logged)["error"]["message"]);
    }

    if (expected.up) {
      const auto up_pid = read_pid(file("up.pid"));
      ASSERT_TRUE(up_pid);
      EXPECT_TRUE(eventually([&] { return process_has_ended(*up_pid); }));
      EXPECT_EQ(fs::exists(file("up.done")), !expected.up_killed);
    }

    expect_a_new_connect_succeeds(driver, 2);
    EXPECT_EQ(driver.finish(), 0);
    EXPECT_EQ(json_lines(file("install-runs.jsonl")).size(), 2u);
  }
}

TEST_F(ConnectCommand, RunsTheInterpreterWithTheFixedArgumentsBeforeTheScript) {
  script_interpreter(installing(json::object()));
  InteractiveDriver driver(driver_options());
  driver.send(R"({"id":1,"cmd":"connect"})");
  EXPECT_EQ(driver.wait_for_reply(1), (json{{"id", 1}, {"ok", nullptr}}));
  EXPECT_EQ(driver.finish(), 0);
  // The fake interpreter refuses any other call (exit 97); here it tells what it got.
  const auto runs = json_lines(file("install-runs.jsonl"));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["arguments"],
            json({"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command"}));
  EXPECT_GT(runs[0]["script_bytes"].get<std::size_t>(), 4000u);
}

// The install step's progress lines reach the page between "Preparing this computer…" and the
// client's first line, in order, thinned but never losing a step's first line or the end of
// the download (the first line too when a byte-order mark starts the output); what is not a
// progress line changes nothing.
TEST_F(ConnectCommand, RelaysTheInstallStepsProgressLines) {
  const auto line = [](const json& payload) { return payload.dump() + "\n"; };
  const json checking = {{"message", "Checking for the newest release\u2026"}};
  const json verifying = {{"message", "Checking the download\u2026"}};
  const json installing_release = {{"message", "Installing velmora 1.2.3\u2026"}};
  const auto downloading = [](double fraction) {
    return json{{"message", "Downloading velmora 1.2.3\u2026"}, {"progress", fraction}};
  };
  const json up_first = {{"message", "Starting the client\u2026"}};

  // A burst of a hundred download lines written at once, then lines at the script's own pace.
  std::string burst = line(downloading(0));
  for (int step = 1; step < 100; ++step)
    burst += line(downloading(step / 200.0));
  // The output starts with a byte-order mark, as a console set to UTF-8 may write one.
  json output = json::array(
      {"\xEF\xBB\xBF" + line(checking), "Installing velmora 1.2.3...\r\n", 300, burst, 300});
  for (const double fraction : {0.6, 0.8, 1.0})
    output.insert(output.end(), {line(downloading(fraction)), 300});
  output.insert(output.end(),
                {
                    // None of these is a progress line.
                    "not json\n",
                    "[\"message\",\"x\"]\n",
                    R"({"message":"out of range","progress":1.5})"
                    "\n",
                    R"({"message":"counted in words","received":"many"})"
                    "\n",
                    R"({"message":"a\u0000b"})"
                    "\n",
                    R"({"message":"a\u2028b"})"
                    "\n",
                    R"({"message":"\u202eb"})"
                    "\n",
                    std::string(R"({"message":"with a NUL"})") + '\0' + "\n",
                    json{{"file", file("not-utf8.bin").string()}},
                    R"({"message":"huge","pad":")" + std::string(10 << 20, 'x') + "\"}\n",
                    verifying.dump() + "\r\n",
                    line(installing_release).substr(0, 10),
                    line(installing_release).substr(10),
                });
  std::ofstream(file("not-utf8.bin"), std::ios::binary) << "{\"message\":\"caf\xE9\"}\n";
  json script = installing(client_doing({{"stdout", line(up_first)}}));
  script["stdout"] = output;
  script_interpreter(script);

  InteractiveDriver driver(driver_options());
  driver.send(R"({"id":1,"cmd":"connect"})");
  EXPECT_EQ(driver.wait_for_reply(1, std::chrono::seconds(120)),
            (json{{"id", 1}, {"ok", nullptr}}));
  EXPECT_EQ(driver.finish(), 0);

  std::vector<json> payloads;
  for (const auto& event : driver.lines()) {
    if (event.value("event", "") == "setup")
      payloads.push_back(event["payload"]);
  }
  ASSERT_GE(payloads.size(), 2u);
  EXPECT_EQ(payloads.front(), kPreparing["payload"]);
  EXPECT_EQ(payloads.back(), up_first);
  const std::vector<json> progress(payloads.begin() + 1, payloads.end() - 1);

  // In the order written, each line at most once, and only progress lines.
  std::vector<json> written = {checking};
  for (int step = 0; step < 100; ++step)
    written.push_back(downloading(step / 200.0));
  for (const double fraction : {0.6, 0.8, 1.0})
    written.push_back(downloading(fraction));
  written.insert(written.end(), {verifying, installing_release});
  auto next = written.begin();
  for (const auto& payload : progress) {
    next = std::find(next, written.end(), payload);
    ASSERT_NE(next, written.end()) << payload.dump() << " out of order or not written";
    ++next;
  }
  for (const auto& required :
       {checking, downloading(0), downloading(1.0), verifying, installing_release}) {
    EXPECT_NE(std::find(progress.begin(), progress.end(), required), progress.end())
        << required.dump();
  }
  // The burst was thinned: the page is not told of every line written at once.
  const auto from_burst = std::count_if(progress.begin(), progress.end(), [](const json& payload) {
    const double fraction = payload.value("progress", 1.0);
    return fraction < 0.5;
  });
  EXPECT_LE(from_burst, 10);

  const auto runs = json_lines(file("install-runs.jsonl"));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["progress_variable"], "1");
}

TEST_F(ConnectCommand, ASecondConnectWhileTheFirstRunsIsRefusedAndLeavesItAlone) {
  json script = installing(json::object());
  script["pid_file"] = file("interpreter.pid").string();
  script["wait_for_file"] = file("gate").string();
  script_interpreter(script);

  InteractiveDriver driver(driver_options());
  driver.send(R"({"id":1,"cmd":"connect"})");
  ASSERT_TRUE(eventually([&] { return read_pid(file("interpreter.pid")).has_value(); }));
  driver.send(R"({"id":2,"cmd":"connect"})");
  EXPECT_EQ(driver.wait_for_reply(2),
            (json{{"id", 2}, {"error", std::string(kSetupAlreadyRunning)}}));
  // The refused call sent nothing: the only event so far is the first call's.
  std::vector<json> before_release = driver.lines();
  before_release.pop_back();
  EXPECT_EQ(before_release, std::vector<json>{kPreparing});

  std::ofstream(file("gate")) << "go\n";
  EXPECT_EQ(driver.wait_for_reply(1), (json{{"id", 1}, {"ok", nullptr}}));
  EXPECT_EQ(json_lines(file("install-runs.jsonl")).size(), 1u);
  expect_a_new_connect_succeeds(driver, 3);
  EXPECT_EQ(driver.finish(), 0);
}

// A process that `up` leaves behind holding its outputs open holds the reply only briefly after
// `up` has exited, and not at all when the command ends early; it is ended with `up` unless it
// left `up`'s process group.
TEST_F(ConnectCommand, AProcessThatUpLeavesBehindDoesNotHoldTheReply) {
#ifdef _WIN32
  GTEST_SKIP() << "the fake client leaves a helper behind on POSIX only; the platform suite "
                  "covers a left-behind holder under Wine";
#else
  struct Case {
    std::string name;
    json up;
    json reply;
    bool helper_ended;
  };
  const std::vector<Case> cases = {
      {"up exits",
       {{"stdout", "{\"message\":\"Connected.\"}\n"}, {"stderr", "fine\n"}},
       {{"ok", nullptr}},
       true},
      {"up fails", {{"stderr", "no network\n"}, {"exit", 3}}, {{"error", "no network"}}, true},
      {"the command ends early, the helper in a session of its own",
       {{"stdout", handoff_to("http://sign.example/")}, {"sleep_ms", 20000}},
       {{"error", std::string(kSignInMustUseHttps)}},
       false},
  };
  for (const auto& expected : cases) {
    SCOPED_TRACE(expected.name);
    fs::remove(file("helper.pid"));
    json up = expected.up;
    up["leave_behind"] = {{"pid_file", file("helper.pid").string()},
                          {"ms", 120'000},
                          {"new_session", !expected.helper_ended}};
    script_interpreter(installing(client_doing(up)));
    InteractiveDriver driver(driver_options());
    driver.send(R"({"id":1,"cmd":"connect"})");
    // Far less than the helper holds the outputs.
    json expected_reply = expected.reply;
    expected_reply["id"] = 1;
    EXPECT_EQ(driver.wait_for_reply(1, std::chrono::seconds(30)), expected_reply);
    ASSERT_TRUE(eventually([&] { return read_pid(file("helper.pid")).has_value(); }));
    const long helper = *read_pid(file("helper.pid"));
    if (expected.helper_ended) {
      EXPECT_TRUE(eventually([&] { return process_has_ended(helper); }));
    } else {
      EXPECT_FALSE(process_has_ended(helper));
      ::kill(static_cast<pid_t>(helper), SIGKILL);
    }
    expect_a_new_connect_succeeds(driver, 2);
    EXPECT_EQ(driver.finish(), 0);
  }
#endif
}

// `up` waiting for sign-in, forever as far as the app knows.
json waiting_for_sign_in() {
  return {{"stdout", "{\"message\":\"Waiting for sign-in\"}\n"}, {"hang", true}};
}

TEST_F(ConnectCommand, AKilledDriverLeavesNoClientBehind) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX signals; on Windows the Job Object that ends a dropped app's "
                  "children is tested by the platform suite";
#else
  script_interpreter(installing(client_doing(waiting_for_sign_in())));
  InteractiveDriver driver(driver_options());
  driver.send(R"({"id":1,"cmd":"connect"})");
  ASSERT_TRUE(eventually([&] { return read_pid(file("up.pid")).has_value(); }));
  const long up = *read_pid(file("up.pid"));
  ASSERT_FALSE(process_has_ended(up));
  ::kill(static_cast<pid_t>(driver.process_id()), SIGKILL);
  driver.finish();
  EXPECT_TRUE(eventually([&] { return process_has_ended(up); }));
#endif
}

TEST_F(ConnectCommand, EndingTheAppWhileSigningInLeavesNoClientBehind) {
  script_interpreter(installing(client_doing(waiting_for_sign_in())));
  ScopedEnvironment setup(kExitSetupVariable,
                          json{{"interpreter", built_program("velmora-fake-interpreter").string()},
                               {"local_app_data", root().string()},
                               {"up_pid_file", file("up.pid").string()}}
                              .dump());
  test_support::ChildRole role(kExitRole);
  const auto run = platform::run_to_end(role.command());
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->stderr_bytes;
  const auto up = read_pid(file("up.pid"));
  ASSERT_TRUE(up);
  EXPECT_TRUE(eventually([&] { return process_has_ended(*up); }));
}

}  // namespace
}  // namespace velmora::testing
