// The connect command with the real install script run by the real PowerShell (pwsh, from
// the build's tools folder, see scripts/install-pwsh.sh) against the tests' own release
// server: the app's interpreter is tests/install_script/harness/run_install_script.py, which
// adds only the stand-ins for what Linux lacks and the test's release settings, and
// release_world.py serves a release of the test client. Without pwsh these cases are skipped,
// but under CI=true they fail. And where no pwsh can be found at all, the page is told so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "src/commands/connect.h"
#include "src/core/settings.h"
#include "tests/integration/headless_driver.h"
#include "tests/integration/test_files.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#ifndef _WIN32

const fs::path kHarness = fs::path(VELMORA_SOURCE_DIR) / "tests" / "install_script" / "harness";
const fs::path kPwsh = fs::path(VELMORA_BINARY_DIR) / "tools" / "pwsh";

// release_world.py running in the background, and the one line it printed about itself.
struct ReleaseWorld {
  platform::Child server;
  json info;
};

// `large_and_slow`: an archive of about 8 MiB, served in 1 MiB pieces four a second, so that
// the download reports fractions on its way.
std::expected<ReleaseWorld, std::string> start_release_world(const fs::path& folder,
                                                             bool wrong_checksum,
                                                             bool large_and_slow = false) {
  platform::ProcessCommand command{kHarness / "release_world.py",
                                   {folder.string(), kPwsh.string(), "--until-killed"}};
  if (wrong_checksum)
    command.arguments.emplace_back("--wrong-checksum");
  if (large_and_slow)
    command.arguments.insert(command.arguments.end(), {"--pad", "8388608", "--slowly"});
  auto child = platform::spawn_child(command);
  if (!child)
    return std::unexpected(child.error());
  auto output = child->take_stdout();
  std::string line;
  char buffer[4096];
  // It prints one line once the server listens; an end of output means it failed.
  while (output && line.find('\n') == std::string::npos) {
    auto count = output->read(buffer);
    if (!count || *count == 0)
      return std::unexpected("release_world.py ended without a line: " + line);
    line.append(buffer, *count);
  }
  return ReleaseWorld{std::move(*child), json::parse(line.substr(0, line.find('\n')))};
}

json setup_event(const json& payload) {
  return {{"event", "setup"}, {"payload", payload}};
}

std::vector<json> setup_events(const HeadlessRun& run) {
  std::vector<json> events;
  for (const auto& line : run.lines) {
    if (line.is_object() && line.value("event", "") == "setup")
      events.push_back(line);
  }
  return events;
}

std::vector<std::string> requested_paths(const json& world) {
  std::vector<std::string> paths;
  for (const auto& request : json_lines(world["requests"].get<std::string>()))
    paths.push_back(request.value("path", ""));
  return paths;
}

class ConnectWithPowerShell : public ::testing::Test {
 protected:
  void SetUp() override {
    if (fs::exists(kPwsh))
      return;
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true")
      FAIL() << "pwsh is missing from " << kPwsh.parent_path() << " (scripts/install-pwsh.sh)";
    GTEST_SKIP() << "no pwsh in " << kPwsh.parent_path()
                 << " (scripts/install-pwsh.sh installs it; it needs the .NET SDK)";
  }

  fs::path root() const { return home_.path() / "data"; }
  fs::path file(const std::string& name) const { return home_.path() / name; }

  HeadlessRun connect(const json& world) const {
    const ScopedEnvironment settings("VELMORA_TEST_INSTALL_SETTINGS",
                                     world["settings"].get<std::string>());
    return run_headless(
        {R"({"id":1,"cmd":"connect"})"},
        {"--interpreter", world["interpreter"].get<std::string>(), "--opener", "/bin/true"});
  }

  TemporaryFolder home_;
  ScopedEnvironment home_variable_{"HOME", home_.path().string()};
  ScopedDataFolder data_folder_{root()};
  ScopedEnvironment client_record_{"VELMORA_TEST_CLIENT_RECORD", file("calls.tsv").string()};
  ScopedEnvironment up_code_{"VELMORA_TEST_UP_CODE", "PWSH-4821"};
  ScopedEnvironment no_failures_{"VELMORA_TEST_CLIENT_FAIL", std::nullopt};
};

// The script's progress lines as the page gets them, between "Preparing this computer…" and
// `up`'s first line: each step in order, the download's fractions rising to 1.
void expect_install_progress(const std::vector<json>& events, const std::vector<json>& steps) {
  const std::string downloading = "Downloading velmora 1.2.3\u2026";
  std::vector<json> seen_steps;
  std::vector<double> fractions;
  for (const auto& event : events) {
    const json& payload = event["payload"];
    if (seen_steps.empty() || seen_steps.back() != payload["message"])
      seen_steps.push_back(payload["message"]);
    if (payload["message"] == downloading) {
      EXPECT_EQ(payload.size(), 2u) << payload;
      fractions.push_back(payload.value("progress", -1.0));
    } else {
      EXPECT_EQ(payload.size(), 1u) << payload;
    }
  }
  EXPECT_EQ(seen_steps, steps);
  ASSERT_FALSE(fractions.empty());
  EXPECT_EQ(fractions.front(), 0.0);
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_EQ(fractions.back(), 1.0);
}

TEST_F(ConnectWithPowerShell, InstallsTheClientFromTheReleaseServerAndRunsUp) {
  auto world = start_release_world(file("world"), false, true);
  ASSERT_TRUE(world) << world.error();
  const auto run = connect(world->info);

  EXPECT_EQ(reply_for(run, 1), (json{{"id", 1}, {"ok", nullptr}})) << run.raw_output;
  const auto events = setup_events(run);
  ASSERT_GE(events.size(), 3u) << run.raw_output;
  EXPECT_EQ(events.front(), setup_event({{"message", std::string(kPreparingMessage)}}));
  const std::vector<json> up_events = {
      setup_event({{"message", "Connecting this computer\u2026"}}),
      setup_event({{"handoff", {{"url", "https://127.0.0.1/sign-in"}, {"code", "PWSH-4821"}}}})};
  EXPECT_EQ(std::vector<json>(events.end() - 2, events.end()), up_events);
  const std::vector<json> progress(events.begin() + 1, events.end() - 2);
  expect_install_progress(
      progress, {"Checking for the newest release\u2026", "Downloading velmora 1.2.3\u2026",
                 "Checking the download\u2026", "Installing velmora 1.2.3\u2026",
                 "Putting velmora on the PATH\u2026"});
  // The slow download showed how far it had come on its way.
  EXPECT_GE(std::count_if(progress.begin(), progress.end(),
                          [](const json& event) {
                            const double fraction = event["payload"].value("progress", 0.0);
                            return fraction > 0.0 && fraction < 1.0;
                          }),
            1);

  const std::vector<std::string> requests = {"/velmora/channels/stable.json",
                                             world->info["archive_path"].get<std::string>()};
  EXPECT_EQ(requested_paths(world->info), requests);
  const fs::path installed = root() / "velmora" / "versions" / "1.2.3";
  EXPECT_TRUE(fs::is_regular_file(installed / "velmora.exe"));
  // The script's run of the new client, then the app's `up` through the shim it wrote.
  const std::string calls = read_text(file("calls.tsv"));
  EXPECT_NE(calls.find("\tinstall\t"), std::string::npos) << calls;
  EXPECT_NE(calls.find((installed / "velmora").string() + "\tup\t--cloud\t" +
                       std::string(kDefaultCloudUrl) + "\t--json\n"),
            std::string::npos)
      << calls;
  // The user's PATH got the bin folder, through the registry stand-in.
  const json registry =
      json::parse(read_text(fs::path(world->info["doubles"].get<std::string>()) / "registry.json"));
  EXPECT_EQ(registry["values"]["Path"]["value"], (root() / "velmora" / "bin").string());
}

TEST_F(ConnectWithPowerShell, AFailingReleaseEndsWithTheScriptsMessage) {
  auto world = start_release_world(file("world"), true);
  ASSERT_TRUE(world) << world.error();
  const auto run = connect(world->info);

  EXPECT_EQ(reply_for(run, 1),
            (json{{"id", 1}, {"error", "The download does not match the catalog's checksum."}}))
      << run.raw_output;
  const auto events = setup_events(run);
  ASSERT_GE(events.size(), 1u) << run.raw_output;
  EXPECT_EQ(events.front(), setup_event({{"message", std::string(kPreparingMessage)}}));
  expect_install_progress(std::vector<json>(events.begin() + 1, events.end()),
                          {"Checking for the newest release\u2026",
                           "Downloading velmora 1.2.3\u2026", "Checking the download\u2026"});
  EXPECT_FALSE(fs::exists(root() / "velmora" / "versions"));
  EXPECT_FALSE(fs::exists(file("calls.tsv")));
}

TEST(ConnectWithoutPowerShell, ThePageIsToldWhatIsNeeded) {
  const TemporaryFolder home;
  const ScopedEnvironment home_variable("HOME", home.path().string());
  const ScopedDataFolder data_folder(home.path() / "data");
  fs::create_directories(home.path() / "empty");
  const ScopedEnvironment path("PATH", (home.path() / "empty").string());
  const auto run = run_headless({R"({"id":1,"cmd":"connect"})"});
  EXPECT_EQ(
      reply_for(run, 1),
      (json{{"id", 1},
            {"error", "PowerShell 7 (pwsh) is needed to install the client on this computer."}}))
      << run.raw_output;
}

#endif

}  // namespace
}  // namespace velmora::testing
