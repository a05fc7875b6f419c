// Child processes that this program starts and owns. A child runs in the background with its
// standard input on the null device and both outputs piped back to us; it inherits the working
// directory and the environment, and on Windows it gets no console window.
//
// Lifetime. A `Child` ends what it started when dropped: the child itself if it still runs, and
// whatever the child started (its process group on POSIX, its Job Object on Windows), whether or
// not the child has exited by then. `kill_all_children` does the same for every child still
// owned when the program ends its orderly way. A child must not outlive the thread that started
// it: on Linux the system ends it when that thread ends.
//
// What survives. On Windows nothing a child started survives us, however it was started: the
// Job Object holds it, and the system closes the Job Object's last handle, ours, when we end,
// killed outright (TerminateProcess) too. On Linux, once `adopt_orphans` has run, a process that
// a child started and that left the child's process group (a helper in a session of its own,
// which a drop of the child does not reach) lives on after the drop, becomes ours when its
// parent ends, and is killed by the orderly end, which kills every process below us whatever
// its session. What survives on Linux: a process started on the child's behalf by another
// program (a service manager, a bus activation), which was never below us; the desktop
// opener's session (the user's browser) and a newer setup app, started to outlive us; and,
// when this program is killed outright (SIGKILL), whatever the child started: the child itself
// ends with us, but nothing of ours runs any more to end the rest.
//
// Output pipes. Once a child has exited, its pipes are read only for `kStreamEndGrace` more:
// what it wrote is read at once, and a process it left behind holding a pipe open cannot hold
// the reader beyond that.
#pragma once

#include <chrono>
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

// How long a child's output pipes are still read after the child has exited. Short, as only a
// process the child left behind can keep a pipe open that long, and fixed, so that such a
// process never holds a command.
inline constexpr std::chrono::milliseconds kStreamEndGrace{1000};

// What a run keeps of each output: the first part of standard output (the documents a client
// prints are far smaller) and the last part of the error output (where the reason of a failure
// is). The rest is read and dropped, so that a child is never stalled, nor stopped, for writing
// much, and this program's memory stays bounded.
inline constexpr std::size_t kMaxCollectedOutput = std::size_t{64} << 20;
inline constexpr std::size_t kMaxKeptErrorOutput = std::size_t{64} << 10;

struct OutputBounds {
  std::size_t standard_output = kMaxCollectedOutput;
  std::size_t error_output = kMaxKeptErrorOutput;
};

// A child that ran to its end.
struct RunOutput {
  // 0 means success. On POSIX a child ended by a signal gives 128 plus the signal's number.
  std::int32_t exit_code = 0;
  std::string stdout_bytes;  // what the child wrote to standard output, unaltered, from the start
  std::string stderr_bytes;  // what the child wrote to its error output, unaltered, to the end
  // Whether the child wrote more than was kept: `stdout_bytes` then holds the first part only,
  // and `stderr_bytes` the last part only, starting at a UTF-8 character boundary.
  bool stdout_cut = false;
  bool stderr_cut = false;
};

// What a pipe's reader knows of the child that writes into it: whether, and since when, it has
// exited. Shared by the child's pipes, which each may outlive the `Child`.
struct ChildExit;

// The reading end of a child's output pipe; closes it when dropped.
class PipeReader {
 public:
  // `native_handle` is the descriptor (POSIX) or handle (Windows) this reader now owns. With
  // `writer`, reading ends `kStreamEndGrace` after that child has exited; on Windows the handle
  // must then be one opened for overlapped reading, as `spawn_child` makes them.
  explicit PipeReader(std::intptr_t native_handle,
                      std::shared_ptr<ChildExit> writer = nullptr) noexcept
      : handle_(native_handle), writer_(std::move(writer)) {}
  PipeReader(PipeReader&& other) noexcept;
  PipeReader& operator=(PipeReader&& other) noexcept;
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader();

  // Blocks until some bytes arrive, and gives how many were put into `buffer`; 0 once the
  // child and everything it started have closed their end, or once the writing child has been
  // gone for `kStreamEndGrace` (and from then on). Fails with the OS error text.
  std::expected<std::size_t, std::string> read(std::span<char> buffer);

  std::intptr_t native_handle() const noexcept { return handle_; }

 private:
  std::intptr_t handle_;
  std::shared_ptr<ChildExit> writer_;
  bool cut_off_ = false;
};

class Child {
 public:
  struct State;  // the platform's process record

  explicit Child(std::unique_ptr<State> state) noexcept;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills what the child started, and the child if it still runs; then reaps it.
  ~Child();

  // The output pipes, each given out once; none after that.
  std::optional<PipeReader> take_stdout();
  std::optional<PipeReader> take_stderr();

  // Waits, without a time limit, for the child to exit and gives its exit code (see
  // `RunOutput::exit_code`). What the child started is still ended when the child is dropped.
  std::expected<std::int32_t, std::string> wait();

  // Kills the child and what it started, without waiting; it is still waited for or reaped
  // by its owner. Another thread may call this while the owner reads the pipes or waits.
  void kill() noexcept;

  // What the pipes of this child share; for a reader of a pipe that is not the child's own.
  std::shared_ptr<ChildExit> exit_watch() const noexcept;

  // The system's process id.
  std::int64_t id() const noexcept;

 private:
  std::unique_ptr<State> state_;
};

// Starts `command` as described at the top. Fails with the OS error text, among them a
// program that does not exist or cannot be run.
std::expected<Child, std::string> spawn_child(const ProcessCommand& command);

// Starts `command`, drains both outputs while the child runs so that it never stalls on a
// full pipe, and waits for it to exit. No time limit: it lasts as long as the child runs (and
// its pipes stay open, up to `kStreamEndGrace` after it exits). Of each output it keeps what
// `bounds` says and drops the rest; the child is never stopped for it. When it returns, what
// the child started has been ended.
std::expected<RunOutput, std::string> run_to_end(const ProcessCommand& command,
                                                 OutputBounds bounds = {});

// Receives a child's standard output piece by piece, in order, as it arrives.
using OutputSink = std::function<void(std::string_view bytes)>;

// As above, but standard output is handed to `on_stdout` while the child runs instead of being
// kept (`RunOutput::stdout_bytes` stays empty, and no bound applies to it); the error output and
// the exit are handled as above. `on_stdout` runs on the calling thread.
std::expected<RunOutput, std::string> run_to_end(const ProcessCommand& command,
                                                 const OutputSink& on_stdout,
                                                 OutputBounds bounds = {});

// The error of a document that a child wrote beyond the `limit` kept of its standard output.
inline std::string output_limit_error(std::size_t limit) {
  const std::string amount =
      limit % (std::size_t{1} << 20) == 0   ? std::to_string(limit >> 20) + " MiB"
      : limit % (std::size_t{1} << 10) == 0 ? std::to_string(limit >> 10) + " KiB"
                                            : std::to_string(limit) + " bytes";
  return "The program wrote more than " + amount + " to its standard output.";
}

// Kills every child that a `Child` still owns, and what those children started. For the
// program's last moments: safe from any thread, returns at once, never fails.
void kill_all_children() noexcept;

// Makes this program the reaper of what its children leave behind (Linux: a child subreaper),
// so that `kill_all_children` can end it, and reaps such a process when it ends. Called once,
// first thing in `main`. Nothing to do on Windows, where each child's Job Object holds its
// tree. Fails with the OS error text.
std::expected<void, std::string> adopt_orphans();

// Starts `program` with no arguments as an independent process that shares this process's
// working directory, environment (with `added` set on top of it) and standard streams, and is
// neither waited for nor killed when this program ends. Fails with the OS error text when it
// cannot be started.
std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                const std::vector<EnvironmentVariable>& added = {});

}  // namespace platform
