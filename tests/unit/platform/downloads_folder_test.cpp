// The Downloads folder: the XDG user-dirs file, then HOME/Downloads, then HOME; on Windows a
// known folder.
#include "platform/downloads_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>

#include "platform/posix/user_dirs_parsing.h"
#endif

namespace {

namespace fs = std::filesystem;

#ifndef _WIN32

TEST(UserDirsFile, GivesTheLastValidDownloadDirectory) {
  const fs::path home = "/home/ann";
  const std::pair<const char*, std::optional<fs::path>> cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", home / "Downloads"},
      {"# comment\n  XDG_DOWNLOAD_DIR = \"$HOME/My \\\"Files\\\"\"  \n", home / "My \"Files\""},
      {"XDG_DOWNLOAD_DIR=\"/data/dl\"", fs::path("/data/dl")},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", home},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", home},
      {"XDG_DOWNLOAD_DIR=\"relative/dl\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEWORK/dl\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/unquoted\n", std::nullopt},
      {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=\"/second\"\n", fs::path("/second")},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(platform::posix::user_dir_from_file(text, "XDG_DOWNLOAD_DIR", home), expected)
        << text;
}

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

TEST(DownloadsFolder, FallsBackFromUserDirsToHomeDownloadsToHome) {
  const fs::path home =
      fs::temp_directory_path() / ("home-" + std::to_string(std::random_device()()));
  fs::create_directories(home / ".config");
  ScopedVariable home_variable("HOME", home.string());
  ScopedVariable config("XDG_CONFIG_HOME", std::nullopt);

  EXPECT_EQ(platform::downloads_folder(), home);
  fs::create_directories(home / "Downloads");
  EXPECT_EQ(platform::downloads_folder(), home / "Downloads");
  std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Saved\"\n";
  EXPECT_EQ(platform::downloads_folder(), home / "Saved");
  {
    // The user-dirs file is looked for in XDG_CONFIG_HOME first.
    ScopedVariable elsewhere("XDG_CONFIG_HOME", (home / "other").string());
    EXPECT_EQ(platform::downloads_folder(), home / "Downloads");
  }
  {
    ScopedVariable no_home("HOME", std::nullopt);
    EXPECT_EQ(platform::downloads_folder(), std::nullopt);
  }
  fs::remove_all(home);
}

// A user-dirs file that is not a bounded regular file names nothing, and is never waited on (a
// FIFO with no writer would hold the export, and every later request, for good) nor read
// without end (a link to an endless device).
TEST(DownloadsFolder, AUserDirsFileThatIsNotABoundedRegularFileNamesNothing) {
  const fs::path home =
      fs::temp_directory_path() / ("home-" + std::to_string(std::random_device()()));
  const fs::path file = home / ".config" / "user-dirs.dirs";
  const std::string valid = "XDG_DOWNLOAD_DIR=\"$HOME/Saved\"\n";
  fs::create_directories(home / "Downloads");
  fs::create_directories(file.parent_path());
  ScopedVariable home_variable("HOME", home.string());
  ScopedVariable config("XDG_CONFIG_HOME", std::nullopt);

  const std::pair<const char*, std::function<void()>> cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"a link to a valid file",
       [&] {
         std::ofstream(home / "elsewhere") << valid;
         fs::create_symlink(home / "elsewhere", file);
       }},
      {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", file); }},
      {"more than the bound",
       [&] {
         std::ofstream(file) << valid
                             << std::string(platform::kMaxUserDirsBytes + 1 - valid.size(), '#');
       }},
  };
  for (const auto& [name, plant] : cases) {
    SCOPED_TRACE(name);
    fs::remove_all(file);
    plant();
    EXPECT_EQ(platform::downloads_folder(), home / "Downloads");
  }
  fs::remove_all(file);
  std::ofstream(file) << valid << std::string(platform::kMaxUserDirsBytes - valid.size(), '#');
  EXPECT_EQ(platform::downloads_folder(), home / "Saved") << "exactly the bound is read";
  fs::remove_all(home);
}

#else

TEST(DownloadsFolder, IsAnAbsoluteKnownFolder) {
  const auto folder = platform::downloads_folder();
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_absolute()) << folder->string();
}

#endif

}  // namespace
