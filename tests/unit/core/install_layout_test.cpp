// The current installation as the shim names it, the client it leads to, and the hand-off to
// a newer setup app with its log entry.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "client_log/logger.h"
#include "src/client.h"
#include "src/install_layout.h"
#include "src/settings.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

class InstallLayoutTest : public ::testing::Test {
 protected:
  InstallLayoutTest() {
    static std::atomic<unsigned> counter{0};
    root_ =
        fs::temp_directory_path() / ("velmora-layout-" + std::to_string(std::random_device()()) +
                                     "-" + std::to_string(counter++));
    fs::create_directories(root_);
  }
  ~InstallLayoutTest() override { fs::remove_all(root_); }

  void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  void write_shim(const std::string& bytes) { write_file(root_ / "velmora/bin/velmora", bytes); }
  fs::path version_dir(const std::string& version) { return root_ / "velmora/versions" / version; }

  // Installs `version` with a setup app that, when started, writes its argument count into
  // `started` next to it.
  void install_with_setup_app(const std::string& version) {
    write_shim("exec \"" + version_dir(version).string() + "/velmora\" \"$@\"\n");
    write_file(version_dir(version) / "velmora-gui", "#!/bin/sh\necho $# > \"$0.started\"\n");
    fs::permissions(version_dir(version) / "velmora-gui", fs::perms::owner_exec,
                    fs::perm_options::add);
  }

  fs::path root_;
};

struct ShimCase {
  std::string name;
  std::string text;
  std::optional<std::string> version;  // none: no installation
};

TEST_F(InstallLayoutTest, ReadsTheVersionAfterTheFirstVersionsFolderInTheShim) {
  const std::vector<ShimCase> cases = {
      {"plain path", "exec \"/home/u/.local/share/velmora/versions/0.4.11/velmora\" \"$@\"\n",
       "0.4.11"},
      {"prefix from elsewhere", "exec \"$UNEXPANDED/versions/0.4.11/velmora\"", "0.4.11"},
      {"nightly", "/x/versions/0.5.0-nightly.3/velmora", "0.5.0-nightly.3"},
      {"first occurrence wins", "/versions/1.0/ then /versions/2.0/", "1.0"},
      {"only the directory", "/versions/1.0/", "1.0"},
      {"no marker", "exec velmora \"$@\"\n", std::nullopt},
      {"marker in another case", "/Versions/1.0/velmora", std::nullopt},
      {"nothing after the version", "/versions/1.0", std::nullopt},
      {"backslash after the version", "/versions/1.0\\velmora", std::nullopt},
      {"version does not parse", "/versions/1.0-beta/velmora", std::nullopt},
      {"climbs out of the folder", "/versions/../../etc/velmora", std::nullopt},
      {"empty version", "/versions//velmora", std::nullopt},
      {"empty shim", "", std::nullopt},
      {"UTF-16 with byte-order mark",
       std::string("\xFF\xFE/\0v\0e\0r\0s\0i\0o\0n\0s\0/\0"
                   "1\0.\0"
                   "0\0/\0",
                   30),
       std::nullopt},
      {"invalid UTF-8 elsewhere", "\xC3(/versions/1.0/velmora", std::nullopt},
  };
  for (const auto& [name, text, version] : cases) {
    write_shim(text);
    const auto installation = current_installation(root_);
    ASSERT_EQ(installation.has_value(), version.has_value()) << name;
    if (!version)
      continue;
    EXPECT_EQ(installation->version, *version) << name;
    EXPECT_EQ(installation->directory, root_ / "velmora" / "versions" / *version) << name;
  }
}

TEST_F(InstallLayoutTest, NoRootOrNoShimIsNoInstallation) {
  EXPECT_FALSE(current_installation(std::nullopt));
  EXPECT_FALSE(current_installation(root_));
  EXPECT_FALSE(find_client(root_));
}

TEST_F(InstallLayoutTest, FindsTheClientOnlyAsARegularFileInTheVersionDirectory) {
  write_shim("/versions/0.4.11/velmora");
  EXPECT_FALSE(find_client(root_)) << "version directory missing";

  fs::create_directories(version_dir("0.4.11") / "velmora");
  EXPECT_FALSE(find_client(root_)) << "a directory in the client's place";

  fs::remove(version_dir("0.4.11") / "velmora");
  write_file(version_dir("0.4.11") / "velmora", "client");
  EXPECT_EQ(find_client(root_), version_dir("0.4.11") / "velmora");

  // Read afresh: a changed shim is seen by the next call.
  write_shim("/versions/0.4.12/velmora");
  EXPECT_FALSE(find_client(root_));
}

// The log entries with `message` in this process's log, parsed.
std::vector<nlohmann::json> log_entries(const std::string& message) {
  const auto* logger = client_log::current_logger();
  std::vector<nlohmann::json> entries;
  if (logger == nullptr || !logger->log_dir)
    return entries;
  std::ifstream in(*logger->log_dir / logger->own_file);
  for (std::string line; std::getline(in, line);) {
    auto entry = nlohmann::json::parse(line, nullptr, false);
    if (entry.is_object() && entry.value("msg", "") == message)
      entries.push_back(entry);
  }
  return entries;
}

class HandOffTest : public InstallLayoutTest {
 protected:
  static void SetUpTestSuite() {
    // Another suite in this program may have started the log already; either way it exists.
    static const fs::path log_dir =
        fs::temp_directory_path() /
        ("velmora-handoff-log-" + std::to_string(std::random_device()()));
    client_log::init(client_log::LogConfig{log_dir,
                                           "velmora",
                                           "0.0.0+test",
                                           "main",
                                           "gui.jsonl",
                                           {"gui.jsonl"},
                                           nlohmann::json::object()});
  }

  // Waits for the started setup app to leave its mark; it runs on its own.
  std::string started_mark(const std::string& version) {
    const fs::path mark = version_dir(version) / "velmora-gui.started";
    std::string text;
    while (text.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::ifstream in(mark);
      std::getline(in, text);
    }
    return text;
  }
};

TEST_F(HandOffTest, StartsANewerSetupAppAndLogsIt) {
  const auto before = log_entries("Started the newer setup app.").size();
  install_with_setup_app("0.5.0-nightly.3");
  ASSERT_TRUE(hand_off_to_newer_setup_app(root_));
  EXPECT_EQ(started_mark("0.5.0-nightly.3"), "0") << "started with no arguments";

  const auto entries = log_entries("Started the newer setup app.");
  ASSERT_EQ(entries.size(), before + 1);
  EXPECT_EQ(entries.back()["level"], 3);
  EXPECT_EQ(entries.back()["scope"], "update");
  EXPECT_EQ(entries.back()["setup_version"], "0.5.0-nightly.3");
  EXPECT_EQ(entries.back()["started"], true);
}

TEST_F(HandOffTest, LogsAFailedStartAndCarriesOn) {
  const auto before = log_entries("Started the newer setup app.").size();
  install_with_setup_app("0.4.10.0");
  fs::remove(version_dir("0.4.10.0") / "velmora-gui");
  EXPECT_FALSE(hand_off_to_newer_setup_app(root_));

  const auto entries = log_entries("Started the newer setup app.");
  ASSERT_EQ(entries.size(), before + 1);
  EXPECT_EQ(entries.back()["setup_version"], "0.4.10.0");
  EXPECT_EQ(entries.back()["started"], false);
}

TEST_F(HandOffTest, NeverHandsOffToAnEqualOrOlderVersion) {
  const auto before = log_entries("Started the newer setup app.").size();
  for (const std::string& version :
       {std::string(kOwnVersion), std::string("0.4.9"), std::string("0.4.10-nightly.99")}) {
    install_with_setup_app(version);
    EXPECT_FALSE(hand_off_to_newer_setup_app(root_)) << version;
  }
  EXPECT_EQ(log_entries("Started the newer setup app.").size(), before);
}

}  // namespace
}  // namespace velmora
