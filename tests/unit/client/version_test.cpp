// Version texts: which parse, and how parsed versions order.
#include <gtest/gtest.h>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/client/install_layout.h"
#include "tests/support/version_texts.h"

namespace velmora {
namespace {

// The version texts that the install script is held to as well (its Pester table reads the
// same file): each with the numbers it reads as, or none when it is refused.
nlohmann::json shared_version_texts() {
  return nlohmann::json::parse(version_texts_json(), nullptr, false);
}

TEST(ParseVersion, AcceptsOnlyDottedNumbersWithAnOptionalNightly) {
  const auto table = shared_version_texts();
  ASSERT_TRUE(table.is_object() && table.contains("versions") && table.at("versions").is_array());
  ASSERT_GT(table.at("versions").size(), 20u);
  for (const auto& row : table.at("versions")) {
    const std::string text = row.at("text").get<std::string>();
    std::optional<Version> expected;
    if (row.contains("numbers")) {
      expected = Version{row.at("numbers").get<std::vector<std::uint64_t>>(), std::nullopt};
      if (row.contains("nightly"))
        expected->nightly = row.at("nightly").get<std::uint64_t>();
    }
    EXPECT_EQ(parse_version(text), expected) << "text: \"" << text << "\"";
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
