#include "src/shell/gtk/gtk_shell.h"

#include <gtk/gtk.h>

#include <cstdlib>

#include "src/shell/gtk/asset_scheme.h"
#include "src/shell/gtk/main_window.h"
#include "src/shell/gtk/page_bridge.h"
#include "src/shell/gtk/page_view.h"
#include "src/shell/gtk/sandbox_probe.h"
#include "src/shell/gtk/scoped_variable.h"
#include "src/shell/gtk/ui_thread.h"
#include "src/shell/gtk/window_app.h"

namespace velmora::gtk {
namespace {

// GTK's X11 back end loads the system's GL driver when it opens the display, to find visuals
// for widgets that draw with GL: about a third of a second of start-up on a machine whose GL
// is a software renderer. No widget here draws with GL (the page is drawn without
// compositing), so that is turned off for this process; GTK reads the setting only here.
bool init_toolkit_without_gl() {
  ScopedVariable no_gl("GDK_GL", "disable");
  return gtk_init_check(nullptr, nullptr) != FALSE;
}

}  // namespace

GtkShell::GtkShell() : app_(std::make_shared<WindowApp>()) {}

GtkShell::~GtkShell() = default;

std::expected<int, std::string> GtkShell::run(const AppSettings& settings,
                                              const CommandDispatcher& dispatcher,
                                              const SetupHook& setup_hook) {
  // Started first so that bubblewrap's trial run overlaps the toolkit's start-up.
  SandboxProbe sandbox;
  // The identifier names the program to the window manager (its window class).
  g_set_prgname(settings.identifier.c_str());
  g_set_application_name(settings.window.title.c_str());
  if (!init_toolkit_without_gl()) {
    const char* display = std::getenv("DISPLAY");
    return std::unexpected("cannot open the display " +
                           std::string(display != nullptr ? display : "(DISPLAY is not set)"));
  }

  PageBridge bridge(dispatcher, *app_);
  PageView page = create_page_view(bridge, sandbox);
  // Loading starts the web process, the longest step of start-up; the window is built while
  // it starts. Nothing the page sends is handled before the loop runs, after `attach`.
  webkit_web_view_load_uri(page.view, asset_url(settings.window.entry_path).c_str());
  GtkWindow* window = create_main_window(settings.window, reinterpret_cast<GtkWidget*>(page.view));
  app_->attach(window, page.view, &bridge);
  present_main_window(window, settings.window);

  // Queued so that the hook runs once the loop does: an exit it asks for then ends the loop.
  post_to_ui_thread([app = app_, setup_hook] { setup_hook(*app); });
  const int status = app_->run_until_exit();
  app_->close_window();
  return status;
}

}  // namespace velmora::gtk
