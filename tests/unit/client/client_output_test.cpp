// What commands make of a child's outputs: one JSON document from standard output, and the
// last line or the trimmed whole of the error output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/client/client.h"

namespace velmora {
namespace {

struct TextCase {
  std::string bytes;
  std::string expected;
};

TEST(LastLine, TakesTheLastLineWithoutItsLineEnd) {
  const std::vector<TextCase> cases = {
      {"first\nsecond\n", "second"},
      {"first\r\nsecond", "second"},
      {"only\r\n", "only"},
      {"", ""},
      {"\n", ""},
      {"line\n\n", ""},
      {"a\rb\n", "a\rb"},                     // a carriage return counts only before a line feed
      {"first\r\r\nsecond\r\r\n", "second"},  // CR LF written in text mode
      {"\xEF\xBB\xBFonly\n", "only"},         // a byte-order mark is not text
      {"x\n\xEF\xBB\xBFlast", "\xEF\xBB\xBFlast"},  // except at the start
      {"ok\n\xFF\xFE"
       "bad\n",
       "\xEF\xBF\xBD\xEF\xBF\xBD"
       "bad"},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(last_line(bytes), expected) << "bytes: \"" << bytes << "\"";
  }
}

TEST(TrimmedText, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  const std::vector<TextCase> cases = {
      {"\n   Sign-in failed.\r\n", "Sign-in failed."},
      {"first\n  second\n", "first\n  second"},
      {"\t\v\f \xC2\xA0\xE2\x80\x83message\xE3\x80\x80\xC2\x85", "message"},
      {" \n\r\t ", ""},
      {"", ""},
      {"caf\xC3\xA9 ", "caf\xC3\xA9"},  // a multi-byte character at the end stays whole
      {" \xC3(", "\xEF\xBF\xBD("},
      {"\xEF\xBB\xBF Failed.\r\r\n", "Failed."},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(trimmed_text(bytes), expected) << "bytes: \"" << bytes << "\"";
  }
}

// Error output for the page is bounded: its last part, from a line's start if the part holds
// one, else from a character's start.
TEST(ErrorText, KeepsTheLastPartWithinTheBoundAtALineOrCharacterStart) {
  const std::string line(1000, 'e');
  std::string lines;
  for (int count = 0; count < 20; ++count)
    lines += line + "\n";
  std::string eight_lines = line;
  for (int count = 0; count < 7; ++count)
    eight_lines += "\n" + line;
  std::string accented;  // 4097 two-byte characters
  for (int count = 0; count < 4097; ++count)
    accented += "\xC3\xA9";
  const std::string full(kMaxErrorTextBytes, 'f');
  struct Case {
    std::string name;
    std::string result;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"fits", bounded_error_text(full), full},
      {"trimmed lines", trimmed_text(lines), eight_lines},
      {"one long line", last_line("x\n" + std::string(20000, 'a') + "\n"),
       std::string(kMaxErrorTextBytes, 'a')},
      {"characters", last_line(accented), accented.substr(2)},
      {"invalid bytes replaced before the bound", last_line(std::string(5000, '\xFF')),
       [] {
         std::string replaced;
         for (int count = 0; count < 2730; ++count)
           replaced += "\xEF\xBF\xBD";
         return replaced;
       }()},
  };
  for (const auto& [name, result, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_LE(result.size(), kMaxErrorTextBytes);
    EXPECT_EQ(result, expected);
  }
}

TEST(ReadDocument, PassesAnyValueThroughUnchanged) {
  const std::vector<std::pair<std::string, nlohmann::json>> cases = {
      {"{\"name\":\"pc\",\"extra\":[1,{\"deep\":null}]}\n",
       {{"name", "pc"}, {"extra", {1, {{"deep", nullptr}}}}}},
      {" \t\r\n[1,2]\r\n ", {1, 2}},
      {"\"text\"", "text"},
      {"42", 42},
      {"\xEF\xBB\xBF{\"name\":\"pc\"}\r\n", {{"name", "pc"}}},  // the mark some tools write
      {std::string(128, '[') + std::string(128, ']'),
       nlohmann::json::parse(std::string(128, '[') + std::string(128, ']'))},
  };
  for (const auto& [bytes, value] : cases) {
    const auto document = read_document(bytes);
    ASSERT_TRUE(document) << bytes << ": " << document.error();
    EXPECT_EQ(*document, value);
  }
}

TEST(ReadDocument, RefusesAnythingButOneDocumentWithTheReadersPosition) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "line 1, column 1"},
      {"{\"a\":1}\nmore text\n", "line 2, column 1"},
      {"{\"a\":1} {\"b\":2}", "line 1, column 9"},
      {"{\"a\":", "line 1, column 6"},
      {"\"\xFF\"", "line 1, column 2"},
      {" \xEF\xBB\xBF{}", "line 1, column 2"},             // a byte-order mark only at the start
      {"\xEF\xBB\xBF\xEF\xBB\xBF{}", "line 1, column 1"},  // and only once
      {std::string(129, '[') + std::string(129, ']'), "line 1, column 129"},
      {"{\"x\":" + std::string(200, '['), "line 1, column 133"},  // the object counts too
      // A syntax error before the nesting gets too deep is the one reported.
      {"[x" + std::string(200, '['), "line 1, column 2"},
  };
  for (const auto& [bytes, position] : cases) {
    const auto document = read_document(bytes);
    ASSERT_FALSE(document) << bytes;
    EXPECT_NE(document.error().find(position), std::string::npos)
        << bytes << " gave: " << document.error();
  }
}

// The reader repeats the token it failed in; an error about a huge one stays within the bound
// and still says where.
TEST(ReadDocument, AnErrorAboutAHugeTokenStaysWithinTheBound) {
  const auto document = read_document("{\"a\":\"" + std::string(100000, 'x'));
  ASSERT_FALSE(document);
  EXPECT_LE(document.error().size(), kMaxErrorTextBytes);
  EXPECT_TRUE(document.error().starts_with("syntax error while parsing value")) << document.error();
  EXPECT_TRUE(document.error().ends_with(" at line 1, column 100007")) << document.error();
}

// Standard output beyond what the run kept is never taken for a whole document.
TEST(ReadDocument, RefusesOutputThatWasCut) {
  RunOutput run{0, "{}", "", true};
  const auto document = read_document(run);
  ASSERT_FALSE(document);
  EXPECT_EQ(document.error(), "The program wrote more than 256 KiB to its standard output.");
  run.stdout_cut = false;
  EXPECT_EQ(read_document(run), nlohmann::json::object());
}

}  // namespace
}  // namespace velmora
