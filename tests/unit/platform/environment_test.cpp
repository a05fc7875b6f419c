// POSIX: environment variables, the XDG data root, and random bytes.
#ifndef _WIN32

#include "platform/environment.h"
#include "platform/random.h"
#include "platform/user_data_root.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets or removes a variable for one test and puts the old value back afterwards.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name))
      old_ = old;
    set(value);
  }
  ~ScopedVariable() { set(old_); }

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

TEST(EnvironmentVariable, TellsMissingFromEmpty) {
  {
    const ScopedVariable missing("VELMORA_TEST_VARIABLE", std::nullopt);
    EXPECT_EQ(platform::environment_variable("VELMORA_TEST_VARIABLE"), std::nullopt);
  }
  {
    const ScopedVariable empty("VELMORA_TEST_VARIABLE", "");
    EXPECT_EQ(platform::environment_variable("VELMORA_TEST_VARIABLE"), "");
  }
  {
    const ScopedVariable text("VELMORA_TEST_VARIABLE", "Grüße");
    EXPECT_EQ(platform::environment_variable("VELMORA_TEST_VARIABLE"), "Grüße");
  }
}

TEST(UserDataRoot, FollowsTheXdgRules) {
  using Root = std::optional<std::filesystem::path>;
  struct Case {
    std::optional<std::string> data_home;
    std::optional<std::string> home;
    Root expected;
  };
  const Case cases[] = {
      {"/data", "/home/ann", Root("/data")},
      {std::nullopt, "/home/ann", Root("/home/ann/.local/share")},
      {"", "/home/ann", Root("/home/ann/.local/share")},
      {"relative/data", "/home/ann", Root("/home/ann/.local/share")},
      {std::nullopt, std::nullopt, std::nullopt},
      {"", "", std::nullopt},
      {"relative/data", std::nullopt, std::nullopt},
      {std::nullopt, "relative/home", std::nullopt},
      {"relative/data", "home", std::nullopt},
      {"/data", "relative/home", Root("/data")},
  };
  for (const auto& c : cases) {
    const ScopedVariable data_home("XDG_DATA_HOME", c.data_home);
    const ScopedVariable home("HOME", c.home);
    EXPECT_EQ(platform::user_data_root_from_environment(), c.expected)
        << "XDG_DATA_HOME=" << c.data_home.value_or("(unset)")
        << " HOME=" << c.home.value_or("(unset)");
  }
}

TEST(FillRandom, FillsEveryByteFreshly) {
  std::array<std::byte, 64> first{};
  std::array<std::byte, 64> second{};
  ASSERT_TRUE(platform::fill_random(first));
  ASSERT_TRUE(platform::fill_random(second));
  EXPECT_NE(first, second);
  // 64 zero bytes in a row from a working source is out of the question; a stub gives them.
  EXPECT_NE(first, decltype(first){});
}

}  // namespace

#endif  // _WIN32
