// A shell without a window: the page's command surface over JSON lines on standard input and
// output. Requests are dispatched as they arrive; replies and events are written whole, one per
// line, from whichever thread produces them, every byte of them under one lock. At the end of input
// the shell waits until the dispatcher has finished with every call (its reply sent, and an exit
// request that follows a reply passed on) and ends with status 0; an exit request ends it at
// once with its status. (A termination request ends the program with `write_exit_line` as its
// last words; `main` sets that up.) A request line longer than `kMaxRequestLineBytes`, not
// counting its line end (LF or CR LF), is answered with an error, and the rest of it read and
// dropped. While `kMaxWaitingRequestLines` lines wait for the main flow (a request may hold
// it, waiting on an opener), no more input is read: the writer feels the pressure in its pipe,
// and memory stays bounded whatever it sends.
#pragma once

#include <chrono>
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
inline constexpr std::size_t kMaxWaitingRequestLines = 4;

// How long the exit line waits for the output lock. A thread blocked writing to an output that
// nobody reads holds that lock for good; the program then ends without its exit line rather
// than not at all.
inline constexpr std::chrono::milliseconds kExitLineLockWait{500};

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
  // from any thread. The line is written only if the output lock comes within
  // `kExitLineLockWait`, so it never tears a reply that is still being written; the status is
  // returned either way, and nothing else is written after it.
  int write_exit_line(int status);

 private:
  void write_line(const std::string& line);
  bool exit_line_due();
  void handle_line(const std::string& line, const CommandDispatcher& dispatcher);
  std::expected<void, std::string> start_reading_input();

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
  std::timed_mutex output_mutex_;
  // The exit status once the exit line is due; from then on no other line is written. Never
  // held while writing, so a status is had at once even when the output is stuck.
  std::mutex exit_mutex_;
  std::optional<int> exit_line_status_;  // guarded by exit_mutex_

  // Shared with the input reader and the reply callbacks; guarded by state_mutex_.
  std::mutex state_mutex_;
  std::condition_variable state_changed_;
  std::deque<std::optional<std::string>> pending_lines_;  // none: a line that was too long
  bool input_ended_ = false;
  int calls_running_ = 0;  // dispatched calls the dispatcher still holds
  std::optional<int> exit_status_;
};

}  // namespace velmora::headless
