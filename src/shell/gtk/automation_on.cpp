#include <gtk/gtk.h>

#include <memory>

#include "src/shell/gtk/automation.h"
#include "src/shell/gtk/glib_ptr.h"

namespace velmora::gtk {
namespace {

// The session drives the window that already exists instead of opening one of its own.
WebKitWebView* on_create_web_view(WebKitAutomationSession* /*session*/, gpointer view) {
  return static_cast<WebKitWebView*>(view);
}

void on_automation_started(WebKitWebContext* /*context*/, WebKitAutomationSession* session,
                           gpointer view) {
  std::unique_ptr<WebKitApplicationInfo, decltype(&webkit_application_info_unref)> info(
      webkit_application_info_new(), webkit_application_info_unref);
  webkit_application_info_set_name(info.get(), "velmora-gui");
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", as_callback(&on_create_web_view), view);
}

// Ending a session closes its view; the window has to go with it or the driver cannot
// delete the session.
void on_close(WebKitWebView* view, gpointer /*unused*/) {
  gtk_widget_destroy(gtk_widget_get_toplevel(reinterpret_cast<GtkWidget*>(view)));
}

}  // namespace

bool view_controlled_by_automation() {
  return true;
}

void allow_automation(WebKitWebContext* context, WebKitWebView* view) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", as_callback(&on_automation_started), view);
  g_signal_connect(view, "close", as_callback(&on_close), nullptr);
}

}  // namespace velmora::gtk
