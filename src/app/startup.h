// The program's life: start the log, give way to a newer installed setup app, build the
// application settings on a thread with a large stack, and hand control to a shell until the
// application ends. Each system's window and the headless driver are shells over the same
// start-up.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "src/core/app_options.h"
#include "src/core/command_surface.h"

namespace velmora {

struct WindowSettings {
  std::string label;
  std::string title;
  std::string entry_path;  // the embedded asset the window loads first
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = false;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorated = true;
  bool visible = true;
  bool focused = true;
};

struct AppSettings {
  std::string identifier;
  WindowSettings window;
};

AppSettings build_app_settings();

// Called once by the shell after the application has started.
using SetupHook = std::function<void(AppHandle&)>;

// A host for the page: the GTK window, the WebView2 window, or the headless driver.
class Shell {
 public:
  virtual ~Shell() = default;
  // Runs until the application ends. Gives the exit status the application asked for
  // (0 when the window was closed), or the shell's own error.
  virtual std::expected<int, std::string> run(const AppSettings& settings,
                                              const CommandDispatcher& dispatcher,
                                              const SetupHook& setup_hook) = 0;
};

// The whole start-up and life of the program; gives the process exit status.
int run_application(Shell& shell, const AppOptions& options = {});

}  // namespace velmora
