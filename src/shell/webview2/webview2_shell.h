// The Windows window: the main window hosting the page in a WebView2 view. `run` opens the
// window, calls the setup hook once the message loop runs, serves the page's command calls
// through the dispatcher, and returns when the window is closed (status 0) or when
// `request_exit` asks for a status, from any thread. When no runtime can be found or started
// it tells the user so, offers to open the runtime's download page, and returns the reason as
// its error.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/app/startup.h"

namespace velmora::webview2 {

class WindowApp;

// The question the user sees when the runtime is missing or cannot start.
extern const wchar_t* const kRuntimeMissingText;
// Microsoft's download page for the runtime, opened when the user answers Yes.
inline constexpr std::string_view kRuntimeDownloadPage =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

struct WebView2ShellOptions {
  // The file name the runtime policy is looked up by; the running program's when unset.
  std::optional<std::wstring> program_file_name;
  // The folder that holds the product's folder; the system's Local AppData when unset.
  std::optional<std::filesystem::path> local_app_data;
  // Asks the user whether to open the download page (true for Yes); a Yes/No message box when
  // unset.
  std::function<bool(const wchar_t* question)> offer_runtime_download;
  // Opens an address with the system's default handler; the desktop's opener when unset.
  std::function<std::expected<void, std::string>(std::string_view address)> open_address;
};

class WebView2Shell final : public Shell {
 public:
  explicit WebView2Shell(WebView2ShellOptions options = {});
  ~WebView2Shell() override;
  WebView2Shell(const WebView2Shell&) = delete;
  WebView2Shell& operator=(const WebView2Shell&) = delete;

  // Call once per shell, on the thread that is to own the window.
  std::expected<int, std::string> run(const AppSettings& settings,
                                      const CommandDispatcher& dispatcher,
                                      const SetupHook& setup_hook) override;

 private:
  // Asks whether to open the runtime's download page and opens it on Yes.
  void offer_runtime_download();

  WebView2ShellOptions options_;
  // Outlives `run`: worker threads may still hold the application handle until the process
  // ends.
  std::shared_ptr<WindowApp> app_;
};

}  // namespace velmora::webview2
