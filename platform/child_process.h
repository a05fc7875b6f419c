// Child processes that this program starts and owns. A child runs in the background with its
// standard input on the null device and both outputs piped back to us; it inherits the working
// directory and the environment, and on Windows it gets no console window. A `Child` kills and
// reaps its process when dropped, and every child still running is killed when the program
// ends through `kill_all_children`, so no child outlives the operation or the program that
// owns it. A child must not outlive the thread that started it: on Linux the system ends it
// when that thread ends, so that even a program killed outright leaves no child behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One variable of a started program's environment.
struct EnvironmentVariable {
  std::string name;
  std::string value;
};

// A program by its absolute path and its arguments, one argument per item, in order. The
// program inherits this process's environment with `environment` set on top of it (a variable
// of the same name is replaced).
struct ProcessCommand {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::vector<EnvironmentVariable> environment = {};
};

// A child that ran to its end.
struct RunOutput {
  // 0 means success. On POSIX a child ended by a signal gives 128 plus the signal's number.
  std::int32_t exit_code = 0;
  std::string stdout_bytes;  // all the child wrote to standard output, unaltered
  std::string stderr_bytes;  // all the child wrote to its error output, unaltered
};

// The reading end of a child's output pipe; closes it when dropped.
class PipeReader {
 public:
  // `native_handle` is the descriptor (POSIX) or handle (Windows) this reader now owns.
  explicit PipeReader(std::intptr_t native_handle) noexcept : handle_(native_handle) {}
  PipeReader(PipeReader&& other) noexcept;
  PipeReader& operator=(PipeReader&& other) noexcept;
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader();

  // Blocks until some bytes arrive, and gives how many were put into `buffer`; 0 once the
  // child and everything it started have closed their end. Fails with the OS error text.
  std::expected<std::size_t, std::string> read(std::span<char> buffer);

  std::intptr_t native_handle() const noexcept { return handle_; }

 private:
  std::intptr_t handle_;
};

class Child {
 public:
  struct State;  // the platform's process record

  explicit Child(std::unique_ptr<State> state) noexcept;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills the child, and what it started, if it has not been waited for; then reaps it.
  ~Child();

  // The output pipes, each given out once; none after that.
  std::optional<PipeReader> take_stdout();
  std::optional<PipeReader> take_stderr();

  // Waits, without a time limit, for the child to exit and gives its exit code (see
  // `RunOutput::exit_code`). A child that was waited for is no longer killed when dropped.
  std::expected<std::int32_t, std::string> wait();

  // Kills the child and what it started, without waiting; it is still waited for or reaped
  // by its owner. Another thread may call this while the owner reads the pipes or waits.
  void kill() noexcept;

  // The system's process id.
  std::int64_t id() const noexcept;

 private:
  std::unique_ptr<State> state_;
};

// Starts `command` as described at the top. Fails with the OS error text, among them a
// program that does not exist or cannot be run.
std::expected<Child, std::string> spawn_child(const ProcessCommand& command);

// Far above anything a client prints, and low enough that a child writing without end cannot
// exhaust this program's memory.
inline constexpr std::size_t kMaxCollectedOutput = std::size_t{64} << 20;

// Starts `command`, drains both outputs while the child runs so that it never stalls on a
// full pipe, and waits for it to exit. No time limit: it lasts as long as the child runs. A
// child that writes more than `max_stream_bytes` to either output is killed, with what it
// started, and the result is `output_limit_error` for that stream.
std::expected<RunOutput, std::string> run_to_end(
    const ProcessCommand& command, std::size_t max_stream_bytes = kMaxCollectedOutput);

// Receives a child's standard output piece by piece, in order, as it arrives.
using OutputSink = std::function<void(std::string_view bytes)>;

// As above, but standard output is handed to `on_stdout` while the child runs instead of being
// kept (`RunOutput::stdout_bytes` stays empty, and no limit applies to it); the error output
// and the exit are handled as above. `on_stdout` runs on the calling thread.
std::expected<RunOutput, std::string> run_to_end(
    const ProcessCommand& command, const OutputSink& on_stdout,
    std::size_t max_stream_bytes = kMaxCollectedOutput);

// The error of a run whose child wrote more than `limit` bytes to one output.
inline std::string output_limit_error(bool standard_output, std::size_t limit) {
  const std::string amount = limit % (std::size_t{1} << 20) == 0
                                 ? std::to_string(limit >> 20) + " MiB"
                                 : std::to_string(limit) + " bytes";
  return "The program wrote more than " + amount + " to its " +
         (standard_output ? "standard output" : "error output") + " and was stopped.";
}

// Kills every child that a `Child` still owns, and what those children started. For the
// program's last moments: safe from any thread, returns at once, never fails.
void kill_all_children() noexcept;

// Starts `program` with no arguments as an independent process that shares this process's
// working directory, environment (with `added` set on top of it) and standard streams, and is
// neither waited for nor killed when this program ends. Fails with the OS error text when it
// cannot be started.
std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                const std::vector<EnvironmentVariable>& added = {});

}  // namespace platform
