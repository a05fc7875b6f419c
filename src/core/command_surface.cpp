#include "src/core/command_surface.h"

#include <memory>

#include "platform/thread_name.h"
#include "src/core/faults.h"

namespace velmora {
namespace {

// Runs a body and turns a fault inside it into an error reply, so every call gets its one
// reply even when the body did not finish.
CommandResult run_guarded(const std::function<CommandResult()>& body) {
  try {
    return body();
  } catch (...) {
    report_fault(std::current_exception());
    return std::unexpected(std::string(kCommandFaulted));
  }
}

// Starts `task`, which owes `call` its reply. A task that never started still owes that one
// reply; the app goes on.
void spawn_replying(AppHandle& app, const std::shared_ptr<CommandCall>& call,
                    std::function<void()> task) {
  if (auto started = app.spawn(std::move(task)); !started)
    call->reply(std::unexpected(std::move(started.error())));
}

void run_as_task(AppHandle& app, CommandCall call, std::function<CommandResult()> body) {
  // The call is moved into the task; its reply fires once the body is done.
  auto shared_call = std::make_shared<CommandCall>(std::move(call));
  spawn_replying(app, shared_call, [shared_call, body = std::move(body)] {
    // A fault record names its thread: a task's thread is named after its command.
    platform::set_current_thread_name("command " + shared_call->name);
    shared_call->reply(run_guarded(body));
  });
}

// The application handle as a body sees it while it runs: everything goes straight through
// but an exit request, which waits until the body's reply is sent. The shell ends the program
// as soon as it is asked to, and a reply sent after that would never reach the page.
class ExitAfterReply final : public AppHandle {
 public:
  explicit ExitAfterReply(AppHandle& app) : app_(app) {}

  std::expected<void, std::string> emit(std::string_view event, const Json& payload) override {
    return app_.emit(event, payload);
  }
  void request_exit(int status) override {
    if (!requested_exit_)
      requested_exit_ = status;
  }
  std::expected<void, std::string> spawn(std::function<void()> task) override {
    return app_.spawn(std::move(task));
  }

  void pass_on_exit_request() {
    if (requested_exit_)
      app_.request_exit(*requested_exit_);
  }

 private:
  AppHandle& app_;
  std::optional<int> requested_exit_;
};

void run_as_task_exiting_after_reply(AppHandle& app, CommandCall call, AppCommand body) {
  auto shared_call = std::make_shared<CommandCall>(std::move(call));
  spawn_replying(app, shared_call, [&app, shared_call, body = std::move(body)] {
    platform::set_current_thread_name("command " + shared_call->name);
    ExitAfterReply handle(app);
    shared_call->reply(run_guarded([&handle, &body] { return body(handle); }));
    handle.pass_on_exit_request();
  });
}

}  // namespace

std::optional<CommandCall> CommandDispatcher::dispatch(AppHandle& app, CommandCall call) const {
  const std::string& name = call.name;
  if (name == "status" && bodies_.status) {
    run_as_task(app, std::move(call), [&app, body = bodies_.status] { return body(app); });
  } else if (name == "update" && bodies_.update) {
    // The one command that may end the program; its reply goes out first.
    run_as_task_exiting_after_reply(app, std::move(call), bodies_.update);
  } else if (name == "connect" && bodies_.connect) {
    run_as_task(app, std::move(call), [&app, body = bodies_.connect] { return body(app); });
  } else if (name == "set_agent_cursor" && bodies_.set_agent_cursor) {
    auto cursor = call.args.is_object() ? call.args.find("cursor") : call.args.end();
    if (!call.args.is_object() || cursor == call.args.end() || !cursor->is_string()) {
      call.reply(std::unexpected(argument_error(name, "cursor")));
      return std::nullopt;
    }
    run_as_task(app, std::move(call),
                [&app, body = bodies_.set_agent_cursor, value = cursor->get<std::string>()] {
                  return body(app, value);
                });
  } else if (name == "open_screens" && bodies_.open_screens) {
    call.reply(run_guarded([&app, &body = bodies_.open_screens] { return body(app); }));
  } else if (name == "export_logs" && bodies_.export_logs) {
    call.reply(run_guarded([&app, &body = bodies_.export_logs] { return body(app); }));
  } else {
    return call;
  }
  return std::nullopt;
}

std::string not_found_error(std::string_view command) {
  return "Command " + std::string(command) + " not found.";
}

std::string argument_error(std::string_view command, std::string_view argument) {
  return "Command " + std::string(command) + " needs the text argument " + std::string(argument) +
         ".";
}

std::expected<SetupGuard::Holder, std::string> SetupGuard::try_take() {
  bool expected_free = false;
  if (!taken_.compare_exchange_strong(expected_free, true, std::memory_order_acq_rel)) {
    return std::unexpected(std::string(kSetupAlreadyRunning));
  }
  return Holder(taken_);
}

SetupGuard& setup_guard() {
  static SetupGuard guard;
  return guard;
}

}  // namespace velmora
