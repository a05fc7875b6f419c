#include "src/app/startup.h"

#include <cstdio>
#include <optional>

#include "platform/thread.h"
#include "platform/thread_name.h"
#include "src/app/command_bodies.h"
#include "src/client/install_layout.h"
#include "src/commands/update_check.h"
#include "src/core/app_exit.h"
#include "src/core/faults.h"
#include "src/core/log_setup.h"
#include "src/core/settings.h"

namespace velmora {
namespace {

// A fault report, then the exit status that says so.
[[noreturn]] void fail_with_fault(const std::string& message) {
  report_fault(message);
  end_process(kFaultExitStatus);
}

// Builds the settings on a thread with a large stack, as the window's own set-up may recurse
// deeply. Any fault there is reported on that thread and ends the program.
AppSettings build_settings_on_large_stack() {
  std::optional<AppSettings> settings;
  auto started = platform::run_on_thread_with_stack(kSettingsThreadStack, [&settings] {
    platform::set_current_thread_name("settings");
    try {
      settings = build_app_settings();
    } catch (...) {
      report_fault(std::current_exception());
    }
  });
  if (!started)
    fail_with_fault("unable to create thread with 8MiB stack: " + started.error());
  if (!settings) {
    std::fputs("velmora: building the application settings failed\n", stderr);
    end_process(kFaultExitStatus);
  }
  return std::move(*settings);
}

}  // namespace

AppSettings build_app_settings() {
  WindowSettings window;
  window.label = "main";
  window.title = std::string(kProductName);
  window.entry_path = "/index.html";
  window.width = kWindowWidth;
  window.height = kWindowHeight;
  window.min_width = kWindowMinWidth;
  window.min_height = kWindowMinHeight;
  window.resizable = false;
  return AppSettings{std::string(kApplicationId), std::move(window)};
}

int run_application(Shell& shell, const AppOptions& options) {
  // Read first, while this is the only thread: the environment is not safe to change later.
  const bool started_by_hand_off = take_hand_off_marker();
  platform::set_current_thread_name("main");
  install_fault_exit();

  // The log starts first so that everything after it, the hand-off included, is logged.
  client_log::init(make_log_config());

  // A newer setup app installed by an update takes over before any window is shown, unless
  // this app is itself the one a hand-off started.
  if (!started_by_hand_off && hand_off_to_newer_setup_app(local_app_data_for(options)))
    return 0;

  const CommandDispatcher dispatcher(make_command_bodies(options));
  const AppSettings settings = build_settings_on_large_stack();

  // The setup hook starts the background update check and nothing else; it never fails and
  // registers nothing with the shell.
  const SetupHook on_application_started = [&options](AppHandle& app) {
    start_update_check(app, options);
  };
  auto ended = shell.run(settings, dispatcher, on_application_started);
  if (!ended)
    fail_with_fault("run Velmora: " + ended.error());
  return *ended;
}

}  // namespace velmora
