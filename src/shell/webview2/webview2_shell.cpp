#include "src/shell/webview2/webview2_shell.h"

#include <objbase.h>
#include <windows.h>

#include "client_log/logger.h"
#include "platform/desktop_opener.h"
#include "platform/known_folders.h"
#include "platform/os_error.h"
#include "src/core/app_exit.h"
#include "src/core/settings.h"
#include "src/shell/webview2/main_window.h"
#include "src/shell/webview2/page_origin.h"
#include "src/shell/webview2/web_view_host.h"
#include "src/shell/webview2/window_app.h"

namespace velmora::webview2 {
namespace {

// COM for this thread, in the single-threaded apartment the runtime's objects need.
class ComApartment {
 public:
  ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_))
      CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

bool ask_with_message_box(const wchar_t* question) {
  const std::wstring title(kProductName.begin(), kProductName.end());
  return MessageBoxW(nullptr, question, title.c_str(), MB_YESNO | MB_ICONERROR) == IDYES;
}

std::string runtime_failure(std::string_view reason) {
  return "the Microsoft Edge WebView2 Runtime cannot be used: " + std::string(reason);
}

// The log keeps why the window could not be made, whatever start-up then does with the error.
void log_runtime_failure(std::string_view reason) {
  client_log::error("app", "The WebView2 runtime cannot be used.",
                    {{"error", {{"name", "WebView2Error"}, {"message", std::string(reason)}}}});
}

}  // namespace

const wchar_t* const kRuntimeMissingText =
    L"Velmora needs the Microsoft Edge WebView2 Runtime, which is missing or cannot start on "
    L"this computer.\n\nInstall the WebView2 Runtime from Microsoft, then start Velmora "
    L"again.\n\nOpen Microsoft's download page for the WebView2 Runtime now?";

WebView2Shell::WebView2Shell(WebView2ShellOptions options)
    : options_(std::move(options)), app_(std::make_shared<WindowApp>()) {
  if (!options_.offer_runtime_download)
    options_.offer_runtime_download = ask_with_message_box;
  if (!options_.open_address)
    options_.open_address = platform::open_with_desktop;
}

void WebView2Shell::offer_runtime_download() {
  if (!options_.offer_runtime_download(kRuntimeMissingText))
    return;
  // The fault is recorded and the program ends as it would without the page; a page that
  // cannot be opened is only noted.
  if (auto opened = options_.open_address(kRuntimeDownloadPage); !opened) {
    client_log::warn("app", "The WebView2 Runtime download page could not be opened.",
                     {{"error", {{"name", "OpenError"}, {"message", opened.error()}}}});
  }
}

WebView2Shell::~WebView2Shell() = default;

std::expected<int, std::string> WebView2Shell::run(const AppSettings& settings,
                                                   const CommandDispatcher& dispatcher,
                                                   const SetupHook& setup_hook) {
  ComApartment apartment;
  if (FAILED(apartment.result())) {
    return std::unexpected("cannot start COM: " +
                           platform::os_error_text(static_cast<int>(apartment.result())));
  }
  auto local_app_data =
      options_.local_app_data ? options_.local_app_data : platform::local_app_data_dir();
  if (!local_app_data)
    return std::unexpected(std::string("the system names no Local AppData folder"));
  const WebViewPlaces places{
      options_.program_file_name.value_or(running_program_file_name()),
      *local_app_data / kProductKey / "WebView2",
  };

  std::shared_ptr<WebViewHost> host;
  std::optional<std::string> failure;
  MainWindowEvents events;
  events.resized = [&host](RECT client) {
    if (host)
      host->resize(client);
  };
  events.moved = [&host] {
    if (host)
      host->parent_moved();
  };
  events.run_queued_work = [this] { app_->run_queued_work(); };
  events.destroyed = [this, &host] {
    if (host)
      host->close();
    app_->window_destroyed();
  };

  auto window = create_main_window(settings.window, &events);
  if (!window)
    return std::unexpected(window.error());
  app_->attach(*window);

  host = std::make_shared<WebViewHost>(*window, dispatcher, app_, [&](std::string reason) {
    failure = std::move(reason);
    offer_runtime_download();
    app_->end(kFaultExitStatus);
  });
  if (auto started = host->start(places, page_url(settings.window.entry_path)); !started) {
    failure = started.error();
    offer_runtime_download();
    app_->end(kFaultExitStatus);
  } else {
    present_main_window(*window, settings.window);
    // Queued so that the hook runs once the loop does: an exit it asks for then ends the loop.
    app_->post_to_window([app = app_, setup_hook] { setup_hook(*app); });
  }

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  host.reset();
  if (failure) {
    log_runtime_failure(*failure);
    return std::unexpected(runtime_failure(*failure));
  }
  return app_->exit_status();
}

}  // namespace velmora::webview2
