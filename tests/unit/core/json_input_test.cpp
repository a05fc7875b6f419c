// JSON from outside the process: read by length, bounded in depth, errors told with where.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "src/core/json_input.h"

namespace velmora {
namespace {

using nlohmann::json;
using namespace std::string_literals;

TEST(JsonInput, ReadsOneValueAsTheReaderWould) {
  const std::vector<std::pair<std::string, json>> cases = {
      {" \t\r\n{\"b\":[1,-2,3.5,\"\\u0000\"],\"a\":{\"b\":null},\"a\":true}\n",
       {{"a", true}, {"b", {1, -2, 3.5, "\0"s}}}},  // a later duplicate key wins
      {"\"text with a NUL escaped: \\u0000\"", "text with a NUL escaped: \0"s},
      {"18446744073709551615", 18446744073709551615u},
      {std::string(128, '[') + std::string(128, ']'),
       json::parse(std::string(128, '[') + std::string(128, ']'))},
  };
  for (const auto& [bytes, expected] : cases) {
    const auto value = parse_json_input(bytes);
    ASSERT_TRUE(value) << bytes << ": " << value.error();
    EXPECT_EQ(*value, expected) << bytes;
  }
}

// Every refusal is the description followed by where it was found.
TEST(JsonInput, RefusesWithTheDescriptionThenTheLineAndColumn) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal at line 1, column 1"},
      {"{\"a\":1}\nx",
       "syntax error while parsing value - invalid literal; last read: '1}<U+000A>x'; expected end "
       "of "
       "input at line 2, column 1"},
      {"[1e999]", "number overflow parsing '1e999' at line 1, column 6"},
      {"\n\n  -1e400", "number overflow parsing '-1e400' at line 3, column 8"},
      {"\xEF\xBB\xBF{}", "syntax error while parsing value - byte-order mark at line 1, column 1"},
      // A NUL is a byte like any other: never the end of the text.
      {"{\"signed_in\":true}\0 not json {{{"s, "invalid character NUL at line 1, column 19"},
      {"{\"id\":1,\"cmd\":\"status\"}\0"s, "invalid character NUL at line 1, column 24"},
      {"\0{}"s, "invalid character NUL at line 1, column 1"},
      {"[\"a\0b\"]"s, "invalid character NUL at line 1, column 4"},
      {"[1,\n\0"s, "invalid character NUL at line 2, column 1"},
      // An error before the NUL is the one met first.
      {"[x\0"s,
       "syntax error while parsing value - invalid literal; last read: '[x' at line 1, column 2"},
      {std::string(129, '[') + std::string(129, ']'),
       "nesting deeper than 128 levels at line 1, column 129"},
      {"[\"[[[\"," + std::string(200, '['),
       "nesting deeper than 128 levels at line 1, column 135"},  // brackets in strings do not count
      {"[x" + std::string(200, '['),
       "syntax error while parsing value - invalid literal; last read: '[x' at line 1, column 2"},
  };
  for (const auto& [bytes, error] : cases) {
    const auto value = parse_json_input(bytes);
    ASSERT_FALSE(value) << bytes;
    EXPECT_EQ(value.error(), error) << bytes;
  }
}

TEST(JsonInput, TheDepthLimitIsTheCallersAndStopsHugeNestingEarly) {
  EXPECT_TRUE(parse_json_input("[[1]]", 2));
  EXPECT_EQ(parse_json_input("[[[1]]]", 2).error(),
            "nesting deeper than 2 levels at line 1, column 3");
  // Deep enough to overflow the stack of any recursive copy or destruction.
  const std::string deep =
      "{\"id\":1,\"args\":" + std::string(150'000, '[') + "1" + std::string(150'000, ']') + "}";
  const auto value = parse_json_input(deep);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error(), "nesting deeper than 128 levels at line 1, column 143");
}

}  // namespace
}  // namespace velmora
