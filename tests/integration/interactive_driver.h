// Runs build/velmora-headless as a whole process that a test talks to while it runs: request
// lines go in one at a time, and the test waits for the replies and events it needs before
// sending the next. The driver's output goes to a file the test (and the programs it starts,
// through the file's path) can read at any moment. Every wait has a deadline.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/integration/headless_driver.h"
#include "tests/integration/started_program.h"

namespace velmora::testing {

class InteractiveDriver {
 public:
  // Starts the driver with `options`, its output going to `output` (a file of its own when
  // empty). On Windows the data folder is named as run_headless does.
  explicit InteractiveDriver(const std::vector<std::string>& options = {},
                             const std::filesystem::path& output = {});
  // Ends the input and waits for the driver, if `finish` has not.
  ~InteractiveDriver();
  InteractiveDriver(const InteractiveDriver&) = delete;
  InteractiveDriver& operator=(const InteractiveDriver&) = delete;

  void send(const std::string& request_line);

  // The reply to request `id` once it has been written; none when `limit` passes first.
  std::optional<nlohmann::json> wait_for_reply(
      const nlohmann::json& id, std::chrono::seconds limit = std::chrono::seconds(60));

  // Every whole line written so far, parsed.
  std::vector<nlohmann::json> lines() const;

  // Ends the input and waits for the driver to end; its exit status, -1 when it did not start,
  // a signal ended it, or it still ran at its deadline and was killed.
  int finish();

  const std::filesystem::path& output_file() const { return output_; }

  // The driver's process id; 0 when it did not start.
  long process_id() const;

 private:
  TemporaryFolder scratch_;
  std::filesystem::path output_;
  std::optional<StartedProgram> driver_;
  int exit_status_ = -1;
};

// Polls `condition` every 10 ms until it holds; false when `limit` passes first.
template <typename Condition>
bool eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Whether process `id` has ended (a zombie waiting for its reaper counts as ended).
bool process_has_ended(long id);

}  // namespace velmora::testing
