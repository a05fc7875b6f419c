// What the product itself never changes but tests, tools and benchmarks must: the programs
// that stand in for the desktop's own, where installations are looked for, and the update
// check's timing. The shipped window uses the defaults; only the headless driver and the
// window's automation build set these.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/known_folders.h"

namespace velmora {

struct AppOptions {
  // Runs the install script in place of Windows PowerShell.
  std::optional<std::filesystem::path> interpreter;
  // Opens a URL or folder (one argument) in place of the desktop's opener.
  std::optional<std::filesystem::path> opener;
  // The folder that holds the installation, in place of the system's Local AppData. Tests
  // need it where the system's folder cannot be redirected (a known folder on Windows).
  std::optional<std::filesystem::path> local_app_data;
  // Where log exports go, in place of the user's Downloads folder (a known folder on Windows,
  // which no test can redirect).
  std::optional<std::filesystem::path> downloads;
  // The update check: first run after start, then every interval counted from the end of a
  // check. Milliseconds, so that tests can run several checks in a second.
  std::chrono::milliseconds update_first_delay = std::chrono::seconds(15);
  std::chrono::milliseconds update_interval = std::chrono::hours(4);
};

// Where the installation is looked for: the folder the options name, else the system's own,
// read afresh on every call.
inline std::optional<std::filesystem::path> local_app_data_for(const AppOptions& options) {
  return options.local_app_data ? options.local_app_data : platform::local_app_data_dir();
}

}  // namespace velmora
