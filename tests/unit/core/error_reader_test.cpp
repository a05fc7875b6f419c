// The standard-error reader of a streaming child keeps the last whole UTF-8 line it read.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "src/client.h"
#include "tests/support/child_role.h"

namespace velmora {
namespace {

// What a child writes to its error output, and the line the reader keeps.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kCases = {{
    {"first\r\nsecond\r\n", "second"},
    {"first\nno line feed", "no line feed"},
    {"kept\n\377bad\nnever read\n", "kept"},
    {"", ""},
}};

// Role "error-output-<n>" writes the error output of case n and exits with 0.
std::optional<int> play(std::string_view role) {
  constexpr std::string_view prefix = "error-output-";
  if (!role.starts_with(prefix))
    return std::nullopt;
  const std::size_t index = std::stoul(std::string(role.substr(prefix.size())));
  test_support::write_raw(test_support::Stream::kError, kCases.at(index).first);
  return 0;
}

const bool kChildRoleChecked = [] {
  test_support::play_child_role_if_asked(play);
  return true;
}();

TEST(ReadLastErrorLine, KeepsTheLastLineReadBeforeTheEndOrABadLine) {
  for (std::size_t index = 0; index < kCases.size(); ++index) {
    const auto [written, expected] = kCases[index];
    test_support::ChildRole role(("error-output-" + std::to_string(index)).c_str());
    auto child = spawn_streaming(role.command());
    ASSERT_TRUE(child) << child.error();
    auto last = read_last_error_line(*child->take_stderr());
    EXPECT_EQ(last.get(), expected) << index;
    EXPECT_EQ(child->wait(), 0);
  }
}

}  // namespace
}  // namespace velmora
