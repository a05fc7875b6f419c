// What the product itself never changes but tests, tools and benchmarks must: the programs
// that stand in for the desktop's own and the update check's timing. The shipped window uses
// the defaults; only the headless driver sets these.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace velmora {

struct AppOptions {
  // Runs the install script in place of Windows PowerShell.
  std::optional<std::string> interpreter;
  // Opens a URL or folder (one argument) in place of the desktop's opener.
  std::optional<std::string> opener;
  // The update check: first run after start, then every interval.
  std::chrono::seconds update_first_delay{15};
  std::chrono::seconds update_interval{4 * 60 * 60};
};

}  // namespace velmora
