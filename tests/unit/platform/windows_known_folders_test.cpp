// Known folders and names on Windows.
#ifdef _WIN32

#include "platform/known_folders.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

#include "platform/environment.h"

namespace {

TEST(WindowsKnownFolders, LocalAppDataIsTheUsersExistingFolder) {
  auto folder = platform::local_app_data_dir();
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_absolute()) << folder->string();
  EXPECT_TRUE(std::filesystem::is_directory(*folder)) << folder->string();
}

TEST(WindowsKnownFolders, HostNameIsTheComputersName) {
  auto name = platform::host_name();
  ASSERT_TRUE(name) << name.error();
  ASSERT_FALSE(name->empty());
  EXPECT_EQ(name->find('\0'), std::string::npos);
  // COMPUTERNAME is the NetBIOS form: the same name in capitals, cut to 15 characters.
  auto netbios = platform::environment_variable("COMPUTERNAME");
  if (!netbios)
    GTEST_SKIP() << "COMPUTERNAME is not set";
  std::string upper = name->substr(0, 15);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  EXPECT_EQ(upper, *netbios);
}

}  // namespace

#endif  // _WIN32
