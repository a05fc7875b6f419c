#include "src/shell/webview2/window_app.h"

#include "src/core/task_runner.h"
#include "src/shell/webview2/page_messages.h"

namespace velmora::webview2 {

std::expected<void, std::string> WindowApp::emit(std::string_view event, const Json& payload) {
  if (!open_.load(std::memory_order_acquire))
    return std::unexpected(std::string("The window is not open."));
  std::string message = event_message(event, payload);
  // An event sent before the page can listen is dropped, as a page without listeners drops it.
  post_to_window(
      [self = shared_from_this(), message = std::move(message)] { self->send_to_page(message); });
  return {};
}

void WindowApp::request_exit(int status) {
  post_to_window([self = shared_from_this(), status] { self->end(status); });
}

std::expected<void, std::string> WindowApp::spawn(std::function<void()> task) {
  return run_detached_task(std::move(task));
}

void WindowApp::attach(HWND window) {
  window_ = window;
  queue_.attach(window);
  open_.store(true, std::memory_order_release);
}

void WindowApp::set_page_sender(std::function<void(const std::string&)> send) {
  send_to_page_ = std::move(send);
}

void WindowApp::window_destroyed() {
  ending_ = true;  // closing the window is an orderly end, status 0 unless asked otherwise
  open_.store(false, std::memory_order_release);
  queue_.detach();
  send_to_page_ = nullptr;
  window_ = nullptr;
  PostQuitMessage(exit_status_);
}

void WindowApp::end(int status) {
  // Only the first end counts: the window destroyed after an exit request keeps that status.
  if (ending_)
    return;
  ending_ = true;
  exit_status_ = status;
  if (window_ != nullptr)
    DestroyWindow(window_);  // window_destroyed follows at once
}

}  // namespace velmora::webview2
