// A shell without a window: the page's command surface over JSON lines on standard input and
// output. Requests are dispatched as they arrive; replies and events are written whole, one per
// line, from whichever thread produces them, every byte of them under one lock. At the end of input
// the shell waits until the dispatcher has finished with every call (its reply sent, and an exit
// request that follows a reply passed on) and ends with status 0; an exit request ends it at
// once with its status. (A termination request ends the program with `write_exit_line` as its
// last words; `main` sets that up.) A request line longer than `kMaxRequestLineBytes` is
// answered with an error, and the rest of it read and dropped.
#pragma once

#include <condition_variable>
#include <deque>
#include <istream>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "src/app/startup.h"

namespace velmora::headless {

inline constexpr std::size_t kMaxRequestLineBytes = std::size_t{1} << 20;
inline constexpr const char* kRequestLineTooLong = "The request line is longer than 1 MiB.";

class HeadlessShell final : public Shell, public AppHandle {
 public:
  // Unties `input` from any output stream: a tied stream is flushed on every read, from the
  // reading thread and outside the output lock, which tears, doubles and drops reply lines.
  HeadlessShell(std::istream& input, std::ostream& output);

  std::expected<int, std::string> run(const AppSettings& settings,
                                      const CommandDispatcher& dispatcher,
                                      const SetupHook& setup_hook) override;

  std::expected<void, std::string> emit(std::string_view event, const Json& payload) override;
  void request_exit(int status) override;
  std::expected<void, std::string> spawn(std::function<void()> task) override;

  // Writes the exit line, once: the first status given wins, and is the one returned. Safe
  // from any thread.
  int write_exit_line(int status);

 private:
  void write_line(const std::string& line);
  void handle_line(const std::string& line, const CommandDispatcher& dispatcher);
  void start_reading_input();

  // Counts one dispatched call as running for as long as it lives; the call's reply function
  // holds it, so it goes when the dispatcher has let go of the call.
  class RunningCall {
   public:
    explicit RunningCall(HeadlessShell& shell);
    ~RunningCall();
    RunningCall(const RunningCall&) = delete;
    RunningCall& operator=(const RunningCall&) = delete;

   private:
    HeadlessShell& shell_;
  };

  std::istream& input_;
  std::ostream& output_;
  std::mutex output_mutex_;
  std::optional<int> exit_written_;  // guarded by output_mutex_

  // Shared with the input reader and the reply callbacks; guarded by state_mutex_.
  std::mutex state_mutex_;
  std::condition_variable state_changed_;
  std::deque<std::optional<std::string>> pending_lines_;  // none: a line that was too long
  bool input_ended_ = false;
  int calls_running_ = 0;  // dispatched calls the dispatcher still holds
  std::optional<int> exit_status_;
};

}  // namespace velmora::headless
