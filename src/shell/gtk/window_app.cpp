#include "src/shell/gtk/window_app.h"

#include <glib.h>

#include <string>

#include "src/core/task_runner.h"
#include "src/shell/gtk/glib_ptr.h"
#include "src/shell/gtk/ui_thread.h"

namespace velmora::gtk {

std::expected<void, std::string> WindowApp::emit(std::string_view event, const Json& payload) {
  if (!running_.load(std::memory_order_acquire)) {
    return std::unexpected(std::string("The window is not open."));
  }
  if (!g_utf8_validate(event.data(), static_cast<gssize>(event.size()), nullptr)) {
    return std::unexpected(std::string("An event name must be UTF-8 text."));
  }
  post_to_ui_thread([self = shared_from_this(), name = std::string(event), payload] {
    if (self->view_ != nullptr && self->bridge_ != nullptr) {
      self->bridge_->deliver_event(self->view_, name, payload);
    }
  });
  return {};
}

void WindowApp::request_exit(int status) {
  post_to_ui_thread([self = shared_from_this(), status] { self->end_loop(status); });
}

std::expected<void, std::string> WindowApp::spawn(std::function<void()> task) {
  return run_detached_task(std::move(task));
}

void WindowApp::attach(GtkWindow* window, WebKitWebView* view, const PageBridge* bridge) {
  window_ = window;
  view_ = view;
  bridge_ = bridge;
  g_signal_connect(window, "destroy", as_callback(&WindowApp::on_window_destroyed), this);
}

int WindowApp::run_until_exit() {
  loop_ = g_main_loop_new(nullptr, FALSE);
  running_.store(true, std::memory_order_release);
  g_main_loop_run(loop_);
  running_.store(false, std::memory_order_release);
  g_main_loop_unref(std::exchange(loop_, nullptr));
  return exit_status_;
}

void WindowApp::close_window() {
  bridge_ = nullptr;
  view_ = nullptr;
  if (GtkWindow* window = std::exchange(window_, nullptr)) {
    g_signal_handlers_disconnect_by_data(window, this);
    gtk_widget_destroy(reinterpret_cast<GtkWidget*>(window));
  }
}

void WindowApp::on_window_destroyed(GtkWidget* /*window*/, gpointer self) {
  auto* app = static_cast<WindowApp*>(self);
  app->window_ = nullptr;
  app->view_ = nullptr;
  app->bridge_ = nullptr;
  app->end_loop(0);  // closing the window is an orderly end
}

void WindowApp::end_loop(int status) {
  // Only the first end counts: a window destroyed after an exit request keeps that status.
  if (loop_ == nullptr || !g_main_loop_is_running(loop_))
    return;
  exit_status_ = status;
  g_main_loop_quit(loop_);
}

}  // namespace velmora::gtk
