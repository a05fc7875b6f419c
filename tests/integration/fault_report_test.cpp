// A fault, as the running app meets it: the fatal record in the log, the crash report that
// reaches the endpoint (a loopback server of the test's own), and what the process does next.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/integration/headless_driver.h"
#include "tests/integration/started_program.h"
#include "tests/integration/test_files.h"
#include "tests/support/loopback_http_server.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

struct Ran {
  int exit_status = -1;
  std::string output;
};

// Runs the fault app to its end with the test's environment, standard output to a file.
Ran run_fault_app(const std::string& mode, const std::string& endpoint, const fs::path& scratch) {
  const fs::path program = built_program("tests/fault_app/velmora-fault-app");
  const fs::path output = scratch / "output.txt";
  Ran ran;
  auto app = StartedProgram::start({program, {mode, endpoint}, null_device(), output});
  if (!app) {
    ran.output = "the fault app did not start: " + app.error();
    return ran;
  }
  // A process that never ends fails the case.
  ran.exit_status = app->wait(60s).value_or(-1);
  ran.output = read_text(output);
  return ran;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

class FaultReport : public ::testing::Test {
 protected:
  fs::path log_dir() const { return data_.path() / "velmora" / "logs"; }

  // The log's lines, and the one fatal record among them.
  std::vector<std::string> log_lines() const {
    return lines_of(read_text(log_dir() / "gui.jsonl"));
  }
  static json panic_record(const std::vector<std::string>& lines) {
    json found;
    for (const auto& line : lines) {
      const json record = json::parse(line);
      if (record["level"] == 0) {
        EXPECT_TRUE(found.is_null()) << "a second fatal record";
        found = record;
      }
    }
    return found;
  }

  // The stack begins at the throw, with no frame of the fault machinery above it.
  static void expect_trimmed_stack(const json& record, const std::string& thrower) {
    const std::string stack = record["error"]["stack"];
    const std::string first_line = stack.substr(0, stack.find('\n'));
    for (const char* machinery : {"__cxa_throw", "run_panic_hook", "capture_stack_trace"})
      EXPECT_EQ(stack.find(machinery), std::string::npos) << machinery << " in\n" << stack;
#ifndef _WIN32
    // Names come from the executable's own symbol table here.
    EXPECT_NE(first_line.find(thrower), std::string::npos) << stack;
#else
    (void)thrower;
#endif
  }

  TemporaryFolder data_;
  TemporaryFolder scratch_;
  ScopedDataFolder data_folder_{data_.path()};
};

TEST_F(FaultReport, AFaultInACommandTaskIsRecordedReportedAndAnsweredAndTheProgramGoesOn) {
  test_support::LoopbackHttpServer server;
  const Ran ran = run_fault_app("command", server.url(), scratch_.path());
  EXPECT_EQ(ran.exit_status, 0);
  EXPECT_EQ(json::parse(ran.output), json({{"error", "The command stopped unexpectedly."}}));

  const auto lines = log_lines();
  const json panic = panic_record(lines);
  ASSERT_FALSE(panic.is_null());
  EXPECT_EQ(panic["msg"], "Panic.");
  EXPECT_EQ(panic["scope"], "app");
  EXPECT_EQ(panic["thread"], "command status");
  EXPECT_EQ(panic["error"]["name"], "Panic");
  EXPECT_EQ(panic["error"]["message"], "status body exploded");
  expect_trimmed_stack(panic, "fail_inside_command_body");
  EXPECT_EQ(json::parse(lines.back())["msg"], "Still running.");

  // One report: the session-start line first, the fatal line last, exactly as logged.
  const auto requests = server.wait_for(1, 20s);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/reports?product=velmora");
  const auto report = lines_of(requests[0].body);
  ASSERT_GE(report.size(), 2u);
  EXPECT_EQ(report.front(), lines.front());
  EXPECT_EQ(json::parse(report.back()), panic);
  EXPECT_TRUE(fs::is_empty(log_dir() / "reports"));
}

TEST_F(FaultReport, AFaultOnTheMainFlowIsReportedBeforeTheProcessEndsWithTheFaultStatus) {
  test_support::LoopbackHttpServer server;
  const Ran ran = run_fault_app("main", server.url(), scratch_.path());
  EXPECT_EQ(ran.exit_status, 101);

  const json panic = panic_record(log_lines());
  ASSERT_FALSE(panic.is_null());
  EXPECT_EQ(panic["thread"], "main");
  EXPECT_EQ(panic["error"]["message"], "main flow exploded");
  expect_trimmed_stack(panic, "fail_on_main_flow");
  // The process waited for its upload: the report had arrived when it ended.
  const auto requests = server.received();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(json::parse(lines_of(requests[0].body).back()), panic);
}

// An endpoint that takes the report and never answers holds the fault's end for the 3 seconds
// of the wait, no longer than the process lives: the report stays pending for the next start.
TEST_F(FaultReport, AnEndpointThatNeverAnswersIsWaitedForThreeSecondsAndTheReportStaysPending) {
  test_support::LoopbackHttpServer server;
  server.hold_answers(true);
  const auto started = std::chrono::steady_clock::now();
  const Ran ran = run_fault_app("main", server.url(), scratch_.path());
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(ran.exit_status, 101);
  // The report was sent and its answer waited for (a lower bound only: the machine may be slow).
  const auto requests = server.received();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(json::parse(lines_of(requests[0].body).back()), panic_record(log_lines()));
  EXPECT_GE(took, 3s);
  std::vector<std::string> pending;
  for (const auto& entry : fs::directory_iterator(log_dir() / "reports"))
    pending.push_back(entry.path().filename().string());
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_TRUE(pending[0].ends_with("-1.jsonl")) << pending[0];
  EXPECT_EQ(read_text(log_dir() / "reports" / pending[0]), requests[0].body);
}

TEST_F(FaultReport, TheZeroVersionLogsTheFaultButSendsNothingAndMakesNoReportsFolder) {
  test_support::LoopbackHttpServer server;
  ScopedEnvironment zero("VELMORA_FAULT_APP_VERSION", "0.0.0+abc");
  const Ran ran = run_fault_app("command", server.url(), scratch_.path());
  EXPECT_EQ(ran.exit_status, 0);
  EXPECT_FALSE(panic_record(log_lines()).is_null());
  EXPECT_TRUE(server.wait_for(1, 500ms).empty());
  EXPECT_FALSE(fs::exists(log_dir() / "reports"));
}

}  // namespace
}  // namespace velmora::testing
