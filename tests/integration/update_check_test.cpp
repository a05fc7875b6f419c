// The background update check through the headless driver, with checks a tenth of a second
// apart: what each answer of the fake client leads to on the page and in the log, and that the
// client is looked for anew on every pass. The app is kept running meanwhile by an
// `open_screens` whose stand-in opener takes its time.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/core/settings.h"
#include "tests/integration/fake_installation.h"
#include "tests/integration/headless_driver.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kQuickChecks = "0.1,0.1";

class UpdateCheck : public ::testing::Test {
 protected:
  fs::path root() const { return home_.path() / "data"; }
  fs::path calls() const { return home_.path() / "calls.jsonl"; }

  // Runs the app with the given check delays for as long as its `open_screens` lasts: the
  // stand-in opener does `keep_alive` (a fake client response) before it returns.
  HeadlessRun run_app(const std::string& delays, const json& keep_alive) {
    const fs::path opener =
        place_fake_program(home_.path() / "opener", "opener",
                           {{"responses", {{std::string(kDefaultCloudUrl), keep_alive}}}});
    HeadlessRun run = run_headless({R"({"id":1,"cmd":"open_screens"})"},
                                   {"--update-delays", delays, "--opener", opener.string()});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(reply_for(run, 1), json({{"id", 1}, {"ok", nullptr}})) << run.raw_output;
    return run;
  }

  // Until the client has been asked `count` times: as passes follow one another, every pass
  // before the last has then finished, however slowly processes start here.
  HeadlessRun run_until_checks(std::size_t count) {
    return run_app(kQuickChecks,
                   {{"wait_for_lines", {{"file", calls().string()}, {"count", count}}}});
  }

  HeadlessRun run_for(int milliseconds, const std::string& delays = kQuickChecks) {
    return run_app(delays, {{"sleep_ms", milliseconds}});
  }

  std::size_t check_calls() const {
    std::size_t count = 0;
    for (const json& call : recorded_calls(calls())) {
      EXPECT_EQ(call, json({"update", "--check", "--json"}));
      ++count;
    }
    return count;
  }

  TemporaryFolder home_;
  ScopedEnvironment home_variable_{"HOME", home_.path().string()};
  ScopedDataFolder data_folder_{root()};
};

std::vector<json> update_events(const HeadlessRun& run) {
  std::vector<json> payloads;
  for (const json& line : run.lines) {
    if (line.is_object() && line.value("event", "") == "update")
      payloads.push_back(line["payload"]);
  }
  return payloads;
}

struct CheckCase {
  std::string name;
  json response;                       // what the fake client does for `update --check --json`
  std::optional<std::string> offered;  // the version every pass offers, or nothing sent
  std::optional<int> warned_status;    // a warn record on every pass, with this status
  std::string warned_message;
};

TEST_F(UpdateCheck, EachAnswerOfTheClientLeadsToItsEventOrRecordOnEveryPass) {
  const std::vector<CheckCase> cases = {
      {"update available",
       {{"stdout", R"({"update":true,"latest":"0.5.0-nightly.2","size":3})"}},
       "0.5.0-nightly.2",
       {},
       ""},
      {"no newer release", {{"stdout", R"({"update":false,"latest":"0.4.10"})"}}, {}, {}, ""},
      {"latest missing", {{"stdout", R"({"update":true})"}}, {}, {}, ""},
      {"latest not a text", {{"stdout", R"({"update":true,"latest":[0,5]})"}}, {}, {}, ""},
      {"update as a text",
       {{"stdout", R"({"update":"yes","latest":"0.5.0"})"}, {"stderr", "checked\n"}},
       {},
       0,
       "checked"},
      {"not a document", {{"stdout", "Checking for updates...\n"}}, {}, 0, ""},
      {"failure exit with two lines",
       {{"stdout", R"({"update":true,"latest":"0.5.0"})"},
        {"stderr", "error: the release server did not answer\r\nhint: try again later\n"},
        {"exit", 1}},
       {},
       1,
       "hint: try again later"},
  };
  for (const auto& [name, response, offered, warned_status, warned_message] : cases) {
    SCOPED_TRACE(name);
    fs::remove(calls());
    fs::remove_all(root());
    install_fake_client(root(), {{"record", calls().string()},
                                 {"responses", {{"update --check --json", response}}}});

    // Two finished passes show that an offer is repeated; one shows anything else.
    const std::size_t wanted = offered ? 3 : 2;
    const HeadlessRun run = run_until_checks(wanted);
    const std::size_t checks = check_calls();
    // Every pass acts; one still running when the app ended may not have.
    ASSERT_GE(checks, wanted) << run.raw_output;
    const auto events = update_events(run);
    const auto warnings = log_records(root(), "Update check failed.");
    if (offered) {
      EXPECT_GE(events.size(), checks - 1) << run.raw_output;
      for (const json& payload : events)
        EXPECT_EQ(payload, json({{"version", *offered}}));
    } else {
      EXPECT_TRUE(events.empty()) << run.raw_output;
    }
    if (warned_status) {
      EXPECT_GE(warnings.size(), checks - 1);
      EXPECT_LE(warnings.size(), checks);
      for (const json& record : warnings) {
        EXPECT_EQ(record["level"], 2);
        EXPECT_EQ(record["scope"], "update");
        EXPECT_EQ(record["status"], *warned_status);
        EXPECT_EQ(record["error"]["name"], "UpdateCheckError");
        EXPECT_EQ(record["error"]["message"], warned_message);
      }
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
}

TEST_F(UpdateCheck, NoCheckRunsBeforeTheFirstDelay) {
  install_fake_client(
      root(), {{"record", calls().string()},
               {"responses",
                {{"update --check --json", {{"stdout", R"({"update":true,"latest":"0.5.0"})"}}}}}});
  const HeadlessRun run = run_for(500, "30,0.1");
  EXPECT_EQ(check_calls(), 0u);
  EXPECT_TRUE(update_events(run).empty()) << run.raw_output;
}

TEST_F(UpdateCheck, WithoutAClientNothingHappens) {
  const HeadlessRun run = run_for(500);
  EXPECT_TRUE(update_events(run).empty()) << run.raw_output;
  EXPECT_TRUE(log_records(root(), "Update check failed.").empty());
}

TEST_F(UpdateCheck, AClientInstalledWhileTheAppRunsIsFoundAtTheNextPass) {
  // The shim is there from the start, but the client it names arrives later.
  const json script = {
      {"record", calls().string()},
      {"responses",
       {{"update --check --json", {{"stdout", R"({"update":true,"latest":"0.4.12"})"}}}}}};
  const fs::path client = install_fake_client(root(), script);
  fs::remove(client);

  // The app runs until the client has been asked twice, which only a client installed
  // after the start can be; the first answer has then reached the page.
  std::optional<HeadlessRun> run;
  std::thread app([&] { run = run_until_checks(2); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  place_fake_client(root(), script, "0.4.10");
  app.join();

  ASSERT_TRUE(run);
  EXPECT_GE(check_calls(), 2u);
  const auto events = update_events(*run);
  ASSERT_FALSE(events.empty()) << run->raw_output;
  EXPECT_EQ(events.back(), json({{"version", "0.4.12"}}));
}

TEST(UpdateDelaysOption, TakesSecondsWithUpToThreeDecimalsAndNothingElse) {
#ifdef _WIN32
  GTEST_SKIP() << "the same portable parsing as on Linux; each start of the driver is slow here";
#endif
  const std::vector<std::string> refused = {"1", ".5,1", "0.0001,1", "-1,1", "1,1e3", "1,1,1"};
  for (const std::string& delays : refused) {
    SCOPED_TRACE(delays);
    const HeadlessRun run =
        run_headless({R"({"id":1,"cmd":"status"})"}, {"--update-delays", delays});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_TRUE(run.lines.empty()) << run.raw_output;
  }
  const HeadlessRun run = run_headless({}, {"--update-delays", "0.125,14400"});
  EXPECT_EQ(run.exit_status, 0);
}

}  // namespace
}  // namespace velmora::testing
