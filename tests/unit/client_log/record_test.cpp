// Record lines: exact bytes, the scope rule, time formatting, field filtering, fingerprints and
// ill-formed UTF-8 in the texts written unchanged.
#include "client_log/record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace client_log {
namespace {

using nlohmann::json;
using namespace std::chrono;

// 2025-03-01T09:30:05.042Z, with a sub-millisecond part that must be cut off.
const system_clock::time_point kFixedClock =
    sys_days{2025y / March / 1} + 9h + 30min + 5s + 42ms + 999us;

LogRecord record_with(Level level, std::string_view scope, std::string_view message,
                      const json& fields) {
  return build_record(level, scope, message, "main src/update.cpp:212", fields, "0.4.10+9d0780e8",
                      "sess-1", kFixedClock);
}

TEST(BuildRecord, WritesTheFixedMembersInOrderThenTheFieldsByKey) {
  const json fields = {
      {"status", 1}, {"error", {{"name", "UpdateError"}, {"message", "exit 3"}}}, {"attempt", 2}};
  const LogRecord record = record_with(kError, "update", "Update failed.", fields);
  EXPECT_EQ(record.line,
            R"({"t":"2025-03-01T09:30:05.042Z","level":1,"msg":"Update failed.","scope":"update",)"
            R"("source":"main src/update.cpp:212","version":"0.4.10+9d0780e8","session":"sess-1",)"
            R"("attempt":2,"error":{"message":"exit 3","name":"UpdateError",)"
            R"("stack":"UpdateError: exit 3"},"status":1})"
            "\n");
  EXPECT_FALSE(record.fingerprint.has_value());
}

TEST(BuildRecord, EscapesControlCharactersAndKeepsOtherCharacters) {
  const LogRecord record =
      record_with(kInfo, "app", "q\"b\\\b\t\n\f\r\x01\x1f\x7f\xC3\xA9\xE2\x80\xA6", json::object());
  EXPECT_NE(record.line.find(R"("msg":"q\"b\\\b\t\n\f\r\u0001\u001f)"
                             "\x7f\xC3\xA9\xE2\x80\xA6\","),
            std::string::npos)
      << record.line;
  EXPECT_EQ(record.line.find('\n'), record.line.size() - 1);
}

TEST(BuildRecord, KeepsOnlyWellFormedScopes) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"setup", "setup"},
      {"a.b-c_d", "a.b-c_d"},
      {"9lives", "9lives"},
      {std::string(48, 's'), std::string(48, 's')},
      {"", "app"},
      {"Setup Flow", "app"},
      {"-x", "app"},
      {std::string(49, 's'), "app"},
      {"caf\xC3\xA9", "app"},
  };
  for (const auto& [scope, written] : cases) {
    const json line = json::parse(record_with(kInfo, scope, "m", json::object()).line);
    EXPECT_EQ(line["scope"], written) << "scope: " << scope;
  }
}

TEST(BuildRecord, FormatsTheClockInUtcMillisecondsFromNineteenSeventy) {
  const std::vector<std::pair<system_clock::time_point, std::string>> cases{
      {sys_days{2024y / February / 29} + 23h + 59min + 59s + 999600us, "2024-02-29T23:59:59.999Z"},
      {sys_days{2000y / January / 1}, "2000-01-01T00:00:00.000Z"},
      {system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
      {sys_days{1969y / December / 31} + 23h + 59min + 59s + 500ms, "1970-01-01T00:00:00.000Z"},
      {sys_days{1900y / January / 1}, "1970-01-01T00:00:00.000Z"},
  };
  for (const auto& [clock, expected] : cases) {
    const LogRecord record = build_record(kInfo, "app", "m", "s", json::object(), "v", "id", clock);
    EXPECT_EQ(record.line.substr(0, 32), R"({"t":")" + expected + R"(",)");
  }
}

TEST(BuildRecord, RedactsAndCutsMessageAndSourceButNotVersionOrSession) {
  const LogRecord record = build_record(kInfo, "app", std::string(250, 'm'), "token=abc",
                                        json::object(), "token=v", "password=s", kFixedClock);
  const json line = json::parse(record.line);
  EXPECT_EQ(line["msg"], std::string(188, 'm') + " [+50 chars]");
  EXPECT_EQ(line["source"], "token=[redacted]");
  EXPECT_EQ(line["version"], "token=v");
  EXPECT_EQ(line["session"], "password=s");
}

// Keys, version and session are written as given; ill-formed bytes in them must not throw or
// make the line unreadable.
TEST(BuildRecord, WritesValidUtf8WhateverTheInputBytes) {
  const json fields = {{"k\xFE", "v\xFF"}, {"list", {"a\xC3"}}};
  const LogRecord record =
      build_record(kFatal, "app", "m\xFF", "s\xE2\x82", fields, "1.0\xFF", "id\xC0", kFixedClock);
  json line;
  ASSERT_NO_THROW(line = json::parse(record.line)) << record.line;
  EXPECT_EQ(line["msg"], "m\xEF\xBF\xBD");
  EXPECT_EQ(line["version"], "1.0\xEF\xBF\xBD");
  EXPECT_EQ(line["k\xEF\xBF\xBD"], "v\xEF\xBF\xBD");
  EXPECT_EQ(line["list"], json::array({"a\xEF\xBF\xBD"}));
}

TEST(BuildRecord, FingerprintsFatalRecordsOnly) {
  const json error = {
      {"error",
       {{"name", "TimeoutError"}, {"message", "timeout after 30s on port 8080 req-4f2a"}}}};
  EXPECT_EQ(record_with(kFatal, "update", "Update failed.", error).fingerprint,
            "update\nUpdate failed.\nTimeoutError\ntimeout after # on port # #");
  EXPECT_EQ(record_with(kFatal, "Bad Scope", "boom", json::object()).fingerprint, "app\nboom\n\n");
  // The redacted message is what groups reports, so a secret never reaches the fingerprint.
  EXPECT_EQ(record_with(kFatal, "app", "mail a@b.example", json::object()).fingerprint,
            "app\nmail [email]\n\n");
  EXPECT_FALSE(record_with(kInfo, "update", "Update failed.", error).fingerprint.has_value());
}

TEST(BuildRecord, MasksEveryWordRunHoldingADigitInTheFingerprint) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"req-4f2a", "#"},
      {"a.b2 c_d", "a.# c_d"},
      {"\xC3\xA9"
       "1 x",
       "\xC3\xA9# x"},
      {"no digits here", "no digits here"},
  };
  for (const auto& [message, masked] : cases) {
    const json fields = {{"error", {{"name", "E"}, {"message", message}}}};
    EXPECT_EQ(record_with(kFatal, "app", "m", fields).fingerprint, "app\nm\nE\n" + masked);
  }
}

TEST(SanitizeFields, DropsReservedNullSensitiveAndObjectFields) {
  EXPECT_TRUE(sanitize_fields({{"level", 5}, {"note", nullptr}, {"token", "x"}}).empty());
  EXPECT_TRUE(sanitize_fields({{"meta", {{"a", 1}}}, {"flags", 1}, {"t", "x"}}).empty());
  EXPECT_TRUE(sanitize_fields(json::array({1, 2})).empty());

  const auto kept =
      sanitize_fields({{"path", "/home/alice/x"}, {"ok", true}, {"ratio", 0.5}, {"Level", 1}});
  const std::vector<std::pair<std::string, json>> expected{
      {"Level", 1}, {"ok", true}, {"path", "~/x"}, {"ratio", 0.5}};
  EXPECT_EQ(kept, expected);
}

TEST(SanitizeFields, KeepsArraysFlatAndAtMostTwentyItems) {
  json twenty_five = json::array();
  json first_twenty = json::array();
  for (int item = 1; item <= 25; ++item) {
    twenty_five.push_back(item);
    if (item <= 20) {
      first_twenty.push_back(item);
    }
  }
  json cut = first_twenty;
  cut.push_back("+5 items");
  const std::vector<std::pair<json, json>> cases{
      {twenty_five, cut},
      {first_twenty, first_twenty},
      {json::parse(R"([1, [2], {"a": 3}, "x"])"), json::parse(R"([1, "x"])")},
      {json::parse(R"([null, true, 2.5, "password=abc"])"),
       json::parse(R"([null, true, 2.5, "password=[redacted]"])")},
  };
  for (const auto& [items, written] : cases) {
    const auto kept = sanitize_fields({{"items", items}});
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(kept[0].second, written) << items.dump();
  }
}

TEST(NormalizeError, GivesTheFixedShapeForAnyValue) {
  const std::string long_message(700, 'x');
  const std::vector<std::pair<json, json>> cases{
      {"disk full", {{"message", "disk full"}, {"name", "Error"}}},
      {42, {{"message", "42"}, {"name", "Error"}}},
      {json::array({1, "a"}), {{"message", R"([1,"a"])"}, {"name", "Error"}}},
      {{{"name", ""}, {"message", "boom"}},
       {{"message", "boom"}, {"name", "Error"}, {"stack", ": boom"}}},
      {{{"name", "UpdateError"}, {"message", "x"}, {"code", 7}, {"extra", 1}},
       {{"code", 7}, {"message", "x"}, {"name", "UpdateError"}, {"stack", "UpdateError: x"}}},
      {{{"code", "E_FAIL"}, {"name", 5}}, {{"code", "E_FAIL"}, {"message", ""}, {"name", "Error"}}},
      {{{"code", true}, {"message", 5}}, {{"message", ""}, {"name", "Error"}}},
      {{{"message", "a"}, {"stack", "Error: a\n    at f (x:1:1)"}},
       {{"message", "a"}, {"name", "Error"}, {"stack", "Error: a\n    at f (x:1:1)"}}},
      {{{"message", "outer"}, {"cause", "inner text"}},
       {{"message", "outer"}, {"name", "Error"}, {"stack", "Error: outer\nCaused by: inner text"}}},
      // A cause that gives no line still counts as a node.
      {{{"message", "outer"}, {"cause", {{"cause", {{"message", "deep"}}}}}},
       {{"message", "outer"},
        {"name", "Error"},
        {"stack", "Error: outer\nCaused by: Error: deep"}}},
      {{{"message", "token=abc"}},
       {{"message", "token=[redacted]"}, {"name", "Error"}, {"stack", "Error: token=[redacted]"}}},
      // Message and stack have their own limits.
      {{{"message", long_message}},
       {{"message", std::string(587, 'x') + " [+100 chars]"},
        {"name", "Error"},
        {"stack", "Error: " + long_message}}},
  };
  for (const auto& [value, normalized] : cases) {
    EXPECT_EQ(normalize_error(value), normalized) << value.dump();
    // The line writes the same object itself, byte for byte as the JSON value's own text.
    const std::string line =
        build_record(kError, "app", "m", "s", {{"error", value}}, "v", "session").line;
    EXPECT_NE(line.find(R"(,"error":)" + normalized.dump() + "}\n"), std::string::npos) << line;
  }
}

// Error and field values come from callers and may hold outside data nested without limit.
// Nothing may recurse through all of it: at 200,000 levels that would overflow the stack.
TEST(BuildRecord, SurvivesValuesNestedTwoHundredThousandLevelsDeep) {
  constexpr std::size_t kLevels = 200000;
  // `levels` containers, each opened by `open` and closed by `close`, around `inner`.
  const auto nested = [](std::size_t levels, std::string_view open, std::string_view inner,
                         std::string_view close) {
    std::string text;
    for (std::size_t level = 0; level < levels; ++level) {
      text += open;
    }
    text += inner;
    for (std::size_t level = 0; level < levels; ++level) {
      text += close;
    }
    return text;
  };
  // The parser keeps its own stack of levels, so it builds such values without recursing;
  // they are moved into place, never copied (a copy recurses).
  const std::string deep_array = nested(kLevels, "[", "", "]");
  const std::string deep_object = nested(kLevels, R"({"a":)", "1", "}");
  const auto deep = [&](std::string_view open, std::string_view) {
    return json::parse(open == "[" ? deep_array : deep_object);
  };
  // Sixty-four levels are written; the sixty-fifth stands as a marker.
  const std::string shown_array = nested(64, "[", R"("[too deep]")", "]");
  struct Case {
    std::string_view what;
    json fields;
    json written;  // the members after the record's own
  };
  std::vector<Case> cases;
  cases.reserve(6);
  cases.push_back({"error array", json::object(), json::object()});
  cases.back().fields["error"] = deep("[", "]");
  cases.back().written = {{"error", {{"message", shown_array}, {"name", "Error"}}}};
  cases.push_back({"error object", json::object(), json::object()});
  cases.back().fields["error"] = deep(R"({"a":)", "}");
  cases.back().written = {{"error", {{"message", ""}, {"name", "Error"}}}};
  cases.push_back({"error cause", json::object(), json::object()});
  cases.back().fields["error"] = {{"message", "m"}};
  cases.back().fields["error"]["cause"] = deep("[", "]");
  cases.back().written = {{"error", {{"message", "m"}, {"name", "Error"}, {"stack", "Error: m"}}}};
  cases.push_back({"array field", json::object(), json::object()});
  cases.back().fields["list"] = deep("[", "]");
  cases.back().written = {{"list", json::array()}};
  cases.push_back({"object field", json::object(), json::object()});
  cases.back().fields["meta"] = deep(R"({"a":)", "}");
  // The JSON text of an error that is an object nested 64 levels, written whole.
  cases.push_back({"error array of objects", json::object(), json::object()});
  cases.back().fields["error"] = json::array();
  cases.back().fields["error"].push_back(deep(R"({"a":)", "}"));
  cases.back().written = {{"error",
                           {{"message", "[" + nested(63, R"({"a":)", R"("[too deep]")", "}") + "]"},
                            {"name", "Error"}}}};
  for (const Case& test : cases) {
    const LogRecord record = record_with(kFatal, "app", "m", test.fields);
    json line = json::parse(record.line, nullptr, /*allow_exceptions=*/false);
    ASSERT_TRUE(line.is_object()) << test.what;
    for (const char* own : {"t", "level", "msg", "scope", "source", "version", "session"}) {
      line.erase(own);
    }
    EXPECT_EQ(line, test.written) << test.what;
    EXPECT_TRUE(record.fingerprint.has_value()) << test.what;
  }
}

TEST(NormalizeError, FollowsAtMostFiveCauses) {
  json error = {{"name", "E6"}, {"message", "m6"}};
  for (int depth = 5; depth >= 0; --depth) {
    error = {{"name", "E" + std::to_string(depth)},
             {"message", "m" + std::to_string(depth)},
             {"cause", error}};
  }
  EXPECT_EQ(normalize_error(error)["stack"],
            "E0: m0\nCaused by: E1: m1\nCaused by: E2: m2\nCaused by: E3: m3\nCaused by: E4: m4");
}

}  // namespace
}  // namespace client_log
