// The standard-error reader of a streaming child reads to the end whatever the bytes, so the
// child never writes into a closed pipe, and keeps the last line, invalid bytes replaced.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>

#include "src/client/client.h"
#include "tests/support/child_role.h"

namespace velmora {
namespace {

// What a child writes to its error output, before and after a pause long enough for the
// reader to have met what came before, and the line the reader keeps.
constexpr std::array<std::tuple<std::string_view, std::string_view, std::string_view>, 6> kCases = {
    {
        {"first\r\nsecond\r\n", "", "second"},
        {"first\nno line feed", "", "no line feed"},
        {"kept\n\377bad\n", "read after a bad line\n", "read after a bad line"},
        {"kept\n", "\377bad\n",
         "\xEF\xBF\xBD"
         "bad"},
        {"caf\xC3", "\xA9 split by the pause\n", "caf\xC3\xA9 split by the pause"},
        {"", "", ""},
    }};

// Role "error-output-<n>" writes the error output of case n and exits with 0.
std::optional<int> play(std::string_view role) {
  constexpr std::string_view prefix = "error-output-";
  if (!role.starts_with(prefix))
    return std::nullopt;
  const std::size_t index = std::stoul(std::string(role.substr(prefix.size())));
  const auto [before, after, kept] = kCases.at(index);
  test_support::write_raw(test_support::Stream::kError, before);
  if (!after.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    test_support::write_raw(test_support::Stream::kError, after);
  }
  return 0;
}

const bool kChildRoleChecked = [] {
  test_support::play_child_role_if_asked(play);
  return true;
}();

TEST(ReadLastErrorLine, ReadsToTheEndAndKeepsTheLastLine) {
  for (std::size_t index = 0; index < kCases.size(); ++index) {
    const auto expected = std::get<2>(kCases[index]);
    test_support::ChildRole role(("error-output-" + std::to_string(index)).c_str());
    auto child = spawn_streaming(role.command());
    ASSERT_TRUE(child) << child.error();
    auto last = read_last_error_line(*child->take_stderr());
    ASSERT_EQ(last.wait_for(std::chrono::seconds(30)), std::future_status::ready) << index;
    EXPECT_EQ(last.get(), expected) << index;
    // Not ended by a write into a closed pipe.
    EXPECT_EQ(child->wait(), 0) << index;
  }
}

}  // namespace
}  // namespace velmora
