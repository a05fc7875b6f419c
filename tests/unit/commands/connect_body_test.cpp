// The connect command's first steps, with a stand-in shell: what happens before any child
// process runs. The rest of the flow runs through the headless driver (integration suite).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/commands/connect.h"

namespace velmora {
namespace {

class RecordingApp final : public AppHandle {
 public:
  explicit RecordingApp(std::optional<std::string> emit_error = std::nullopt)
      : emit_error_(std::move(emit_error)) {}

  std::expected<void, std::string> emit(std::string_view event, const Json& payload) override {
    events.push_back({{"event", event}, {"payload", payload}});
    if (emit_error_)
      return std::unexpected(*emit_error_);
    return {};
  }
  void request_exit(int) override {}
  std::expected<void, std::string> spawn(std::function<void()> task) override {
    task();
    return {};
  }

  std::vector<Json> events;

 private:
  std::optional<std::string> emit_error_;
};

// An interpreter that cannot be the one run: were it started, the error would be the OS's.
AppOptions options_that_must_not_run() {
  AppOptions options;
  options.interpreter = "/nonexistent/velmora-test/interpreter";
  options.local_app_data = "/nonexistent/velmora-test/data";
  return options;
}

TEST(ConnectBody, WhileTheGuardIsTakenDoesNothingAndLeavesItTaken) {
  auto held = setup_guard().try_take();
  ASSERT_TRUE(held);
  RecordingApp app;
  EXPECT_EQ(connect_computer(app, options_that_must_not_run()),
            CommandResult(std::unexpected(std::string(kSetupAlreadyRunning))));
  EXPECT_TRUE(app.events.empty());
  EXPECT_TRUE(setup_guard().is_taken());
}

TEST(ConnectBody, AFirstEventThatCannotBeSentEndsItWithThatErrorAndFreesTheGuard) {
  RecordingApp app("the page is gone");
  EXPECT_EQ(connect_computer(app, options_that_must_not_run()),
            CommandResult(std::unexpected(std::string("the page is gone"))));
  ASSERT_EQ(app.events.size(), 1u);
  // "Preparing this computer" and U+2026, 26 bytes of UTF-8.
  EXPECT_EQ(app.events[0],
            (Json{{"event", "setup"},
                  {"payload", {{"message", "Preparing this computer\xE2\x80\xA6"}}}}));
  EXPECT_EQ(kPreparingMessage.size(), 26u);
  EXPECT_FALSE(setup_guard().is_taken());
}

TEST(ConnectBody, AnInterpreterThatCannotStartEndsItWithTheStartErrorAndFreesTheGuard) {
  RecordingApp app;
  const auto result = connect_computer(app, options_that_must_not_run());
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("(os error "), std::string::npos) << result.error();
  EXPECT_EQ(app.events.size(), 1u);
  EXPECT_FALSE(setup_guard().is_taken());
}

}  // namespace
}  // namespace velmora
