// The status command through the headless driver, against the fake client installed in a
// temporary LocalAppData: every way the query can end, and what it leaves in the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/known_folders.h"
#include "src/commands/status.h"
#include "tests/integration/fake_installation.h"
#include "tests/integration/headless_driver.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json status_reply() {
  const HeadlessRun run = run_headless({R"({"id":1,"cmd":"status"})"});
  EXPECT_EQ(run.exit_status, 0);
  const auto reply = reply_for(run, 1);
  EXPECT_TRUE(reply) << run.raw_output;
  return reply ? *reply : json();
}

class StatusCommand : public ::testing::Test {
 protected:
  fs::path root() const { return home_.path() / "data"; }

  // No installation and no log root of the developer's own may leak into a run.
  TemporaryFolder home_;
  ScopedEnvironment home_variable_{"HOME", home_.path().string()};
  ScopedDataFolder data_folder_{root()};
};

std::string this_host_name() {
  auto name = platform::host_name();
  EXPECT_TRUE(name) << name.error();
  return name.value_or("");
}

TEST_F(StatusCommand, WithoutAClientAnswersForItWithTheHostName) {
  // A shim that names a version whose client is missing counts as no client too.
  fs::create_directories(root() / "velmora" / "bin");
#ifdef _WIN32
  std::ofstream(root() / "velmora" / "bin" / "velmora.cmd")
      << "@C:\\x\\versions\\0.4.11\\velmora.exe %*\r\n";
#else
  std::ofstream(root() / "velmora" / "bin" / "velmora") << "exec /x/versions/0.4.11/velmora\n";
#endif

  EXPECT_EQ(status_reply(), (json{{"id", 1},
                                  {"ok",
                                   {{"name", this_host_name()},
                                    {"signed_in", false},
                                    {"running", false},
                                    {"connected", false}}}}));
  EXPECT_TRUE(log_records(root(), "Status failed.").empty());
}

struct ClientCase {
  std::string name;
  json response;            // what the fake client does for `status --json`
  std::optional<json> ok;   // the success value, or else
  std::string error_start;  // how the error text starts (the JSON reader words the middle)
  std::string error_end;    // and where it ends: the position in the output
  std::optional<int> logged_status;
};

TEST_F(StatusCommand, TurnsEachWayTheClientEndsIntoItsReply) {
  const json document = {{"name", "desk"},
                         {"signed_in", true},
                         {"cloud", "https://c.example/"},
                         {"connected", true},
                         {"starting", false},
                         {"missing", json::array()},
                         {"agent_cursor", ""},
                         {"extra", {{"nested", {1, 2}}}}};
  std::vector<ClientCase> cases = {
      {"document passes through", {{"stdout", document.dump() + "\n"}}, document, "", "", {}},
      {"any JSON value passes", {{"stdout", "[1,\"two\"]"}}, json{1, "two"}, "", "", {}},
      {"failure exit",
       {{"stdout", document.dump()}, {"stderr", "boom\n"}, {"exit", 2}},
       {},
       std::string(kStatusFailed),
       "",
       2},
      {"empty output",
       {{"stdout", ""}},
       {},
       "syntax error while parsing value - unexpected end of input;",
       " at line 1, column 1",
       {}},
      {"trailing text",
       {{"stdout", document.dump() + "\nnot json\n"}},
       {},
       "syntax error while parsing value - invalid literal;",
       " at line 2, column 2",
       {}},
      {"NUL and garbage after the document",
       {{"stdout", document.dump() + std::string(1, '\0') + "not json {{{"}},
       {},
       "invalid character NUL",
       " at line 1, column " + std::to_string(document.dump().size() + 1),
       {}},
  };
  // A document is held to what one can be (the rest is read and dropped): exactly that much is
  // read, a byte more is refused. White space alone would be "unexpected end of input" if read
  // whole.
  const std::size_t bound = std::size_t{256} << 10;
  cases.push_back({"as much output as is kept",
                   {{"stdout", document.dump() + std::string(bound - document.dump().size(), ' ')}},
                   document,
                   "",
                   "",
                   {}});
  cases.push_back({"more output than is kept",
                   {{"stdout", std::string(65536, ' ')}, {"stdout_repeat", 5}},
                   {},
                   "The program wrote more than 256 KiB to its standard output.",
                   "output.",
                   {}});
  // Within the byte bound, but more values than a parse builds: each empty object costs far
  // more memory than its two bytes.
  std::string many_values = "[";
  for (int index = 0; index < 70000; ++index)
    many_values += "{},";
  many_values += "{}]";
  cases.push_back({"more values than are built",
                   {{"stdout", many_values}},
                   {},
                   "more than 65536 values",
                   " at line 1, column 196607",
                   {}});
  for (const auto& [name, response, ok, error_start, error_end, logged_status] : cases) {
    SCOPED_TRACE(name);
    TemporaryFolder local_app_data;
    ScopedDataFolder data_folder(local_app_data.path());
    const fs::path calls = local_app_data.path() / "calls.jsonl";
    install_fake_client(local_app_data.path(),
                        {{"record", calls.string()}, {"responses", {{"status --json", response}}}});

    const json reply = status_reply();
    if (ok) {
      EXPECT_EQ(reply, (json{{"id", 1}, {"ok", *ok}}));
    } else {
      ASSERT_TRUE(reply.contains("error")) << reply;
      EXPECT_TRUE(reply["error"].get<std::string>().starts_with(error_start)) << reply;
      EXPECT_TRUE(reply["error"].get<std::string>().ends_with(error_end)) << reply;
    }

    std::ifstream recorded(calls);
    std::string call;
    std::getline(recorded, call);
    EXPECT_EQ(call, R"(["status","--json"])");

    const auto failures = log_records(local_app_data.path(), "Status failed.");
    if (!logged_status) {
      EXPECT_TRUE(failures.empty());
      continue;
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0]["level"], 1);
    EXPECT_EQ(failures[0]["scope"], "setup");
    EXPECT_EQ(failures[0]["status"], *logged_status);
    EXPECT_FALSE(failures[0].contains("error")) << "the client's error output is not read";
  }
}

TEST_F(StatusCommand, AClientThatCannotStartGivesTheSystemError) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows files have no execute permission to take away";
#endif
  const fs::path client = install_fake_client(root(), json::object());
  fs::permissions(client, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  EXPECT_EQ(status_reply(), (json{{"id", 1}, {"error", "Permission denied (os error 13)"}}));
  EXPECT_TRUE(log_records(root(), "Status failed.").empty());
}

}  // namespace
}  // namespace velmora::testing

namespace velmora::testing {
namespace {

// Queries run side by side, and input that ends while they run still gets every reply.
TEST_F(StatusCommand, RepliesStillOwedWhenInputEndsAreAllSent) {
  install_fake_client(
      root(),
      {{"responses", {{"status --json", {{"stdout", R"({"name":"slow"})"}, {"sleep_ms", 400}}}}}});
  const HeadlessRun run = run_headless(
      {R"({"id":1,"cmd":"status"})", R"({"id":2,"cmd":"status"})", R"({"id":3,"cmd":"status"})"});
  EXPECT_EQ(run.exit_status, 0);
  for (int id : {1, 2, 3}) {
    const auto reply = reply_for(run, id);
    ASSERT_TRUE(reply) << run.raw_output;
    EXPECT_EQ((*reply)["ok"], json({{"name", "slow"}}));
  }
}

}  // namespace
}  // namespace velmora::testing
