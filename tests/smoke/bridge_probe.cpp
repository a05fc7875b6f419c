// A test host for the GTK shell: the real window and page, with command bodies of its own, so
// the bridge paths that no finished command takes yet can be driven from a WebDriver session:
// replies from worker threads and from the UI thread, events, errors, the exit request and
// the setup hook. Usage: gtk_bridge_probe EXIT_FILE — the status `run` ended with is written
// to EXIT_FILE.
#include <atomic>
#include <fstream>
#include <string>

#include "src/app/startup.h"
#include "src/core/app_exit.h"
#include "src/core/command_surface.h"
#include "src/shell/gtk/gtk_shell.h"

namespace {

using velmora::AppHandle;
using velmora::CommandResult;
using velmora::Json;

// Text that would break the page's script if it were ever spliced into it.
constexpr const char* kAwkwardText = "probe \"host\" \\ \u2713 </script>";

std::atomic<int> setup_hook_calls{0};

velmora::CommandBodies probe_bodies() {
  velmora::CommandBodies bodies;
  // Runs on a worker thread, like every long command.
  bodies.status = [](AppHandle& app) -> CommandResult {
    (void)app.emit("update", Json{{"version", "9.9.9"}});
    return Json{
        {"name", kAwkwardText}, {"signed_in", false}, {"hook_calls", setup_hook_calls.load()}};
  };
  bodies.connect = [](AppHandle& app) -> CommandResult {
    for (const Json& payload :
         {Json{{"message", "first"}}, Json(nullptr), Json::array({1, kAwkwardText})}) {
      if (auto sent = app.emit("setup", payload); !sent)
        return std::unexpected(sent.error());
    }
    return nullptr;
  };
  bodies.set_agent_cursor = [](AppHandle&, const std::string& cursor) -> CommandResult {
    return std::unexpected("no cursor " + cursor);
  };
  // Runs on the UI thread, inside the dispatcher call.
  bodies.export_logs = [](AppHandle&) -> CommandResult { return Json("/downloads/logs.zip"); };
  bodies.update = [](AppHandle& app) -> CommandResult {
    app.request_exit(7);
    return nullptr;
  };
  return bodies;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  const std::string exit_file = argv[1];
  velmora::gtk::GtkShell shell;
  const velmora::CommandDispatcher dispatcher(probe_bodies());
  auto ended = shell.run(velmora::build_app_settings(), dispatcher,
                         [](AppHandle&) { setup_hook_calls.fetch_add(1); });
  std::ofstream(exit_file) << (ended ? std::to_string(*ended) : "error: " + ended.error()) << '\n';
  velmora::end_process(ended ? 0 : 1);
}
