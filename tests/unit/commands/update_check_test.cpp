// What one finished check leads to, for every shape of run the client can end with, and the
// rhythm of the checks: the first delay once, then the interval after every check, whatever a
// pass threw, and the delays the shipped program uses.
#include "src/commands/update_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "client_log/panic.h"

namespace velmora {
namespace {

using ::testing::ElementsAre;

TEST(UpdateCheckDecision, EachWayARunEndsLeadsToItsOutcome) {
  struct Case {
    std::string name;
    RunOutput run;
    UpdateCheckOutcome expected;
  };
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  const std::vector<Case> cases = {
      {"newer release",
       {0,
        R"({"update":true,"latest":"0.5.0","notes":[1]})"
        "\n",
        ""},
       UpdateAvailable{"0.5.0"}},
      {"latest passed unchanged",
       {0, R"( {"latest":" 1.0-x ","update":true} )", ""},
       UpdateAvailable{" 1.0-x "}},
      {"no newer release", {0, R"({"update":false,"latest":"0.4.10"})", ""}, NoUpdate{}},
      {"no newer release, no latest", {0, R"({"update":false})", ""}, NoUpdate{}},
      {"latest missing", {0, R"({"update":true})", ""}, NoUpdate{}},
      {"latest a number", {0, R"({"update":true,"latest":5})", ""}, NoUpdate{}},
      {"latest null", {0, R"({"update":true,"latest":null})", ""}, NoUpdate{}},
      {"update a text",
       {0, R"({"update":"true","latest":"0.5.0"})", "warning\n"},
       UpdateCheckFailed{0, "warning"}},
      {"update missing", {0, R"({"latest":"0.5.0"})", ""}, UpdateCheckFailed{0, ""}},
      {"update null", {0, R"({"update":null})", ""}, UpdateCheckFailed{0, ""}},
      {"document not an object",
       {0, R"([{"update":true,"latest":"0.5.0"}])", ""},
       UpdateCheckFailed{0, ""}},
      {"empty output", {0, "", ""}, UpdateCheckFailed{0, ""}},
      {"text after the document",
       {0, "{\"update\":false}\nchecked\n", ""},
       UpdateCheckFailed{0, ""}},
      {"nested too deep", {0, deep, ""}, UpdateCheckFailed{0, ""}},
      {"not UTF-8", {0, "{\"update\":true,\"latest\":\"\xFF\"}", ""}, UpdateCheckFailed{0, ""}},
      {"failure exit, two lines",
       {1, R"({"update":true,"latest":"0.5.0"})", "first\r\nsecond\n"},
       UpdateCheckFailed{1, "second"}},
      {"failure exit, nothing said", {3, "", ""}, UpdateCheckFailed{3, ""}},
      {"failure exit, negative code",
       {-1073741515, "", "gone"},
       UpdateCheckFailed{-1073741515, "gone"}},
      {"failure exit, invalid bytes", {2, "", "bad \xC3\n"}, UpdateCheckFailed{2, "bad \uFFFD"}},
      // A valid start of a document that went on beyond what the run kept.
      {"document cut",
       {0, R"({"update":true,"latest":"0.5.0"})", "note\n", true},
       UpdateCheckFailed{0, "The program wrote more than 256 KiB to its standard output."}},
  };
  for (const auto& [name, run, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(decide_update_check(run), expected);
  }
}

TEST(UpdateCheckSchedule, WaitsTheFirstDelayOnceThenTheIntervalAfterEveryCheck) {
  using std::chrono::milliseconds;
  std::vector<std::string> steps;
  const auto pause = [&steps](milliseconds delay) {
    steps.push_back("wait " + std::to_string(delay.count()));
    return steps.size() < 6;
  };
  run_update_checks(milliseconds(15000), milliseconds(14400000), pause,
                    [&steps] { steps.push_back("check"); });
  EXPECT_THAT(steps, ElementsAre("wait 15000", "check", "wait 14400000", "check", "wait 14400000",
                                 "check", "wait 14400000"));
}

TEST(UpdateCheckSchedule, AFaultInOnePassIsReportedAndTheNextPassComes) {
  using std::chrono::milliseconds;
  std::vector<std::string> steps;
  std::vector<std::string> faults;
  // The faults go to this test's hook, and the hook in place before comes back whatever happens.
  struct HookInPlace {
    client_log::PanicHook earlier;
    ~HookInPlace() { client_log::set_panic_hook(std::move(earlier)); }
  } restore{client_log::set_panic_hook(
      [&faults](const client_log::PanicInfo& fault) { faults.push_back(fault.message); })};
  const auto pause = [&steps](milliseconds delay) {
    steps.push_back("wait " + std::to_string(delay.count()));
    return steps.size() < 5;
  };
  run_update_checks(milliseconds(1), milliseconds(2), pause, [&steps] {
    steps.push_back("check");
    if (steps.size() == 2)
      throw std::runtime_error("the first pass broke");
  });
  EXPECT_THAT(steps, ElementsAre("wait 1", "check", "wait 2", "check", "wait 2"));
  EXPECT_THAT(faults, ElementsAre("the first pass broke"));
}

// The shipped program's rhythm: the first check 15 seconds after start, then every 4 hours.
TEST(UpdateCheckSchedule, TheShippedDelaysAreFifteenSecondsThenFourHours) {
  const AppOptions shipped;
  EXPECT_EQ(shipped.update_first_delay, std::chrono::seconds(15));
  EXPECT_EQ(shipped.update_interval, std::chrono::hours(4));
}

}  // namespace
}  // namespace velmora
