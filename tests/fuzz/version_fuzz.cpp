// Version texts: any text parses or is refused without a crash, and the order of two parsed
// versions (the input split at its first line feed) is a consistent total order.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/client/install_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto feed = text.find('\n');
  const auto left = velmora::parse_version(text.substr(0, feed));
  const auto right = feed == std::string_view::npos ? velmora::parse_version("0.4.10")
                                                    : velmora::parse_version(text.substr(feed + 1));
  if (!left || !right)
    return 0;
  if (left->numbers.empty() || right->numbers.empty())
    std::abort();
  const auto order = *left <=> *right;
  if ((*right <=> *left) != (0 <=> order) || ((order == 0) != (*left == *right)))
    std::abort();
  if ((*left <=> *left) != 0)
    std::abort();
  return 0;
}
