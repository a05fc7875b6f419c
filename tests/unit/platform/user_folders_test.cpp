// The folders that carry the running user's name, as the system reports them.
#include "platform/user_folders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"

namespace {

namespace fs = std::filesystem;

bool holds(const std::vector<std::string>& folders, const std::string& folder) {
  return std::ranges::find(folders, folder) != folders.end();
}

#ifdef _WIN32

TEST(UserFolders, NameTheProfileAndItsOldName) {
  const auto profile = platform::environment_variable("USERPROFILE");
  ASSERT_TRUE(profile && !profile->empty());
  const std::vector<std::string> folders = platform::user_home_folders();
  EXPECT_TRUE(holds(folders, *profile)) << *profile;
  // Under "X:\Users" (any case) the profile is also reached through "X:\Documents and Settings".
  std::string lower = *profile;
  std::ranges::transform(lower, lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  ASSERT_TRUE(lower.size() > 9 && lower.substr(1, 8) == ":\\users\\") << *profile;
  EXPECT_TRUE(
      holds(folders, profile->substr(0, 2) + "\\Documents and Settings\\" + profile->substr(9)));
}

#else

// HOME for the life of the object, put back afterwards.
class ScopedHome {
 public:
  explicit ScopedHome(const std::string& value) {
    if (const char* home = std::getenv("HOME"))
      saved_ = home;
    ::setenv("HOME", value.c_str(), 1);
  }
  ~ScopedHome() {
    if (saved_)
      ::setenv("HOME", saved_->c_str(), 1);
    else
      ::unsetenv("HOME");
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

 private:
  std::optional<std::string> saved_;
};

TEST(UserFolders, NameHomeAndWhereItLeads) {
  const fs::path base = fs::temp_directory_path() / "velmora-user-folders-test";
  fs::remove_all(base);
  fs::create_directories(base / "var" / "home" / "jdoe");
  fs::create_symlink(base / "var" / "home", base / "home");
  const std::string home = (base / "home" / "jdoe").string();
  {
    ScopedHome scoped(home);
    const std::vector<std::string> folders = platform::user_home_folders();
    EXPECT_TRUE(holds(folders, home));
    EXPECT_TRUE(holds(folders, (base / "var" / "home" / "jdoe").string()));
  }
  {
    // A relative HOME names no fixed place; the user database still names the home.
    ScopedHome scoped("relative/home");
    const std::vector<std::string> folders = platform::user_home_folders();
    EXPECT_FALSE(holds(folders, "relative/home"));
    EXPECT_FALSE(folders.empty());
  }
  fs::remove_all(base);
}

#endif

}  // namespace
