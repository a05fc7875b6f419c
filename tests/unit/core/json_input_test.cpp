// JSON from outside the process: read by length, bounded in depth, errors told with where.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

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

// Every member, element and container counts one value (keys do not); the value past the
// bound stops the reader where it stands, so a text of empty objects cannot cost more memory
// than the bound allows whatever its length.
TEST(JsonInput, TheValueLimitCountsEveryValueBuilt) {
  struct Case {
    std::string bytes;
    std::size_t max_values;
    std::string error;  // empty: read
  };
  const std::vector<Case> cases = {
      {"[1,2]", 3, ""},
      {"[1,2]", 2, "more than 2 values at line 1, column 5"},
      {"{\"a\":{},\"b\":[]}", 3, ""},
      {"{\"a\":{},\"b\":[]}", 2, "more than 2 values at line 1, column 13"},
      {"\n[{},\n{}]", 2, "more than 2 values at line 3, column 1"},
      {"7", 1, ""},
      {"7", 0, "more than 0 values at line 1, column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes + " / " + std::to_string(c.max_values));
    const auto value = parse_json_input(c.bytes, kMaxJsonDepth, c.max_values);
    if (c.error.empty()) {
      ASSERT_TRUE(value) << value.error();
      EXPECT_EQ(*value, json::parse(c.bytes));
    } else {
      ASSERT_FALSE(value);
      EXPECT_EQ(value.error(), c.error);
    }
  }
  // The default holds any document this app exchanges, and not a flood of empty objects.
  std::string objects = "[{}";
  for (std::size_t index = 1; index + 1 < kMaxJsonValues; ++index)
    objects += ",{}";
  EXPECT_TRUE(parse_json_input(objects + "]"));
  const auto flooded = parse_json_input(objects + ",{}]");
  ASSERT_FALSE(flooded);
  EXPECT_TRUE(flooded.error().starts_with("more than 65536 values at line 1")) << flooded.error();
}

#ifndef _WIN32
// Memory running out while a value is built (here: an address-space limit, with the value
// bound lifted) is an error reply like any other. The half-built value must be freed without
// the allocation that its noexcept destructor makes, or the process ends.
TEST(JsonInput, RunningOutOfMemoryIsAnError) {
  std::string objects = "[{}";
  for (int index = 0; index < 4'000'000; ++index)
    objects += ",[1]";
  objects += "]";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // What the process maps now, and 64 MiB more: far less than 4 million arrays take.
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    const rlim_t bytes = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (64u << 20);
    const rlimit limit{bytes, bytes};
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
      ::_exit(2);
    const auto value = parse_json_input(objects, kMaxJsonDepth, std::size_t{1} << 40);
    ::_exit(!value && value.error() == "out of memory while reading the value" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
}  // namespace velmora
