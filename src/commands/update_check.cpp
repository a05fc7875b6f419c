#include "src/commands/update_check.h"

#include <thread>
#include <type_traits>

#include "client_log/logger.h"
#include "platform/thread_name.h"
#include "src/core/faults.h"

namespace velmora {

UpdateCheckOutcome decide_update_check(const RunOutput& output) {
  const auto failed = [&output] {
    return UpdateCheckFailed{output.exit_code, last_line(output.stderr_bytes)};
  };
  if (output.exit_code != 0)
    return failed();
  const auto document = read_document(output);
  if (!document && output.stdout_cut)
    return UpdateCheckFailed{output.exit_code, document.error()};
  if (!document || !document->is_object())
    return failed();
  const auto update = document->find("update");
  if (update == document->end() || !update->is_boolean())
    return failed();
  if (!update->get<bool>())
    return NoUpdate{};
  const auto latest = document->find("latest");
  if (latest == document->end() || !latest->is_string())
    return NoUpdate{};
  return UpdateAvailable{latest->get<std::string>()};
}

void check_for_update_once(AppHandle& app,
                           const std::optional<std::filesystem::path>& local_app_data) {
  const auto client = find_client(local_app_data);
  if (!client)
    return;
  auto command = client_command(*client);
  command.arguments = {"update", "--check", "--json"};
  const auto output = run_client(command);
  if (!output)
    return;  // the next pass tries again; nothing to tell anyone

  std::visit(
      [&app](const auto& outcome) {
        using Outcome = std::decay_t<decltype(outcome)>;
        if constexpr (std::is_same_v<Outcome, UpdateAvailable>) {
          // A page that cannot be reached now hears of the update at the next pass.
          (void)app.emit("update", Json{{"version", outcome.version}});
        } else if constexpr (std::is_same_v<Outcome, UpdateCheckFailed>) {
          client_log::warn("update", "Update check failed.",
                           failure_fields(outcome.status, "UpdateCheckError", outcome.message));
        }
      },
      decide_update_check(*output));
}

void run_update_checks(std::chrono::milliseconds first_delay, std::chrono::milliseconds interval,
                       const UpdateCheckPause& pause, const std::function<void()>& check) {
  for (auto delay = first_delay; pause(delay); delay = interval) {
    try {
      check();
    } catch (...) {
      // A fault in one pass is recorded like any other, and the checks go on: ending the task
      // would leave the app without update offers until it restarts.
      report_fault(std::current_exception());
    }
  }
}

void start_update_check(AppHandle& app, const AppOptions& options) {
  app.spawn([&app, options] {
    // A fault record names its thread.
    platform::set_current_thread_name("update-check");
    // A plain sleep: the program ends by ending the process, which takes this thread along
    // in the middle of its sleep, so nothing ever has to wake it.
    const auto sleep = [](std::chrono::milliseconds delay) {
      std::this_thread::sleep_for(delay);
      return true;
    };
    run_update_checks(options.update_first_delay, options.update_interval, sleep, [&app, &options] {
      check_for_update_once(app, local_app_data_for(options));
    });
  });
}

}  // namespace velmora
