// The command surface between the page and the core: the six commands the page may call by
// name, the reply each call gets exactly once, the events the core sends, and the setup guard
// that keeps connect and update from running at the same time. Independent of any toolkit:
// each shell (the GTK and WebView2 windows, the headless driver) and the tests implement
// `AppHandle`.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace velmora {

using Json = nlohmann::json;

// A command's one reply: its success value, or the error text the page shows unchanged.
using CommandResult = std::expected<Json, std::string>;

// What command bodies and the setup hook may ask of the shell that hosts the page.
// Every member may be called from any thread.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends `payload` to every listener the page registered for `event`.
  virtual std::expected<void, std::string> emit(std::string_view event, const Json& payload) = 0;
  // Asks the shell to end the application with `status`; returns at once.
  virtual void request_exit(int status) = 0;
  // Runs `task` on the shell's async runtime and returns without waiting for it. Fails, with
  // `task` not run, when the runtime cannot take it (no thread can be created for it).
  virtual std::expected<void, std::string> spawn(std::function<void()> task) = 0;
};

struct CommandCall {
  std::string name;
  Json args = Json::object();                // argument object; empty when the page sent none
  std::function<void(CommandResult)> reply;  // called exactly once, possibly from a worker thread
};

using AppCommand = std::function<CommandResult(AppHandle&)>;
using CursorCommand = std::function<CommandResult(AppHandle&, const std::string& cursor)>;

// The bodies behind the six names. A body left empty is not offered: its name gets the
// shell's not-found error, as for any unknown name.
struct CommandBodies {
  AppCommand status{};
  AppCommand update{};
  AppCommand connect{};
  CursorCommand set_agent_cursor{};
  AppCommand open_screens{};
  AppCommand export_logs{};
};

class CommandDispatcher {
 public:
  explicit CommandDispatcher(CommandBodies bodies) : bodies_(std::move(bodies)) {}

  // Routes `call` by its exact name. The four long-running commands become tasks on `app`'s
  // runtime; `open_screens` and `export_logs` run and reply before this returns. An unhandled
  // call comes back untouched, so the shell can answer it with its not-found error. An exit
  // that the `update` body asks for reaches `app` only after that call's reply. The dispatcher
  // lets go of a call (destroys its reply function) only once it is done with it, that exit
  // request included, so a shell can tell a finished call by its reply function's end.
  [[nodiscard]] std::optional<CommandCall> dispatch(AppHandle& app, CommandCall call) const;

 private:
  CommandBodies bodies_;
};

// The shell's own error texts for calls the dispatcher cannot take.
std::string not_found_error(std::string_view command);
std::string argument_error(std::string_view command, std::string_view argument);

// One process-wide flag shared by connect and update. `try_take` either takes the guard and
// returns a holder that frees it when destroyed (on every way out of the body, unwinding
// included), or fails at once with "Setup is already running". It never waits.
class SetupGuard {
 public:
  class Holder {
   public:
    explicit Holder(std::atomic<bool>& taken) : taken_(&taken) {}
    Holder(Holder&& other) noexcept : taken_(std::exchange(other.taken_, nullptr)) {}
    Holder& operator=(Holder&&) = delete;
    ~Holder() {
      if (taken_ != nullptr)
        taken_->store(false, std::memory_order_release);
    }

   private:
    std::atomic<bool>* taken_;
  };

  std::expected<Holder, std::string> try_take();
  bool is_taken() const { return taken_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> taken_{false};
};

// The guard of this process.
SetupGuard& setup_guard();

inline constexpr std::string_view kSetupAlreadyRunning = "Setup is already running";

}  // namespace velmora
