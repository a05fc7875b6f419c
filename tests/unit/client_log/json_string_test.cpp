// Record strings are written without building a JSON value; the bytes must be the ones the JSON
// library writes, or lines would change with the path a text takes.
#include "client_log/json_string.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace client_log {
namespace {

std::string library_literal(std::string_view text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(AppendJsonString, WritesWhatTheJsonLibraryWrites) {
  std::vector<std::string> texts{"",
                                 "Install failed.",
                                 "quote \" backslash \\ slash / tab \t end",
                                 "line\r\nfeed",
                                 "\x7f delete",
                                 "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                                 "cut \xc3",
                                 "\xff\xfe stray",
                                 "ascii \x01 then \xc3\xa9"};
  // Every byte alone and between letters: each control character, each ASCII character and
  // each byte that cannot stand alone in UTF-8.
  for (int byte = 0; byte < 256; ++byte) {
    texts.emplace_back(1, static_cast<char>(byte));
    texts.push_back("a" + std::string(1, static_cast<char>(byte)) + "z");
  }
  for (const std::string& text : texts) {
    std::string out = "prefix:";
    append_json_string(out, text);
    EXPECT_EQ(out, "prefix:" + library_literal(text)) << testing::PrintToString(text);
  }
}

// Every kind of value a record's fields can hold, in the shapes they take.
TEST(AppendJsonValue, WritesWhatTheJsonLibraryWrites) {
  const std::vector<nlohmann::json> values{
      nullptr,
      true,
      false,
      0,
      -9223372036854775807LL - 1,
      18446744073709551615ULL,
      1.5,
      -0.0,
      1e300,
      0.1,
      "text \n with \x01 and caf\xc3\xa9",
      "cut \xc3",
      nlohmann::json::array(),
      nlohmann::json::array({1, "two", nullptr, false, 2.25}),
      nlohmann::json::object(),
      {{"name", "InstallError"}, {"message", "a \"quoted\" text"}, {"code", 7}},
      {{"z\xff", 1}, {"a", {{"b", {1, 2}}}}},
  };
  for (const nlohmann::json& value : values) {
    std::string out = "prefix:";
    append_json_value(out, value);
    EXPECT_EQ(out,
              "prefix:" + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
}

}  // namespace
}  // namespace client_log
