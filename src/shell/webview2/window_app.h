// The running application as command bodies and the setup hook see it. Any thread may emit,
// ask to exit or spawn; what touches the window is queued onto the window's thread. Before the
// window exists and after it is gone, events are refused and exit requests do nothing.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "src/core/command_surface.h"
#include "src/shell/webview2/ui_queue.h"

namespace velmora::webview2 {

class WindowApp final : public AppHandle, public std::enable_shared_from_this<WindowApp> {
 public:
  std::expected<void, std::string> emit(std::string_view event, const Json& payload) override;
  void request_exit(int status) override;
  std::expected<void, std::string> spawn(std::function<void()> task) override;

  // Any thread: queues `work` for the window's thread; false when the window is gone.
  bool post_to_window(std::function<void()> work) { return queue_.post(std::move(work)); }

  // Window thread: binds the open window and the function that hands a web message to the
  // page (unset until the page's view exists).
  void attach(HWND window);
  void set_page_sender(std::function<void(const std::string&)> send);
  // Window thread: hands one web message to the page, if its view exists.
  void send_to_page(const std::string& message) {
    if (send_to_page_)
      send_to_page_(message);
  }
  // Window thread: the window is being destroyed; nothing reaches it any more, and the
  // message loop is asked to end with the status asked for (0 when the user closed it).
  void window_destroyed();
  // Window thread: runs the queued work (the window's message asks for it).
  void run_queued_work() { queue_.run_pending(); }

  // Window thread: ends the application with `status` unless an end was asked for already.
  void end(int status);
  int exit_status() const { return exit_status_; }

 private:
  UiQueue queue_;
  std::atomic<bool> open_{false};
  // Only touched on the window's thread.
  HWND window_ = nullptr;
  std::function<void(const std::string&)> send_to_page_;
  bool ending_ = false;
  int exit_status_ = 0;
};

}  // namespace velmora::webview2
