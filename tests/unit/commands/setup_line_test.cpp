// What happens to each line the client's `up --json` prints.
#include "src/commands/setup_line.h"

#include "src/core/json_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

using nlohmann::json;
using Action = SetupLineAction;

struct LineCase {
  std::string line;
  Action action;
  json payload = nullptr;  // for kSend and kOpenThenSend
  std::string url = {};    // for kOpenThenSend
};

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

std::string handoff_line(const std::string& url) {
  return json{{"handoff", {{"url", url}}}}.dump();
}

void check_decision(const LineCase& expected) {
  const auto decision = decide_setup_line(expected.line);
  EXPECT_EQ(decision.action, expected.action);
  if (expected.action == Action::kSend || expected.action == Action::kOpenThenSend) {
    EXPECT_EQ(decision.payload, expected.payload);
  }
  EXPECT_EQ(decision.sign_in_url, expected.url);
}

// An https address of exactly `size` bytes.
std::string address_of_size(std::size_t size) {
  const std::string start = "https://s.example/?c=";
  return start + std::string(size - start.size(), 'a');
}

TEST(SetupLine, DecidesEachLineByItsShape) {
  const std::vector<LineCase> cases = {
      {R"({"message":"Working"})", Action::kSend, {{"message", "Working"}}},
      {" \t[1, \"two\"] \r", Action::kSend, {1, "two"}},
      {"null", Action::kSend, nullptr},
      {"", Action::kDrop},
      {"   ", Action::kDrop},
      {"Starting...", Action::kDrop},
      {R"({"a":1} {"b":2})", Action::kDrop},
      {R"({"a":1)", Action::kDrop},
      {"\xEF\xBB\xBF{}", Action::kDrop},
      {std::string("{}\0", 3), Action::kDrop},
      {std::string("{}\0{\"handoff\":{\"url\":\"http://x/\"}}", 34), Action::kDrop},
      {std::string("\"a\0b\""), Action::kDrop},
      {"{\"m\":\"caf\xE9\"}", Action::kRefuseEncoding},
      {"not json \xFF", Action::kRefuseEncoding},
      {R"({"handoff":{"url":"https://s.example/d?c=1","code":"AB-12"}})",
       Action::kOpenThenSend,
       {{"handoff", {{"url", "https://s.example/d?c=1"}, {"code", "AB-12"}}}},
       "https://s.example/d?c=1"},
      {R"({"handoff":{"url":"https://"}})",
       Action::kOpenThenSend,
       {{"handoff", {{"url", "https://"}}}},
       "https://"},
      {R"({"handoff":{"url":"http://s.example/"}})", Action::kRefuseSignIn},
      {R"({"handoff":{"url":"HTTPS://s.example/"}})", Action::kRefuseSignIn},
      {R"({"handoff":{"url":" https://s.example/"}})", Action::kRefuseSignIn},
      {R"({"handoff":{"url":"https:/"}})", Action::kRefuseSignIn},
      {R"({"handoff":{"url":""}})", Action::kRefuseSignIn},
      // A control character would reach the opener otherwise than the page sees it.
      {R"({"handoff":{"url":"https://s.example/\u0000 --evil"}})", Action::kRefuseSignIn},
      {R"({"handoff":{"url":"https://s.example/\u001b"}})", Action::kRefuseSignIn},
      {R"({"handoff":{"url":"https://s.example/\n"}})", Action::kRefuseSignIn},
      {R"({"handoff":{"url":"https://s.example/\u007f"}})", Action::kRefuseSignIn},
      {R"({"handoff":{"url":"https://s.example/\u0085"}})", Action::kRefuseSignIn},
      // A separator or a bidirectional control would show the address in another shape.
      {R"({"handoff":{"url":"https://s.example/\u2028x"}})", Action::kRefuseSignIn},
      {R"({"handoff":{"url":"https://s.example/\u202egpj.exe"}})", Action::kRefuseSignIn},
      {R"({"handoff":{"url":"https://s.example/\u2067x"}})", Action::kRefuseSignIn},
      {R"({"handoff":{"url":"https://s.example/\u00a0\u0100"}})",
       Action::kOpenThenSend,
       {{"handoff", {{"url", "https://s.example/\u00a0\u0100"}}}},
       "https://s.example/\u00a0\u0100"},
      {R"({"handoff":{"url":5}})", Action::kSend, {{"handoff", {{"url", 5}}}}},
      {R"({"handoff":{"url":null,"instructions":"Open it"}})",
       Action::kSend,
       {{"handoff", {{"url", nullptr}, {"instructions", "Open it"}}}}},
      {R"({"handoff":["https://s.example/"]})",
       Action::kSend,
       {{"handoff", {"https://s.example/"}}}},
      {R"({"handoff":null})", Action::kSend, {{"handoff", nullptr}}},
      {R"({"url":"http://top.example/"})", Action::kSend, {{"url", "http://top.example/"}}},
      {nested(kMaxJsonDepth), Action::kSend, json::parse(nested(kMaxJsonDepth))},
      {nested(kMaxJsonDepth + 1), Action::kDrop},
      {std::string(100000, '['), Action::kDrop},
  };
  for (const auto& expected : cases) {
    SCOPED_TRACE(expected.line.substr(0, 80));
    check_decision(expected);
  }
}

// The host a browser goes to is the one a reader sees: no user information before it, however
// the authority is spelt. And the address is of a size an opener can take.
TEST(SetupLine, RefusesASignInAddressThatHidesItsHostOrIsTooLong) {
  const auto opened = [](const std::string& url) {
    return LineCase{handoff_line(url), Action::kOpenThenSend, {{"handoff", {{"url", url}}}}, url};
  };
  const auto refused = [](const std::string& url) {
    return LineCase{handoff_line(url), Action::kRefuseSignIn};
  };
  const std::vector<LineCase> cases = {
      refused("https://login.velmora.app@evil.example/device"),
      refused("https://@evil.example/"),
      refused("https://user:secret@s.example/"),
      refused("https://a@b@evil.example/"),
      refused("https://login.velmora.app@evil.example"),
      refused("https://login.velmora.app@evil.example?x=1"),
      opened("https://s.example/device?next=a@b.example"),
      opened("https://s.example/a@b"),
      opened("https://s.example#a@b"),
      opened("https://s.example\\@evil.example/"),
      opened(address_of_size(kMaxSignInAddressBytes)),
      refused(address_of_size(kMaxSignInAddressBytes + 1)),
      refused(address_of_size(64 * 1024)),
  };
  for (const auto& expected : cases) {
    SCOPED_TRACE(expected.line.substr(0, 80));
    check_decision(expected);
  }
}

TEST(SetupLine, PassesTheValueThroughWithEveryMember) {
  const std::string line =
      R"({"extra":{"deep":[1,2.5,"x"]},"message":"M","permissions":{"missing":["accessibility"],)"
      R"("needed":["accessibility","screen_recording"]}})";
  const auto decision = decide_setup_line(line);
  ASSERT_EQ(decision.action, Action::kSend);
  EXPECT_EQ(decision.payload.dump(), line);
}

}  // namespace
}  // namespace velmora
