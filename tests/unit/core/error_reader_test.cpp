// The standard-error reader of a streaming child keeps the last whole UTF-8 line it read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/client.h"

namespace velmora {
namespace {

TEST(ReadLastErrorLine, KeepsTheLastLineReadBeforeTheEndOrABadLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"printf 'first\\r\\nsecond\\r\\n' >&2", "second"},
      {"printf 'first\\nno line feed' >&2", "no line feed"},
      {"printf 'kept\\n\\377bad\\nnever read\\n' >&2", "kept"},
      {"true", ""},
  };
  for (const auto& [script, expected] : cases) {
    auto child = spawn_streaming({"/bin/sh", {"-c", script}});
    ASSERT_TRUE(child) << child.error();
    auto last = read_last_error_line(*child->take_stderr());
    EXPECT_EQ(last.get(), expected) << script;
    EXPECT_EQ(child->wait(), 0);
  }
}

}  // namespace
}  // namespace velmora
