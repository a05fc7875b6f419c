// The page's web view inside the main window: an environment whose browser data lives in the
// product's folder, a controller filling the window's client area, and the view configured
// before anything loads: the bridge script, web messages as command calls, the page's assets
// answered from memory on its private origin with the content security policy (every request
// answered, a server error when nothing else can be), navigation of the view and its frames
// anywhere else refused, no new windows, permissions denied, downloads cancelled, and the
// browser's own context menu, developer tools, status bar, zoom control, accelerator keys and
// error page off (a failed load of the page is logged; the view then stays empty). Where the
// runtime has the newer interfaces for them, also: external drops refused, launches of other
// programs through their URI schemes cancelled, and password autosave, general autofill, pinch
// zoom and swipe navigation off. Every member runs on the window's thread.
#pragma once

#include <windows.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "src/core/command_surface.h"
#include "src/shell/webview2/com_ptr.h"
#include "src/shell/webview2/runtime_loader.h"
#include "src/shell/webview2/webview2_sdk.h"
#include "src/shell/webview2/window_app.h"

namespace velmora::webview2 {

struct WebViewPlaces {
  std::wstring program_file_name;          // names the runtime policy that applies
  std::filesystem::path user_data_folder;  // the browser's data
};

class WebViewHost : public std::enable_shared_from_this<WebViewHost> {
 public:
  // `dispatcher` must outlive the host; `on_failure` is called once if the view cannot be
  // made after `start` returned.
  WebViewHost(HWND window, const CommandDispatcher& dispatcher, std::shared_ptr<WindowApp> app,
              std::function<void(std::string)> on_failure);
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  // Starts making the view; it loads `entry_url` once it exists.
  std::expected<FoundRuntime, std::string> start(const WebViewPlaces& places,
                                                 std::wstring entry_url);

  void resize(RECT client);
  void parent_moved();
  // Closes the view; later results and events of the runtime (a resource request or a web
  // message already on its way) are ignored.
  void close();

 private:
  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment);
  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller);
  std::expected<void, std::string> configure();
  std::expected<void, std::string> close_browser_features();
  std::expected<void, std::string> record_failed_loads();
  void fail(std::string reason);

  void on_page_navigation(ICoreWebView2NavigationStartingEventArgs* args);
  void on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  void on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  void on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args);
  void send_to_page(const std::string& json);

  HWND window_;
  const CommandDispatcher& dispatcher_;
  std::shared_ptr<WindowApp> app_;
  std::function<void(std::string)> on_failure_;
  std::wstring entry_url_;
  bool closed_ = false;
  // The navigation that loads the page's own address, while it runs.
  std::optional<UINT64> page_load_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
};

}  // namespace velmora::webview2
