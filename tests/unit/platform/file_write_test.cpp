// Writing a whole file into a folder the user controls, on both platforms: the file is made
// new and renamed into place, so whatever stood at the name (a file, a link) is replaced, a
// link's target is never written or created, and a failed write leaves nothing behind.
#include "platform/file_write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string content(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

enum class AtName { kNothing, kFile, kLinkToFile, kDanglingLink, kFolder };

TEST(ReplaceFileContents, ReplacesWhatStandsAtTheNameAndNeverWritesThroughALink) {
  struct Case {
    const char* name;
    AtName at_name;
    bool succeeds;
  };
  const Case cases[] = {
      {"nothing there", AtName::kNothing, true},
      {"an older file", AtName::kFile, true},
      {"a link to a file elsewhere", AtName::kLinkToFile, true},
      {"a link to nothing", AtName::kDanglingLink, true},
      {"a folder with a file in it", AtName::kFolder, false},
  };
  std::string links_unavailable;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root =
        fs::temp_directory_path() /
        ("velmora-file-write-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    const fs::path downloads = root / "Downloads";
    const fs::path elsewhere = root / "elsewhere.txt";
    const fs::path destination = downloads / "velmora-logs.zip";
    fs::create_directories(downloads);
    std::error_code link_error;
    switch (c.at_name) {
      case AtName::kNothing:
        break;
      case AtName::kFile:
        std::ofstream(destination, std::ios::binary) << std::string(5000, 'o');
        break;
      case AtName::kLinkToFile:
        std::ofstream(elsewhere, std::ios::binary) << "keep\n";
        fs::create_symlink(elsewhere, destination, link_error);
        break;
      case AtName::kDanglingLink:
        fs::create_symlink(elsewhere, destination, link_error);
        break;
      case AtName::kFolder:
        fs::create_directories(destination);
        std::ofstream(destination / "inside", std::ios::binary) << "inside\n";
        break;
    }
    if (link_error) {
      // Wine, or Windows without the right to make links: the other cases still run.
      links_unavailable = link_error.message();
      fs::remove_all(root);
      continue;
    }

    const auto written = platform::replace_file_contents(destination, "new bytes\n");
    EXPECT_EQ(written.has_value(), c.succeeds);
    // Only the name itself: no new file left beside it, whatever happened.
    EXPECT_EQ(names_in(downloads), std::vector<std::string>{"velmora-logs.zip"});
    if (c.succeeds) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(destination)));
      EXPECT_EQ(content(destination), "new bytes\n");
    } else {
      EXPECT_NE(written.error().find("(os error "), std::string::npos) << written.error();
      EXPECT_EQ(content(destination / "inside"), "inside\n");
    }
    if (c.at_name == AtName::kLinkToFile) {
      EXPECT_EQ(content(elsewhere), "keep\n");
    }
    if (c.at_name == AtName::kDanglingLink) {
      EXPECT_FALSE(fs::exists(elsewhere));
    }
    fs::remove_all(root);
  }
  if (!links_unavailable.empty())
    GTEST_SKIP() << "the link cases: this system cannot make symbolic links here: "
                 << links_unavailable;
}

}  // namespace
