#include <gtest/gtest.h>

#include <set>
#include <string>

#include "client_log/logger.h"
#include "client_log/session.h"

namespace {

using nlohmann::json;

TEST(SessionId, ThirtyTwoLowerCaseHexDigitsFreshEachTime) {
  std::set<std::string> ids;
  for (int i = 0; i < 100; ++i) {
    const std::string id = client_log::new_session_id();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 100u);
}

TEST(SessionFields, UnknownFactsAreNullAndExtrasWin) {
  platform::SessionFacts facts;
  facts.platform = "linux";
  facts.arch = "x86_64";
  facts.pid = 42;
  facts.locale = "en-US";

  const json fields = client_log::session_fields("velmora", "0.4.10+9d0780e8", facts,
                                                 json{{"arch", "arm64"}, {"channel", "stable"}});
  const json expected = {{"product", "velmora"},   {"commit", "9d0780e8"},
                         {"platform", "linux"},    {"osVersion", nullptr},
                         {"deviceModel", nullptr}, {"arch", "arm64"},
                         {"locale", "en-US"},      {"pid", 42},
                         {"channel", "stable"}};
  EXPECT_EQ(fields, expected);
}

// Without init, a record has nowhere to go and must not fail its caller.
TEST(Logger, BeforeInitRecordsAreDroppedQuietly) {
  ASSERT_EQ(client_log::current_logger(), nullptr);
  client_log::error("setup", "Install failed.", json{{"status", 1}});
  client_log::emit(client_log::kInfo, "app", "Logs exported.", std::nullopt, json::object());
  EXPECT_EQ(client_log::current_logger(), nullptr);
}

}  // namespace
