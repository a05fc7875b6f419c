#include "src/shell/headless/headless_shell.h"

#include <memory>
#include <optional>
#include <string>

#include "platform/thread.h"
#include "src/core/task_runner.h"
#include "src/shell/headless/protocol.h"

namespace velmora::headless {
namespace {

// The next line of `input` without its line end (LF, or CR LF), false at the end of input. A
// line longer than `kMaxRequestLineBytes` is read to its end but only a little past the bound
// is kept, so that its length says it was too long and memory stays bounded. The CR of a CR LF
// end is kept until the line has ended, so that it never counts towards the bound.
bool read_bounded_line(std::istream& input, std::string& line) {
  line.clear();
  std::streambuf& buffer = *input.rdbuf();
  bool any = false;
  while (true) {
    const auto next = buffer.sbumpc();
    if (next == std::char_traits<char>::eof())
      break;
    any = true;
    if (next == '\n')
      break;
    // Room for a line at the bound, its CR, and one byte more to tell a longer line.
    if (line.size() <= kMaxRequestLineBytes + 1)
      line.push_back(std::char_traits<char>::to_char_type(next));
  }
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  return any;
}

}  // namespace

HeadlessShell::HeadlessShell(std::istream& input, std::ostream& output)
    : input_(input), output_(output) {
  input_.tie(nullptr);
}

std::expected<int, std::string> HeadlessShell::run(const AppSettings& /*settings*/,
                                                   const CommandDispatcher& dispatcher,
                                                   const SetupHook& setup_hook) {
  setup_hook(*this);
  if (auto reading = start_reading_input(); !reading)
    return std::unexpected("cannot read the input: " + reading.error());

  std::unique_lock lock(state_mutex_);
  for (;;) {
    state_changed_.wait(lock, [this] {
      return exit_status_ || !pending_lines_.empty() || (input_ended_ && calls_running_ == 0);
    });
    if (exit_status_) {
      const int status = *exit_status_;
      lock.unlock();
      return write_exit_line(status);
    }
    if (pending_lines_.empty())
      return 0;  // input ended and nothing is owed
    std::optional<std::string> line = std::move(pending_lines_.front());
    pending_lines_.pop_front();
    state_changed_.notify_all();  // the input reader may be waiting for room
    lock.unlock();
    if (line)
      handle_line(*line, dispatcher);
    else
      write_line(reply_line(nullptr, std::unexpected(std::string(kRequestLineTooLong))));
    lock.lock();
  }
}

std::expected<void, std::string> HeadlessShell::start_reading_input() {
  // Reading blocks, so it has a thread of its own; the main thread stays free to notice an
  // exit request while input is still open.
  return platform::start_detached_thread([this] {
    std::string line;
    while (read_bounded_line(input_, line)) {
      const bool too_long = line.size() > kMaxRequestLineBytes;
      if (!too_long && line.find_first_not_of(" \t") == std::string::npos)
        continue;
      std::unique_lock lock(state_mutex_);
      // Reading on would only pile lines up in memory; left in the pipe, they hold the writer.
      state_changed_.wait(lock, [this] { return pending_lines_.size() < kMaxWaitingRequestLines; });
      if (too_long)
        pending_lines_.emplace_back(std::nullopt);
      else
        pending_lines_.emplace_back(std::move(line));
      state_changed_.notify_all();
    }
    std::lock_guard lock(state_mutex_);
    input_ended_ = true;
    state_changed_.notify_all();
  });
}

HeadlessShell::RunningCall::RunningCall(HeadlessShell& shell) : shell_(shell) {
  std::lock_guard lock(shell_.state_mutex_);
  ++shell_.calls_running_;
}

HeadlessShell::RunningCall::~RunningCall() {
  std::lock_guard lock(shell_.state_mutex_);
  --shell_.calls_running_;
  shell_.state_changed_.notify_all();
}

void HeadlessShell::handle_line(const std::string& line, const CommandDispatcher& dispatcher) {
  auto request = parse_request(line);
  if (!request) {
    write_line(reply_line(nullptr, std::unexpected(request.error())));
    return;
  }
  // The call counts as running until the dispatcher lets go of it, not merely until its reply:
  // after the reply of an update that started a newer setup app comes the exit request, and
  // ending at the end of input in between would lose that request and its exit line.
  CommandCall call{request->command, std::move(request->args),
                   [this, id = request->id, running = std::make_shared<RunningCall>(*this)](
                       CommandResult result) { write_line(reply_line(id, result)); }};
  if (auto unhandled = dispatcher.dispatch(*this, std::move(call))) {
    unhandled->reply(std::unexpected(not_found_error(unhandled->name)));
  }
}

std::expected<void, std::string> HeadlessShell::emit(std::string_view event, const Json& payload) {
  write_line(event_line(event, payload));
  return {};
}

void HeadlessShell::request_exit(int status) {
  std::lock_guard lock(state_mutex_);
  if (!exit_status_)
    exit_status_ = status;
  state_changed_.notify_all();
}

std::expected<void, std::string> HeadlessShell::spawn(std::function<void()> task) {
  return run_detached_task(std::move(task));
}

int HeadlessShell::write_exit_line(int status) {
  {
    std::lock_guard lock(exit_mutex_);
    if (exit_line_status_)
      return *exit_line_status_;
    exit_line_status_ = status;
  }
  // Never without the lock: the exit line must not land in the middle of a reply.
  std::unique_lock output_lock(output_mutex_, kExitLineLockWait);
  if (output_lock.owns_lock())
    output_ << exit_line(status) << '\n' << std::flush;
  return status;
}

bool HeadlessShell::exit_line_due() {
  std::lock_guard lock(exit_mutex_);
  return exit_line_status_.has_value();
}

void HeadlessShell::write_line(const std::string& line) {
  std::lock_guard lock(output_mutex_);
  // Nothing follows the exit line.
  if (!exit_line_due())
    output_ << line << '\n' << std::flush;
}

}  // namespace velmora::headless
