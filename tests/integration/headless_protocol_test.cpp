// The headless driver's wire protocol, seen from outside the process.
#include <gtest/gtest.h>

#include <algorithm>

#include "src/core/command_surface.h"
#include "tests/integration/headless_driver.h"

namespace velmora::testing {
namespace {

using nlohmann::json;

// {"a":{"a":...1...}} nested `depth` objects deep.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t level = 0; level < depth; ++level)
    text += R"({"a":)";
  return text + "1" + std::string(depth, '}');
}

class HeadlessProtocol : public ::testing::Test {
 protected:
  // No installation and no log root of the developer's own may leak into a run.
  TemporaryFolder home_;
  ScopedEnvironment home_variable_{"HOME", home_.path().string()};
  ScopedDataFolder data_folder_{home_.path() / "data"};
};

TEST_F(HeadlessProtocol, MalformedLinesAreAnsweredAndTheDriverGoesOn) {
  const std::vector<std::string> malformed = {
      "nonsense",
      "[1, 2]",
      R"({"cmd": "status"})",
      R"({"id": "7", "cmd": "status"})",
      R"({"id": 1})",
      R"({"id": 1, "cmd": 5})",
      R"({"id": 1, "cmd": "status", "args": [1]})",
      R"({"id": 1, "cmd": "status"} trailing)",
      // A NUL byte does not end the line: what follows it is garbage.
      std::string(R"({"id": 1, "cmd": "status"})") + '\0' + " not json {{{",
      // Nesting too deep for any recursive copy is refused before anything copies it.
      R"({"id": 1, "cmd": "set_agent_cursor", "args": )" + nested_objects(150'000) + "}",
  };
  std::vector<std::string> input = malformed;
  input.push_back(R"({"id": 99, "cmd": "no_such_command"})");

  HeadlessRun run = run_headless(input);

  EXPECT_EQ(run.exit_status, 0);
  ASSERT_EQ(run.lines.size(), malformed.size() + 1) << run.raw_output;
  for (std::size_t i = 0; i < malformed.size(); ++i) {
    SCOPED_TRACE(malformed[i]);
    ASSERT_TRUE(run.lines[i].is_object());
    EXPECT_TRUE(run.lines[i]["id"].is_null());
    EXPECT_TRUE(run.lines[i]["error"].is_string());
  }
  EXPECT_EQ(run.lines.back(), (json{{"id", 99}, {"error", "Command no_such_command not found."}}));
}

// A request line is bounded: one past the bound gets an error, however long it is, and the
// driver goes on with the next line. The bound is on the request alone: a CR LF line end does
// not count towards it.
TEST_F(HeadlessProtocol, ARequestLineLongerThanTheBoundIsRefusedAndTheDriverGoesOn) {
  constexpr std::size_t kBound = std::size_t{1} << 20;
  // A request naming no command that exists, padded to `size` bytes.
  const auto padded = [](int id, std::size_t size) {
    const std::string start =
        R"({"id": )" + std::to_string(id) + R"(, "cmd": "no_such_command", "args": {"pad": ")";
    return start + std::string(size - start.size() - 3, 'x') + "\"}}";
  };
  const json too_long = {{"id", nullptr}, {"error", "The request line is longer than 1 MiB."}};
  const std::vector<std::pair<std::string, json>> cases = {
      {padded(1, kBound), {{"id", 1}, {"error", "Command no_such_command not found."}}},
      {padded(2, kBound + 1), too_long},
      {padded(3, 20 * kBound), too_long},
      {R"({"id": 4, "cmd": "no_such_command"})",
       {{"id", 4}, {"error", "Command no_such_command not found."}}},
      {padded(5, kBound) + "\r", {{"id", 5}, {"error", "Command no_such_command not found."}}},
      {padded(6, kBound + 1) + "\r", too_long},
      {padded(7, 3 * kBound) + "\r", too_long},
      // Only the CR right before the LF belongs to the line end.
      {padded(8, kBound) + "\r\r", too_long},
  };
  std::vector<std::string> input;
  for (const auto& [line, reply] : cases)
    input.push_back(line);
  const HeadlessRun run = run_headless(input);
  EXPECT_EQ(run.exit_status, 0);
  ASSERT_EQ(run.lines.size(), cases.size()) << run.raw_output.substr(0, 2000);
  for (std::size_t index = 0; index < cases.size(); ++index)
    EXPECT_EQ(run.lines[index], cases[index].second) << index;
}

TEST_F(HeadlessProtocol, RepliesEchoTheIdAndKeepIdFirst) {
  HeadlessRun run = run_headless({R"({"id": 0, "cmd": "Status"})", R"({"id": -3.5, "cmd": ""})"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.raw_output,
            "{\"id\":0,\"error\":\"Command Status not found.\"}\n"
            "{\"id\":-3.5,\"error\":\"Command  not found.\"}\n");
}

// Replies written, from the main thread and from task threads, while the input is still being
// read come out whole, once each, one per line.
TEST_F(HeadlessProtocol, RepliesStayWholeWhileInputIsRead) {
#ifdef _WIN32
  constexpr int kRequests = 600;  // each status call starts a thread, which Wine makes slow
#else
  constexpr int kRequests = 3000;
#endif
  const std::string long_name(3000, 'x');  // long replies keep each write in progress longer
  std::vector<std::string> input;
  for (int id = 0; id < kRequests; ++id) {
    input.push_back(json{{"id", id}, {"cmd", id % 2 == 0 ? "status" : long_name}}.dump());
  }

  HeadlessRun run = run_headless(input, {}, /*through_pipe=*/true);

  EXPECT_EQ(run.exit_status, 0);
  std::vector<int> replies(kRequests, 0);
  int bad_lines = 0;
  for (const json& line : run.lines) {
    const bool whole =
        line.is_object() && line.contains("id") && line["id"].is_number_integer() &&
        line["id"] >= 0 && line["id"] < kRequests &&
        (line["id"].get<int>() % 2 == 0 ? line.contains("ok")
                                        : line.value("error", "") == not_found_error(long_name));
    if (!whole) {
      ++bad_lines;
      continue;
    }
    ++replies[line["id"].get<std::size_t>()];
  }
  EXPECT_EQ(bad_lines, 0);
  EXPECT_EQ(std::count(replies.begin(), replies.end(), 1), kRequests);
}

TEST_F(HeadlessProtocol, EmptyInputEndsAtOnceWithStatusZero) {
  HeadlessRun run = run_headless({});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.raw_output, "");
}

}  // namespace
}  // namespace velmora::testing
