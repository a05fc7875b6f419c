// Relays the install step's progress lines to the page while the step runs. It takes the
// step's standard output as it arrives, splits it into lines (a line ends at a line feed, a
// carriage return before it is dropped, a UTF-8 byte-order mark that starts the output is not
// part of the first line, a line longer than a progress line can be is passed over to its end),
// keeps the progress lines (`progress_payload`) and sends them, paced by `ProgressPacer`, from a
// thread of its own, so that reading the output never waits for the page. `finish` sends what still
// waits, in order and at the same pace, before it returns.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "src/commands/install_progress.h"

namespace velmora {

class InstallProgressRelay {
 public:
  using Send = std::function<void(const nlohmann::json& payload)>;

  // When no thread can be started, progress is not relayed; the install step is not affected.
  explicit InstallProgressRelay(Send send,
                                ProgressPacer::Clock::duration interval = kProgressEventInterval);
  InstallProgressRelay(const InstallProgressRelay&) = delete;
  InstallProgressRelay& operator=(const InstallProgressRelay&) = delete;
  ~InstallProgressRelay();

  // The next bytes of the step's standard output.
  void feed(std::string_view bytes);

  // The output has ended: a last line without a line feed counts. Returns once everything
  // that waited has been sent. Called again, it does nothing.
  void finish();

 private:
  void end_line();
  void send_at_pace();

  Send send_;
  std::string line_;
  bool line_too_long_ = false;
  bool first_line_ = true;

  std::mutex mutex_;
  std::condition_variable wake_;
  ProgressPacer pacer_;
  bool finishing_ = false;
  std::thread sender_;
};

}  // namespace velmora
