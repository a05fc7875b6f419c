// Version texts: which parse, and how parsed versions order.
#include <gtest/gtest.h>

#include <compare>
#include <optional>
#include <string>
#include <vector>

#include "src/client/install_layout.h"

namespace velmora {
namespace {

struct ParseCase {
  std::string text;
  std::optional<Version> parsed;
};

TEST(ParseVersion, AcceptsOnlyDottedNumbersWithAnOptionalNightly) {
  const std::vector<ParseCase> cases = {
      {"0.4.10", Version{{0, 4, 10}, std::nullopt}},
      {"7", Version{{7}, std::nullopt}},
      {"0.5.0-nightly.3", Version{{0, 5, 0}, 3}},
      {"1.02", Version{{1, 2}, std::nullopt}},
      {"18446744073709551615.0", Version{{18446744073709551615u, 0}, std::nullopt}},
      {"1.0-nightly.18446744073709551615", Version{{1, 0}, 18446744073709551615u}},
      {"", std::nullopt},
      {".1", std::nullopt},
      {"1.", std::nullopt},
      {"1..2", std::nullopt},
      {"1.2-beta", std::nullopt},
      {"v1.2", std::nullopt},
      {" 1.2", std::nullopt},
      {"1.2-nightly.", std::nullopt},
      {"1.2-nightly.+3", std::nullopt},
      {"1.2-nightly.-3", std::nullopt},
      {"1.2-nightly.3x", std::nullopt},
      {"1.2-nightly.3-nightly.4", std::nullopt},
      {"-nightly.3", std::nullopt},
      {"+1.2", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"1.0-nightly.18446744073709551616", std::nullopt},
  };
  for (const auto& [text, parsed] : cases) {
    EXPECT_EQ(parse_version(text), parsed) << "text: \"" << text << "\"";
  }
}

struct OrderCase {
  std::string older_or_equal;
  std::string other;
  std::strong_ordering order;
};

TEST(VersionOrder, ComparesNumbersThenNightly) {
  using std::strong_ordering;
  const std::vector<OrderCase> cases = {
      {"0.4.9", "0.4.10", strong_ordering::less},  // numerically, not as text
      {"0.4.10", "0.4.10", strong_ordering::equal},
      {"1.2", "1.2.0", strong_ordering::less},  // a prefix is older
      {"0.4.10.0", "0.4.10", strong_ordering::greater},
      {"1.02", "1.2", strong_ordering::equal},
      {"0.5.0-nightly.7", "0.5.0", strong_ordering::less},
      {"0.5.0-nightly.3", "0.5.0-nightly.10", strong_ordering::less},
      {"0.5.0-nightly.3", "0.4.10", strong_ordering::greater},
      {"0.4.10-nightly.99", "0.4.10", strong_ordering::less},
      // The largest nightly number is still a nightly, older than its release.
      {"1.0-nightly.18446744073709551615", "1.0", strong_ordering::less},
      {"0.5.0-nightly.18446744073709551615", "0.5.0", strong_ordering::less},
      {"0.5.0-nightly.18446744073709551615", "0.5.0-nightly.18446744073709551615",
       strong_ordering::equal},
      {"18446744073709551615", "18446744073709551614.9", strong_ordering::greater},
  };
  for (const auto& [left, right, order] : cases) {
    const auto left_version = parse_version(left);
    const auto right_version = parse_version(right);
    ASSERT_TRUE(left_version && right_version) << left << " / " << right;
    EXPECT_EQ(*left_version <=> *right_version, order) << left << " vs " << right;
    EXPECT_EQ(*right_version <=> *left_version, 0 <=> order) << right << " vs " << left;
  }
}

}  // namespace
}  // namespace velmora
