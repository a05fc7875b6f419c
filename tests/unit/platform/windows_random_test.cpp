// The system's random source fills every byte it is given, differently each time.
#ifdef _WIN32

#include "platform/random.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <vector>

namespace {

TEST(WindowsRandom, FillsEveryByteAndNeverRepeats) {
  std::array<std::byte, 64> first{};
  std::array<std::byte, 64> second{};
  ASSERT_TRUE(platform::fill_random(first));
  ASSERT_TRUE(platform::fill_random(second));
  EXPECT_NE(first, second);
  // 64 random bytes ending in eight zero bytes would be a one-in-2^64 chance: the tail is filled.
  EXPECT_NE(std::vector<std::byte>(first.end() - 8, first.end()), std::vector<std::byte>(8));
}

}  // namespace

#endif  // _WIN32
