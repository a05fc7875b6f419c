// The Linux window: a GTK 3 window with a WebKitGTK view showing the embedded page. `run`
// opens the window, calls the setup hook once the main loop runs, serves the page's command
// calls through the dispatcher, and returns when the window is closed (status 0) or when
// `request_exit` asks for a status, from any thread. (SIGTERM, SIGINT and SIGHUP end the
// program without the loop; see src/core/termination.h.)
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "src/app/startup.h"

namespace velmora::gtk {

class WindowApp;

class GtkShell final : public Shell {
 public:
  GtkShell();
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Fails only when no display can be opened. Call once per process.
  std::expected<int, std::string> run(const AppSettings& settings,
                                      const CommandDispatcher& dispatcher,
                                      const SetupHook& setup_hook) override;

 private:
  // Outlives `run`: worker threads may still hold the application handle until the process
  // ends.
  std::shared_ptr<WindowApp> app_;
};

}  // namespace velmora::gtk
