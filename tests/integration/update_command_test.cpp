// The update command through the headless driver with the fake client: how each end of the
// client's `update --json` reaches the page and the log, the setup guard between two updates,
// and the hand-over to a newer setup app that the update installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client_log/redact.h"
#include "src/client/client.h"
#include "tests/integration/fake_installation.h"
#include "tests/integration/headless_driver.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const json kUpdatingEvent = {{"event", "setup"}, {"payload", {{"message", "Updating\u2026"}}}};
const std::vector<std::string> kNoChecks = {"--update-delays", "3600,3600"};

class UpdateCommand : public ::testing::Test {
 protected:
  fs::path root() const { return home_.path() / "data"; }
  fs::path calls() const { return home_.path() / "calls.jsonl"; }

  std::vector<json> lines_without_id(const HeadlessRun& run) {
    std::vector<json> lines;
    for (const json& line : run.lines) {
      if (!line.contains("id"))
        lines.push_back(line);
    }
    return lines;
  }

  TemporaryFolder home_;
  ScopedEnvironment home_variable_{"HOME", home_.path().string()};
  ScopedDataFolder data_folder_{root()};
};

struct UpdateCase {
  std::string name;
  json response;  // what the fake client does for `update --json`
  json reply;
  std::optional<std::string> logged_message;  // of the one "Update failed." record
  std::optional<int> logged_status;
};

TEST_F(UpdateCommand, EachEndOfTheClientsUpdateReachesThePageAndTheLog) {
  std::vector<UpdateCase> cases = {
      {"installed, no newer setup app",
       {{"stdout", R"({"installed":"0.4.10"})"}},
       {{"id", 1}, {"ok", nullptr}},
       {},
       {}},
      {"failed with nothing said",
       {{"exit", 3}},
       {{"id", 1}, {"error", "The update did not finish."}},
       "",
       3},
      {"failed with two lines",
       {{"stderr", "Downloading 0.5.0\nThe disk is full.\n"}, {"exit", 1}},
       {{"id", 1}, {"error", "The disk is full."}},
       "The disk is full.",
       1},
      {"failed with a line longer than the page is told",
       {{"stderr", "Downloading\n" + std::string(20000, 'x') + "\n"}, {"exit", 1}},
       {{"id", 1}, {"error", std::string(kMaxErrorTextBytes, 'x')}},
       // The log cuts an error message to 600 characters of its own.
       client_log::sanitize_text(std::string(kMaxErrorTextBytes, 'x'), 600),
       1},
  };
#ifndef _WIN32
  // Never stopped for talking much: an update cut short could leave half a release. (Wine's
  // pipes are too slow for 64 MiB; the platform suite shows the draining there.)
  cases.push_back({"installed after printing more than is kept",
                   {{"stdout", std::string(65536, 'x')}, {"stdout_repeat", 1040}},
                   {{"id", 1}, {"ok", nullptr}},
                   {},
                   {}});
#endif
  for (const auto& [name, response, reply, logged_message, logged_status] : cases) {
    SCOPED_TRACE(name);
    fs::remove(calls());
    fs::remove_all(root());
    install_fake_client(
        root(), {{"record", calls().string()}, {"responses", {{"update --json", response}}}});

    const HeadlessRun run = run_headless({R"({"id":1,"cmd":"update"})"}, kNoChecks);
    // The app keeps running after the update, to the end of its input.
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(reply_for(run, 1), reply) << run.raw_output;
    EXPECT_EQ(lines_without_id(run), std::vector<json>{kUpdatingEvent}) << run.raw_output;
    EXPECT_EQ(recorded_calls(calls()), std::vector<json>{json({"update", "--json"})});
    EXPECT_TRUE(log_records(root(), "Started the newer setup app.").empty());

    const auto failures = log_records(root(), "Update failed.");
    if (!logged_message) {
      EXPECT_TRUE(failures.empty());
      continue;
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0]["level"], 1);
    EXPECT_EQ(failures[0]["scope"], "update");
    EXPECT_EQ(failures[0]["status"], *logged_status);
    EXPECT_EQ(failures[0]["error"]["name"], "UpdateError");
    EXPECT_EQ(failures[0]["error"]["message"], *logged_message);
  }
}

TEST_F(UpdateCommand, WithoutAClientThereIsNothingToUpdate) {
  const HeadlessRun run = run_headless({R"({"id":1,"cmd":"update"})"}, kNoChecks);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.lines,
            std::vector<json>{
                json({{"id", 1}, {"error", "This computer has no installed client to update"}})});
}

TEST_F(UpdateCommand, ASecondUpdateWhileOneRunsFailsAtOnce) {
  install_fake_client(root(), {{"record", calls().string()},
                               {"responses", {{"update --json", {{"sleep_ms", 1000}}}}}});
  const HeadlessRun run =
      run_headless({R"({"id":1,"cmd":"update"})", R"({"id":2,"cmd":"update"})"}, kNoChecks);
  EXPECT_EQ(run.exit_status, 0);
  // Both are tasks, so either may be the one that got there first.
  const auto first = reply_for(run, 1);
  const auto second = reply_for(run, 2);
  ASSERT_TRUE(first && second) << run.raw_output;
  std::vector<json> ends = {*first, *second};
  for (json& end : ends)
    end.erase("id");
  std::sort(ends.begin(), ends.end());
  EXPECT_EQ(ends, (std::vector<json>{{{"error", "Setup is already running"}}, {{"ok", nullptr}}}))
      << run.raw_output;
  EXPECT_EQ(lines_without_id(run), std::vector<json>{kUpdatingEvent}) << run.raw_output;
  EXPECT_EQ(recorded_calls(calls()), std::vector<json>{json({"update", "--json"})});
  // The one that ran did not leave the guard taken.
  const HeadlessRun again = run_headless({R"({"id":3,"cmd":"update"})"}, kNoChecks);
  EXPECT_EQ(reply_for(again, 3), json({{"id", 3}, {"ok", nullptr}})) << again.raw_output;
}

TEST_F(UpdateCommand, AnUpdateThatBringsANewerSetupAppHandsOverAndEndsTheApp) {
  install_fake_client(root(), {{"record", calls().string()},
                               {"responses", {{"update --json", {{"switch_to", "0.4.11"}}}}}});
  // The release the update installs: its client, and a setup app that records being started.
  const fs::path started = home_.path() / "started.jsonl";
  const json release_script = {{"record", started.string()}, {"responses", {{"", json::object()}}}};
  place_fake_client(root(), release_script, "0.4.11");
  place_fake_program(root() / "velmora" / "versions" / "0.4.11", "velmora-gui", release_script);

  // The update check would sleep for an hour; the app must not wait for it.
  const HeadlessRun run = run_headless({R"({"id":1,"cmd":"update"})"}, kNoChecks);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.lines, (std::vector<json>{kUpdatingEvent, json({{"id", 1}, {"ok", nullptr}}),
                                          json({{"exit", 0}})}))
      << run.raw_output;

  const auto records = log_records(root(), "Started the newer setup app.");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["setup_version"], "0.4.11");
  EXPECT_EQ(records[0]["started"], true);
  // The setup app runs on its own; give it a moment to show it was started with no arguments.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (recorded_calls(started).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(recorded_calls(started), std::vector<json>{json::array()});
}

}  // namespace
}  // namespace velmora::testing
