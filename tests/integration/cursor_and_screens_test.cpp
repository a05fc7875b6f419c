// `set_agent_cursor` and `open_screens` through the headless driver: every way each can end,
// with the fake client as the installed client and a recording stand-in for the opener.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "src/core/settings.h"
#include "tests/integration/fake_installation.h"
#include "tests/integration/headless_driver.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test gets a fresh home: HOME points at it, and the data folder is its "data" subfolder,
// where the fake client is installed and the call record is written.
class CursorAndScreens : public ::testing::Test {
 protected:
  fs::path root() const { return home_.path() / "data"; }
  fs::path calls() const { return home_.path() / "calls.jsonl"; }

  // Sends one request line and expects exit status 0 with exactly one JSON line, the reply. When
  // no line came, it returns null JSON, so the caller's comparison fails instead of reading an
  // empty vector.
  json only_reply(const std::string& request, const std::vector<std::string>& options = {}) {
    const HeadlessRun run = run_headless({request}, options);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.lines.size(), 1u) << "no event, nothing but the reply: " << run.raw_output;
    return run.lines.empty() ? json() : run.lines[0];
  }

  // This member must stay first, because the two after it are built from its path through root()
  // and path().
  TemporaryFolder home_;
  ScopedEnvironment home_variable_{"HOME", home_.path().string()};
  ScopedDataFolder data_folder_{root()};
};

TEST_F(CursorAndScreens, TheCursorStyleGoesToTheClientAndItsAnswerToThePage) {
  struct Case {
    std::string name;
    json response;  // what the fake client does for `agent-cursor cartoon`
    json reply;
  };
  const std::vector<Case> cases = {
      {"accepted, output ignored",
       {{"stdout", "Agent cursor set to cartoon.\n"}, {"stderr", "note\n"}},
       {{"id", 1}, {"ok", nullptr}}},
      {"refused with a message between blank lines",
       {{"stderr", "\n\n  Unknown cursor style \"cartoon\".\r\n\n"}, {"exit", 2}},
       {{"id", 1}, {"error", "Unknown cursor style \"cartoon\"."}}},
      {"refused without a word", {{"exit", 2}}, {{"id", 1}, {"error", ""}}},
      // 10 MB of error output: the page gets the last whole lines that fit in the bound.
      {"refused at great length",
       {{"stderr", std::string(1000, 'e') + "\n"}, {"stderr_repeat", 10000}, {"exit", 2}},
       {{"id", 1},
        {"error",
         [] {
           // The expected error is eight 1000-byte lines joined by seven line feeds, 8007 bytes
           // with no trailing line feed. So the bound admits eight whole lines but not a ninth,
           // which would make 9008 bytes.
           std::string eight_lines = std::string(1000, 'e');
           for (int count = 0; count < 7; ++count)
             eight_lines += "\n" + std::string(1000, 'e');
           return eight_lines;
         }()}}},
  };
  // Each case deletes the record before reinstalling the client with its own response, so the
  // check of the recorded calls sees only this run.
  for (const auto& [name, response, reply] : cases) {
    SCOPED_TRACE(name);
    fs::remove(calls());
    install_fake_client(root(), {{"record", calls().string()},
                                 {"responses", {{"agent-cursor cartoon", response}}}});
    EXPECT_EQ(only_reply(R"({"id":1,"cmd":"set_agent_cursor","args":{"cursor":"cartoon"}})"),
              reply);
    // Whatever the outcome, the client runs exactly once, with the two arguments `agent-cursor`
    // and the style.
    EXPECT_EQ(recorded_calls(calls()), std::vector<json>{json({"agent-cursor", "cartoon"})});
  }
}

TEST_F(CursorAndScreens, TheCursorWithoutAClientSaysSo) {
  // No client is installed in this test, so the request stops before any program runs.
  EXPECT_EQ(only_reply(R"({"id":1,"cmd":"set_agent_cursor","args":{"cursor":"retro"}})"),
            json({{"id", 1}, {"error", "Velmora is not installed"}}));
}

TEST_F(CursorAndScreens, ACursorHoldingANulIsRefusedBeforeTheClientRuns) {
  // The record file is set up only so that any run of the client would leave a trace; an empty
  // record proves the refusal came first.
  install_fake_client(root(), {{"record", calls().string()}});
  EXPECT_EQ(
      only_reply(R"({"id":1,"cmd":"set_agent_cursor","args":{"cursor":"retro\u0000 --evil"}})"),
      json({{"id", 1},
            {"error", "An argument holds a NUL character, which cannot be passed to a program."}}));
  EXPECT_TRUE(recorded_calls(calls()).empty()) << "the client ran as `agent-cursor retro`";
}

TEST_F(CursorAndScreens, TheCursorWithAClientThatCannotStartGivesTheSystemError) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows files have no execute permission to take away";
#endif
  // The client gets no responses and no record; only its file is needed, to lose its execute bits.
  const fs::path client = install_fake_client(root(), json::object());
  fs::permissions(client, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  // Without any execute bit the start itself fails, and the reply carries the system's text with
  // its error number.
  EXPECT_EQ(only_reply(R"({"id":1,"cmd":"set_agent_cursor","args":{"cursor":"retro"}})"),
            json({{"id", 1}, {"error", "Permission denied (os error 13)"}}));
}

TEST_F(CursorAndScreens, OpenScreensHandsExactlyTheCloudUrlToTheOpener) {
  // The opener answers only the default cloud URL, with success, and records the arguments it was
  // given.
  const fs::path opener =
      place_fake_program(home_.path() / "opener", "opener",
                         {{"record", calls().string()},
                          {"responses", {{std::string(kDefaultCloudUrl), json::object()}}}});
  EXPECT_EQ(only_reply(R"({"id":1,"cmd":"open_screens"})", {"--opener", opener.string()}),
            json({{"id", 1}, {"ok", nullptr}}));
  // The opener gets one argument, the URL exactly as the constant holds it.
  EXPECT_EQ(recorded_calls(calls()), std::vector<json>{json({kDefaultCloudUrl})});
  // These two checks pin the constant's form: https, and no trailing slash for the opener to
  // receive.
  EXPECT_FALSE(std::string(kDefaultCloudUrl).ends_with('/'));
  EXPECT_TRUE(std::string(kDefaultCloudUrl).starts_with("https://"));
}

TEST_F(CursorAndScreens, OpenScreensGivesTheOpenersErrorText) {
  // The opener exits 3 with one line on stderr.
  const fs::path opener = place_fake_program(
      home_.path() / "opener", "opener",
      {{"responses",
        {{std::string(kDefaultCloudUrl), {{"stderr", "No browser is set up.\n"}, {"exit", 3}}}}}});
  // The reply is that stderr line without its line feed, the same trimming the cursor errors get.
  EXPECT_EQ(only_reply(R"({"id":1,"cmd":"open_screens"})", {"--opener", opener.string()}),
            json({{"id", 1}, {"error", "No browser is set up."}}));
}

}  // namespace
}  // namespace velmora::testing
