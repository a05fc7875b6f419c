// The current installation as the shim names it, the client it leads to, and the hand-off to
// a newer setup app with its log entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "client_log/logger.h"
#include "platform/environment.h"
#include "src/client/client.h"
#include "src/client/install_layout.h"
#include "src/core/settings.h"
#include "tests/support/child_role.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The layout's file names and the shim's path separator, as each platform's client writes them.
#ifdef _WIN32
constexpr const char* kShim = "velmora\\bin\\velmora.cmd";
constexpr const char* kClient = "velmora.exe";
constexpr const char* kSetupApp = "velmora-gui.exe";
constexpr char kSeparator = '\\';
#else
constexpr const char* kShim = "velmora/bin/velmora";
constexpr const char* kClient = "velmora";
constexpr const char* kSetupApp = "velmora-gui";
constexpr char kSeparator = '/';
#endif

// `text` with every '/' as the platform's separator, so that one case serves both.
std::string native(std::string text) {
  std::replace(text.begin(), text.end(), '/', kSeparator);
  return text;
}

// A setup app stand-in: the test program in the role "setup-app" writes its argument count
// and the hand-off marker it was given ("-" for none) into "<its own file>.started".
std::optional<int> play(std::string_view role) {
  if (role != "setup-app")
    return std::nullopt;
  const fs::path mark = test_support::own_program().string() + ".started";
  const fs::path partial = mark.string() + ".partial";
  // Written aside and renamed, so that the test never reads a half-written mark.
  std::ofstream(partial) << test_support::argument_count() << " "
                         << platform::environment_variable(kHandOffMarker).value_or("-") << "\n";
  std::error_code error;
  fs::rename(partial, mark, error);
  return error ? 1 : 0;
}

const bool kChildRoleChecked = [] {
  test_support::play_child_role_if_asked(play);
  return true;
}();

class InstallLayoutTest : public ::testing::Test {
 protected:
  InstallLayoutTest() {
    static std::atomic<unsigned> counter{0};
    root_ =
        fs::temp_directory_path() / ("velmora-layout-" + std::to_string(std::random_device()()) +
                                     "-" + std::to_string(counter++));
    fs::create_directories(root_);
  }
  ~InstallLayoutTest() override {
    // A started setup app may still be ending, and Windows keeps a running program's file.
    std::error_code error;
    for (int attempt = 0; attempt < 100 && (fs::remove_all(root_, error), error); ++attempt)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  void write_shim(const std::string& bytes) { write_file(root_ / kShim, bytes); }
  fs::path version_dir(const std::string& version) {
    return root_ / "velmora" / "versions" / version;
  }

  // Installs `version`, with the shim in the form the platform's client writes, and a setup
  // app that, when started, leaves its mark next to itself (see `play`).
  void install_with_setup_app(const std::string& version) {
#ifdef _WIN32
    write_shim("@\"" + (version_dir(version) / kClient).string() + "\" %*\r\n");
#else
    write_shim("exec \"" + (version_dir(version) / kClient).string() + "\" \"$@\"\n");
#endif
    fs::create_directories(version_dir(version));
    fs::copy_file(test_support::own_program(), version_dir(version) / kSetupApp,
                  fs::copy_options::overwrite_existing);
  }

  fs::path root_;
};

struct ShimCase {
  std::string name;
  std::string text;
  std::optional<std::string> version;  // none: no installation
};

TEST_F(InstallLayoutTest, ReadsTheVersionAfterTheFirstVersionsFolderThatHoldsOne) {
  std::vector<ShimCase> cases = {
#ifdef _WIN32
      {"plain path",
       "@\"C:\\Users\\u\\AppData\\Local\\velmora\\versions\\0.4.11\\velmora.exe\" %*\r\n",
       "0.4.11"},
      {"prefix from elsewhere", "@\"%UNEXPANDED%\\versions\\0.4.11\\velmora.exe\" %*", "0.4.11"},
      {"no marker", "@velmora.exe %*\r\n", std::nullopt},
      {"the other separator after the version", "\\versions\\1.0/velmora.exe", std::nullopt},
#else
      {"plain path", "exec \"/home/u/.local/share/velmora/versions/0.4.11/velmora\" \"$@\"\n",
       "0.4.11"},
      {"prefix from elsewhere", "exec \"$UNEXPANDED/versions/0.4.11/velmora\"", "0.4.11"},
      {"no marker", "exec velmora \"$@\"\n", std::nullopt},
      {"the other separator after the version", "/versions/1.0\\velmora", std::nullopt},
#endif
  };
  // The same on every platform once written with its separator.
  const std::vector<ShimCase> structural = {
      {"nightly", "/x/versions/0.5.0-nightly.3/velmora", "0.5.0-nightly.3"},
      {"first occurrence wins", "/versions/1.0/ then /versions/2.0/", "1.0"},
      {"a folder above named versions", "/home/versions/u/velmora/versions/0.4.11/velmora",
       "0.4.11"},
      {"versions inside versions", "/x/versions/versions/0.4.11/velmora", "0.4.11"},
      {"a folder above holding a version", "/versions/1.0-beta/versions/0.4.11/velmora", "0.4.11"},
      {"no later version either", "/versions/u/velmora/versions/beta/velmora", std::nullopt},
      {"only the directory", "/versions/1.0/", "1.0"},
      {"marker in another case", "/Versions/1.0/velmora", std::nullopt},
      {"nothing after the version", "/versions/1.0", std::nullopt},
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
  for (const auto& [name, text, version] : structural)
    cases.push_back({name, native(text), version});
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
  write_shim(native("/versions/0.4.11/velmora"));
  EXPECT_FALSE(find_client(root_)) << "version directory missing";

  fs::create_directories(version_dir("0.4.11") / kClient);
  EXPECT_FALSE(find_client(root_)) << "a directory in the client's place";

  fs::remove(version_dir("0.4.11") / kClient);
  write_file(version_dir("0.4.11") / kClient, "client");
  EXPECT_EQ(find_client(root_), version_dir("0.4.11") / kClient);

  // Read afresh: a changed shim is seen by the next call.
  write_shim(native("/versions/0.4.12/velmora"));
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
                                           nlohmann::json::object(),
                                           std::nullopt});
  }

  // Waits for the started setup app to leave its mark; it runs on its own. Empty if it left
  // none within a deadline that only a fault would reach.
  std::string started_mark(const std::string& version) {
    const fs::path mark = (version_dir(version) / kSetupApp).string() + ".started";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string text;
    while (text.empty() && std::chrono::steady_clock::now() < deadline) {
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
  {
    test_support::ChildRole role("setup-app");
    ASSERT_TRUE(hand_off_to_newer_setup_app(root_));
  }
  // No arguments, and marked so that it does not hand off in its turn.
  EXPECT_EQ(started_mark("0.5.0-nightly.3"), "0 1");

  const auto entries = log_entries("Started the newer setup app.");
  ASSERT_EQ(entries.size(), before + 1);
  EXPECT_EQ(entries.back()["level"], 3);
  EXPECT_EQ(entries.back()["scope"], "update");
  EXPECT_EQ(entries.back()["setup_version"], "0.5.0-nightly.3");
  EXPECT_EQ(entries.back()["started"], true);
}

// Whatever stands at the shim's place, reading it neither waits (a FIFO), nor follows a link
// (to a valid shim or to an endless device), nor reads without bound: it is no installation,
// with a warn record naming the reason.
using UnreadableShimTest = HandOffTest;

TEST_F(UnreadableShimTest, AnythingButABoundedRegularFileIsNoInstallationWithAWarnRecord) {
  const fs::path shim = root_ / kShim;
  const std::string valid = native("/versions/0.4.11/velmora");
  struct Case {
    std::string name;
    std::function<void()> plant;
  };
  const std::vector<Case> cases = {
      {"a folder", [&] { fs::create_directories(shim); }},
      {"more than the bound",
       [&] { write_shim(valid + std::string(kMaxShimBytes + 1 - valid.size(), ' ')); }},
#ifndef _WIN32
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(shim.c_str(), 0600), 0); }},
      {"a link to a valid shim",
       [&] {
         write_file(root_ / "elsewhere", valid);
         fs::create_symlink(root_ / "elsewhere", shim);
       }},
      {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", shim); }},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A readable shim between the cases, so that each case's reason is a change worth a record.
    write_shim(valid);
    ASSERT_TRUE(current_installation(root_));
    fs::remove_all(shim);

    const auto before = log_entries("The installation's shim cannot be read.").size();
    c.plant();
    EXPECT_FALSE(current_installation(root_));
    const auto entries = log_entries("The installation's shim cannot be read.");
    ASSERT_EQ(entries.size(), before + 1);
    EXPECT_EQ(entries.back()["level"], 2);
    EXPECT_FALSE(entries.back().value("reason", "").empty());
    // Asked again for the same reason (status asks every few seconds): no second record.
    EXPECT_FALSE(current_installation(root_));
    EXPECT_EQ(log_entries("The installation's shim cannot be read.").size(), before + 1);
    fs::remove_all(shim);
  }
  // Exactly the bound is still a shim.
  write_shim(valid + std::string(kMaxShimBytes - valid.size(), ' '));
  EXPECT_TRUE(current_installation(root_));
}

TEST(HandOffMarker, IsTakenOnceAndLeavesTheEnvironment) {
  const std::string name(kHandOffMarker);
#ifdef _WIN32
  SetEnvironmentVariableW(std::wstring(name.begin(), name.end()).c_str(), L"1");
#else
  ::setenv(name.c_str(), "1", 1);
#endif
  EXPECT_TRUE(take_hand_off_marker());
  EXPECT_FALSE(platform::environment_variable(name)) << "children must not inherit it";
  EXPECT_FALSE(take_hand_off_marker());
}

TEST_F(HandOffTest, LogsAFailedStartAndCarriesOn) {
  const auto before = log_entries("Started the newer setup app.").size();
  install_with_setup_app("0.4.10.0");
  fs::remove(version_dir("0.4.10.0") / kSetupApp);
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
