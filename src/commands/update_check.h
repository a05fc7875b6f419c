// The background update check: for the life of the program it asks the installed client,
// with `update --check --json`, whether a newer release exists, and tells the page with the
// "update" event when one does. It runs on a task of its own, first after a short delay and
// then after a long one counted from the end of each check; it finds the client anew on every
// pass, never stops on a failure and never reports one to the page. A failed check leaves one
// warn record; a fault in a pass is reported as faults are, and the next pass comes all the same.
// Its sleeping holds nothing: the program ends without waiting for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "src/client/client.h"
#include "src/core/app_options.h"
#include "src/core/command_surface.h"

namespace velmora {

// What one finished check leads to.
struct NoUpdate {
  friend bool operator==(const NoUpdate&, const NoUpdate&) = default;
};
struct UpdateAvailable {
  std::string version;  // `latest` of the document, unchanged
  friend bool operator==(const UpdateAvailable&, const UpdateAvailable&) = default;
};
struct UpdateCheckFailed {
  std::int32_t status = 0;  // the exit code; 0 when only the document was at fault
  std::string message;      // the last line of the error output, or why a document too large failed
  friend bool operator==(const UpdateCheckFailed&, const UpdateCheckFailed&) = default;
};
using UpdateCheckOutcome = std::variant<NoUpdate, UpdateAvailable, UpdateCheckFailed>;

// The decision on a finished `update --check --json` run: a check that succeeded (exit code 0
// and a document whose `update` is a boolean) offers `latest` when `update` is true and
// `latest` is a text, else nothing; any other run failed.
UpdateCheckOutcome decide_update_check(const RunOutput& output);

// One pass: finds the client, runs the check, and sends the event or writes the record the
// outcome calls for. A client that is missing or cannot be run leads to nothing.
void check_for_update_once(AppHandle& app,
                           const std::optional<std::filesystem::path>& local_app_data);

// Waits `delay`; false ends the checks (only tests stop them).
using UpdateCheckPause = std::function<bool(std::chrono::milliseconds delay)>;

// Waits `first_delay`, then checks; waits `interval` after each check, for as long as `pause`
// agrees. `check` is one pass; an exception escaping it is reported as a fault and the waiting
// goes on.
void run_update_checks(std::chrono::milliseconds first_delay, std::chrono::milliseconds interval,
                       const UpdateCheckPause& pause, const std::function<void()>& check);

// Starts the checks as a task on `app`'s runtime and returns at once. `app` must outlive the
// process's use of it, as every shell's handle does.
void start_update_check(AppHandle& app, const AppOptions& options);

}  // namespace velmora
