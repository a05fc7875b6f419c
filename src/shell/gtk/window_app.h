// The running application as command bodies and the setup hook see it. Any thread may emit,
// ask to exit or spawn; the work that touches the window is queued onto the UI thread, where
// the window and the view live. Before the window exists and after it is gone, events are
// refused and exit requests do nothing.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>

#include "src/core/command_surface.h"
#include "src/shell/gtk/page_bridge.h"

namespace velmora::gtk {

class WindowApp final : public AppHandle, public std::enable_shared_from_this<WindowApp> {
 public:
  std::expected<void, std::string> emit(std::string_view event, const Json& payload) override;
  void request_exit(int status) override;
  std::expected<void, std::string> spawn(std::function<void()> task) override;

  // UI thread: binds the open window; its destruction ends the loop with status 0 unless an
  // exit status was asked for first.
  void attach(GtkWindow* window, WebKitWebView* view, const PageBridge* bridge);
  // UI thread: runs the main loop until the application ends; gives the exit status.
  int run_until_exit();
  // UI thread: destroys the window if it is still open and forgets it.
  void close_window();

 private:
  static void on_window_destroyed(GtkWidget* window, gpointer self);
  void end_loop(int status);

  std::atomic<bool> running_{false};
  // Only touched on the UI thread.
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  const PageBridge* bridge_ = nullptr;
  GMainLoop* loop_ = nullptr;
  int exit_status_ = 0;
};

}  // namespace velmora::gtk
