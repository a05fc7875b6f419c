// Each argument must come back whole from the C runtime's splitting on Windows.
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

TEST(QuoteWindowsArgument, FollowsTheCRuntimeSplittingRules) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"status", "status"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"line\nfeed", "\"line\nfeed\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\"b", "a\\\"b"},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},  // doubled before the closing quote
      {"C:\\dir\\", "C:\\dir\\"},                            // unquoted: literal
      {"a\\\\\"b", "a\\\\\\\\\\\"b"},  // two backslashes then a quote: five then the quote
      {"\\\\server\\share", "\\\\server\\share"},
      {"https://cloud.velmora.app/?a=1&b=2", "https://cloud.velmora.app/?a=1&b=2"},
  };
  for (const auto& [argument, quoted] : cases) {
    EXPECT_EQ(quote_windows_argument(argument), quoted) << argument;
  }
}

TEST(WindowsCommandLine, QuotesTheProgramAndEachArgument) {
  EXPECT_EQ(windows_command_line("C:\\Users\\A B\\velmora.exe", {"up", "--cloud", "", "x y"}),
            "\"C:\\Users\\A B\\velmora.exe\" up --cloud \"\" \"x y\"");
}

}  // namespace
}  // namespace platform
