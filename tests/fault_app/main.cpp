// velmora-fault-app MODE ENDPOINT: starts the log as the app does (into default_log_dir, with
// crash reports going to ENDPOINT), then faults:
//   command  the body of a "status" command task throws; prints the command's reply as one
//            JSON line, logs "Still running." and exits 0
//   main     an exception escapes the main flow; the process ends with the fault status
// VELMORA_FAULT_APP_VERSION, when set, is the build version the log is started with.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "client_log/logger.h"
#include "platform/environment.h"
#include "platform/program_arguments.h"
#include "platform/thread_name.h"
#include "src/core/command_surface.h"
#include "src/core/faults.h"
#include "src/core/task_runner.h"

// Outside any unnamed namespace and never inlined, so that their names show in the stack
// traces of the faults they cause.
[[noreturn, gnu::noinline]] void fail_inside_command_body() {
  throw std::runtime_error("status body exploded");
}

[[noreturn, gnu::noinline]] void fail_on_main_flow() {
  throw std::runtime_error("main flow exploded");
}

namespace {

class TaskHost : public velmora::AppHandle {
 public:
  std::expected<void, std::string> emit(std::string_view, const velmora::Json&) override {
    return {};
  }
  void request_exit(int) override {}
  std::expected<void, std::string> spawn(std::function<void()> task) override {
    return velmora::run_detached_task(std::move(task));
  }
};

int fault_in_command() {
  TaskHost host;
  velmora::CommandBodies bodies;
  bodies.status = [](velmora::AppHandle&) -> velmora::CommandResult { fail_inside_command_body(); };
  const velmora::CommandDispatcher dispatcher(std::move(bodies));

  std::mutex lock;
  std::condition_variable replied;
  std::optional<velmora::CommandResult> reply;
  (void)dispatcher.dispatch(host,
                            {"status", velmora::Json::object(), [&](velmora::CommandResult r) {
                               std::lock_guard held(lock);
                               reply = std::move(r);
                               replied.notify_all();
                             }});
  std::unique_lock held(lock);
  if (!replied.wait_for(held, std::chrono::seconds(30), [&] { return reply.has_value(); }))
    return 3;
  std::cout << (*reply ? velmora::Json{{"ok", **reply}} : velmora::Json{{"error", reply->error()}})
            << std::endl;
  client_log::info("app", "Still running.");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = platform::program_arguments(argc, argv);
  if (arguments.size() != 3)
    return 2;
  const std::string_view mode = arguments[1];
  platform::set_current_thread_name("main");
  velmora::install_fault_exit();

  client_log::LogConfig config;
  config.log_dir = client_log::default_log_dir("velmora");
  config.product = "velmora";
  // Tests name another version through the environment (the zero version reports nothing).
  config.version =
      platform::environment_variable("VELMORA_FAULT_APP_VERSION").value_or("0.4.10+9d0780e8");
  config.source_name = "main";
  config.own_file = "gui.jsonl";
  config.files = {"gui.jsonl"};
  config.report_endpoint = arguments[2];
  client_log::init(std::move(config));

  if (mode == "command")
    return fault_in_command();
  if (mode == "main") {
    // Escaping a noexcept function is what an exception nothing catches amounts to.
    []() noexcept { fail_on_main_flow(); }();
  }
  return 2;
}
