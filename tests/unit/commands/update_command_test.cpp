// The update command's first steps, before any client runs: the setup guard held by another
// operation, and a page that cannot be told "Updating…". The client's runs themselves are
// tested through the headless driver with the fake client.
#include "src/commands/update_command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;

class RecordingApp : public AppHandle {
 public:
  std::expected<void, std::string> emit(std::string_view event, const Json& payload) override {
    events.push_back(std::string(event) + " " + payload.dump());
    if (emit_error)
      return std::unexpected(*emit_error);
    return {};
  }
  void request_exit(int status) override { exits.push_back(status); }
  std::expected<void, std::string> spawn(std::function<void()> task) override {
    task();
    return {};
  }

  std::optional<std::string> emit_error;
  std::vector<std::string> events;
  std::vector<int> exits;
};

class UpdateCommandTest : public ::testing::Test {
 protected:
  UpdateCommandTest() {
    static std::atomic<unsigned> counter{0};
    root_ =
        fs::temp_directory_path() / ("velmora-update-" + std::to_string(std::random_device()()) +
                                     "-" + std::to_string(counter++));
    // A client file that exists but cannot run: any attempt to run it would end in an OS
    // error, not in the texts these tests expect.
    const fs::path directory = root_ / "velmora" / "versions" / "0.4.10";
    fs::create_directories(directory);
    fs::create_directories(root_ / "velmora" / "bin");
#ifdef _WIN32
    std::ofstream(directory / "velmora.exe") << "not a program";
    std::ofstream(root_ / "velmora" / "bin" / "velmora.cmd")
        << "@\"" << (directory / "velmora.exe").string() << "\" %*\r\n";
#else
    std::ofstream(directory / "velmora") << "not a program";
    std::ofstream(root_ / "velmora" / "bin" / "velmora")
        << "exec \"" << (directory / "velmora").string() << "\" \"$@\"\n";
#endif
  }
  ~UpdateCommandTest() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path root_;
};

TEST_F(UpdateCommandTest, AGuardTakenByAnotherSetupFailsAtOnceAndStaysTaken) {
  RecordingApp app;
  {
    auto connect_running = setup_guard().try_take();
    ASSERT_TRUE(connect_running.has_value());
    EXPECT_EQ(run_update(app, root_), CommandResult(std::unexpected("Setup is already running")));
    EXPECT_TRUE(setup_guard().is_taken());
  }
  EXPECT_TRUE(app.events.empty());
  EXPECT_TRUE(app.exits.empty());
}

TEST_F(UpdateCommandTest, APageThatCannotBeToldEndsTheUpdateBeforeTheClientRuns) {
  RecordingApp app;
  app.emit_error = "the window is gone";
  EXPECT_EQ(run_update(app, root_), CommandResult(std::unexpected("the window is gone")));
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0], "setup {\"message\":\"Updating\xE2\x80\xA6\"}");
  EXPECT_FALSE(setup_guard().is_taken());
}

TEST_F(UpdateCommandTest, WithoutAClientNothingIsSentAndTheGuardIsFree) {
  RecordingApp app;
  fs::remove_all(root_ / "velmora" / "versions");
  EXPECT_EQ(run_update(app, root_),
            CommandResult(std::unexpected("This computer has no installed client to update")));
  EXPECT_TRUE(app.events.empty());
  EXPECT_FALSE(setup_guard().is_taken());
}

}  // namespace
}  // namespace velmora
