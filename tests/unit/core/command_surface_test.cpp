// The dispatcher routes by exact name, runs the right commands as tasks, and gives every call
// exactly one reply; the setup guard admits one setup operation at a time.
#include "src/core/command_surface.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "src/core/faults.h"

namespace velmora {
namespace {

using ::testing::ElementsAre;

// Keeps spawned tasks until the test runs them, so a test can tell "replied inside the call"
// from "replied from a task".
class FakeApp : public AppHandle {
 public:
  std::expected<void, std::string> emit(std::string_view, const Json&) override { return {}; }
  void request_exit(int) override {}
  std::expected<void, std::string> spawn(std::function<void()> task) override {
    if (spawn_error)
      return std::unexpected(*spawn_error);
    tasks.push_back(std::move(task));
    return {};
  }

  void run_tasks() {
    auto pending = std::move(tasks);
    tasks.clear();
    for (auto& task : pending)
      task();
  }

  std::vector<std::function<void()>> tasks;
  std::optional<std::string> spawn_error;  // set: no task can start
};

// Records every reply a call gets.
struct ReplyLog {
  std::vector<CommandResult> replies;
  std::function<void(CommandResult)> slot() {
    return [this](CommandResult result) { replies.push_back(std::move(result)); };
  }
};

CommandBodies all_bodies_answering_their_name() {
  auto answer = [](std::string name) {
    return [name](AppHandle&) -> CommandResult { return Json(name); };
  };
  return CommandBodies{
      .status = answer("status"),
      .update = answer("update"),
      .connect = answer("connect"),
      .set_agent_cursor = [](AppHandle&, const std::string& cursor) -> CommandResult {
        return Json("cursor " + cursor);
      },
      .open_screens = answer("open_screens"),
      .export_logs = answer("export_logs"),
  };
}

TEST(CommandDispatcher, RunsEachCommandWhereItBelongs) {
  struct Case {
    std::string name;
    bool runs_as_task;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"status", true, "status"},
      {"update", true, "update"},
      {"connect", true, "connect"},
      {"set_agent_cursor", true, "cursor retro"},
      {"open_screens", false, "open_screens"},
      {"export_logs", false, "export_logs"},
  };
  const CommandDispatcher dispatcher(all_bodies_answering_their_name());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp app;
    ReplyLog log;
    auto unhandled =
        dispatcher.dispatch(app, CommandCall{c.name, Json{{"cursor", "retro"}}, log.slot()});
    EXPECT_FALSE(unhandled.has_value());
    EXPECT_EQ(app.tasks.size(), c.runs_as_task ? 1u : 0u);
    EXPECT_EQ(log.replies.size(), c.runs_as_task ? 0u : 1u);
    app.run_tasks();
    ASSERT_EQ(log.replies.size(), 1u);
    EXPECT_EQ(log.replies[0], CommandResult(c.expected));
  }
}

TEST(CommandDispatcher, HandsBackCallsItDoesNotKnow) {
  const CommandDispatcher dispatcher(all_bodies_answering_their_name());
  for (std::string name :
       {"Status", "STATUS", "status ", "stat", "statuses", "export-logs", "open_Screens", ""}) {
    SCOPED_TRACE(name);
    FakeApp app;
    ReplyLog log;
    auto unhandled = dispatcher.dispatch(app, CommandCall{name, Json::object(), log.slot()});
    ASSERT_TRUE(unhandled.has_value());
    EXPECT_EQ(unhandled->name, name);
    EXPECT_TRUE(app.tasks.empty());
    EXPECT_TRUE(log.replies.empty());
    unhandled->reply(std::unexpected(not_found_error(name)));
    EXPECT_EQ(log.replies.size(), 1u);  // the reply slot survived the round trip
  }
}

TEST(CommandDispatcher, CommandsWithoutABodyAreUnknown) {
  const CommandDispatcher dispatcher(CommandBodies{});
  FakeApp app;
  ReplyLog log;
  EXPECT_TRUE(dispatcher.dispatch(app, CommandCall{"export_logs", {}, log.slot()}).has_value());
  EXPECT_TRUE(dispatcher.dispatch(app, CommandCall{"status", {}, log.slot()}).has_value());
}

TEST(CommandDispatcher, CursorMustBeText) {
  const CommandDispatcher dispatcher(all_bodies_answering_their_name());
  for (const Json& args : {Json::object(), Json{{"cursor", 3}}, Json{{"cursor", nullptr}},
                           Json{{"Cursor", "retro"}}, Json::array()}) {
    SCOPED_TRACE(args.dump());
    FakeApp app;
    ReplyLog log;
    EXPECT_FALSE(
        dispatcher.dispatch(app, CommandCall{"set_agent_cursor", args, log.slot()}).has_value());
    app.run_tasks();
    ASSERT_EQ(log.replies.size(), 1u);
    EXPECT_EQ(log.replies[0],
              CommandResult(std::unexpected(argument_error("set_agent_cursor", "cursor"))));
  }
}

TEST(CommandDispatcher, AFaultingBodyStillRepliesOnce) {
  auto fault = [](AppHandle&) -> CommandResult { throw std::runtime_error("boom"); };
  const CommandDispatcher dispatcher(CommandBodies{.status = fault, .export_logs = fault});
  for (std::string name : {"status", "export_logs"}) {
    FakeApp app;
    ReplyLog log;
    EXPECT_FALSE(dispatcher.dispatch(app, CommandCall{name, {}, log.slot()}).has_value());
    app.run_tasks();
    ASSERT_EQ(log.replies.size(), 1u);
    EXPECT_EQ(log.replies[0], CommandResult(std::unexpected(std::string(kCommandFaulted))));
  }
}

TEST(CommandDispatcher, AnExitTheUpdateAsksForFollowsItsReply) {
  // Everything the app and the reply see, in order.
  struct OrderingApp : FakeApp {
    std::vector<std::string>* steps = nullptr;
    std::expected<void, std::string> emit(std::string_view event, const Json&) override {
      steps->push_back("emit " + std::string(event));
      return {};
    }
    void request_exit(int status) override { steps->push_back("exit " + std::to_string(status)); }
  };
  std::vector<std::string> steps;
  const CommandDispatcher dispatcher(CommandBodies{.update = [](AppHandle& app) -> CommandResult {
    (void)app.emit("setup", Json::object());
    app.request_exit(0);
    app.request_exit(7);  // only the first request counts, as with the shells
    return Json(nullptr);
  }});
  // A shell tells that the dispatcher is done with a call by the end of its reply function:
  // the exit request must come before it, or a shell could end in between and lose it.
  struct Released {
    std::vector<std::string>* steps;
    ~Released() { steps->push_back("released"); }
  };
  OrderingApp app;
  app.steps = &steps;
  EXPECT_FALSE(
      dispatcher
          .dispatch(app, CommandCall{"update",
                                     {},
                                     [&steps, released = std::make_shared<Released>(&steps)](
                                         CommandResult) { steps.push_back("reply"); }})
          .has_value());
  app.run_tasks();
  EXPECT_THAT(steps, ElementsAre("emit setup", "reply", "exit 0", "released"));
}

TEST(CommandDispatcher, ATaskThatCannotStartRepliesWithTheError) {
  const CommandDispatcher dispatcher(all_bodies_answering_their_name());
  for (std::string name : {"status", "update", "connect", "set_agent_cursor"}) {
    SCOPED_TRACE(name);
    FakeApp app;
    app.spawn_error = "Resource temporarily unavailable (os error 11)";
    ReplyLog log;
    EXPECT_FALSE(
        dispatcher.dispatch(app, CommandCall{name, {{"cursor", "retro"}}, log.slot()}).has_value());
    ASSERT_EQ(log.replies.size(), 1u);
    EXPECT_EQ(log.replies[0], CommandResult(std::unexpected(*app.spawn_error)));
    EXPECT_FALSE(setup_guard().is_taken());
  }
}

TEST(SetupGuard, SecondTakerFailsAtOnceAndTheFirstKeepsIt) {
  SetupGuard guard;
  auto first = guard.try_take();
  ASSERT_TRUE(first.has_value());
  auto second = guard.try_take();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "Setup is already running");
  EXPECT_TRUE(guard.is_taken());  // the failed taker did not free the holder's guard
}

TEST(SetupGuard, IsFreeAgainOnEveryWayOut) {
  SetupGuard guard;
  auto body = [&guard](int outcome) -> CommandResult {
    auto held = guard.try_take();
    if (!held)
      return std::unexpected(held.error());
    if (outcome == 1)
      return std::unexpected(std::string("failed"));
    if (outcome == 2)
      throw std::runtime_error("fault");
    return Json(nullptr);
  };
  std::vector<bool> free_after;
  for (int outcome : {0, 1, 2}) {
    try {
      (void)body(outcome);
    } catch (const std::runtime_error&) {
    }
    free_after.push_back(!guard.is_taken());
  }
  // A task dropped before it finishes destroys whatever holder it owned.
  {
    auto dropped_task = [held = guard.try_take()] { (void)held; };
  }
  free_after.push_back(!guard.is_taken());
  EXPECT_THAT(free_after, ElementsAre(true, true, true, true));
}

TEST(SetupGuard, OneWinnerAmongConcurrentTakers) {
  SetupGuard guard;
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  std::vector<std::optional<SetupGuard::Holder>> holders(8);
  for (std::size_t i = 0; i < holders.size(); ++i) {
    threads.emplace_back([&, i] {
      if (auto held = guard.try_take()) {
        ++winners;
        holders[i].emplace(std::move(*held));
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(winners.load(), 1);
}

}  // namespace
}  // namespace velmora
