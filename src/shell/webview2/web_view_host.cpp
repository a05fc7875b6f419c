#include "src/shell/webview2/web_view_host.h"

#include <shlwapi.h>

#include <utility>

#include "platform/os_error.h"
#include "platform/windows/wide_text.h"
#include "src/shell/bridge_refusal.h"
#include "src/shell/webview2/bridge_script.h"
#include "src/shell/webview2/com_callback.h"
#include "src/shell/webview2/page_messages.h"
#include "src/shell/webview2/page_origin.h"

namespace velmora::webview2 {
namespace {

using platform::windows::utf8_to_wide;
using platform::windows::wide_to_utf8;

using EnvironmentCompleted =
    ComCallback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                kIidEnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerCompleted =
    ComCallback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                kIidControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using WebMessageReceived =
    ComCallback<ICoreWebView2WebMessageReceivedEventHandler, kIidWebMessageReceivedHandler,
                ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using WebResourceRequested =
    ComCallback<ICoreWebView2WebResourceRequestedEventHandler, kIidWebResourceRequestedHandler,
                ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;
using NavigationStarting =
    ComCallback<ICoreWebView2NavigationStartingEventHandler, kIidNavigationStartingHandler,
                ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequested =
    ComCallback<ICoreWebView2NewWindowRequestedEventHandler, kIidNewWindowRequestedHandler,
                ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using ScriptAdded = ComCallback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                                kIidAddScriptCompletedHandler, HRESULT, LPCWSTR>;
using PermissionRequested =
    ComCallback<ICoreWebView2PermissionRequestedEventHandler, kIidPermissionRequestedHandler,
                ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs*>;
using DownloadStarting =
    ComCallback<ICoreWebView2DownloadStartingEventHandler, kIidDownloadStartingHandler,
                ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*>;

std::string describe(std::string_view what, HRESULT result) {
  return std::string(what) + ": " + platform::os_error_text(static_cast<int>(result));
}

// Each step of the set-up either succeeds or names the step that failed.
std::expected<void, std::string> check(HRESULT result, std::string_view what) {
  if (FAILED(result))
    return std::unexpected(describe(what, result));
  return {};
}

// The runtime's response for `answer`; null when its body or the response cannot be made.
// `body_optional`: without a body when none can be made (the server error).
ComPtr<ICoreWebView2WebResourceResponse> make_response(ICoreWebView2Environment& environment,
                                                       const PageResponse& answer,
                                                       bool body_optional = false) {
  ComPtr<IStream> body = ComPtr<IStream>::adopt(SHCreateMemStream(
      reinterpret_cast<const BYTE*>(answer.body.data()), static_cast<UINT>(answer.body.size())));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if ((!body && !body_optional) ||
      FAILED(environment.CreateWebResourceResponse(body.get(), answer.status, answer.reason.c_str(),
                                                   answer.headers.c_str(), response.put()))) {
    return {};
  }
  return response;
}

// Cancels every navigation, of the view or of a frame, that leaves the page's origin.
HRESULT keep_on_page_origin(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
  CoTaskString uri;
  if (FAILED(args->get_Uri(uri.put())) || !is_page_url(uri.view()))
    args->put_Cancel(TRUE);
  return S_OK;
}

}  // namespace

WebViewHost::WebViewHost(HWND window, const CommandDispatcher& dispatcher,
                         std::shared_ptr<WindowApp> app,
                         std::function<void(std::string)> on_failure)
    : window_(window),
      dispatcher_(dispatcher),
      app_(std::move(app)),
      on_failure_(std::move(on_failure)) {}

std::expected<FoundRuntime, std::string> WebViewHost::start(const WebViewPlaces& places,
                                                            std::wstring entry_url) {
  entry_url_ = std::move(entry_url);
  // The runtime may answer after the host is gone (a closed window); the callbacks then find
  // nothing to do.
  std::weak_ptr<WebViewHost> weak = weak_from_this();
  auto completed =
      EnvironmentCompleted::create([weak](HRESULT result, ICoreWebView2Environment* environment) {
        auto self = weak.lock();
        return self ? self->on_environment(result, environment) : S_OK;
      });
  return start_environment_creation(places.program_file_name, places.user_data_folder,
                                    completed.get());
}

HRESULT WebViewHost::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
  if (closed_)
    return S_OK;
  if (FAILED(result) || environment == nullptr) {
    fail(describe("creating the WebView2 environment failed", result));
    return S_OK;
  }
  environment_ = ComPtr<ICoreWebView2Environment>::share(environment);
  std::weak_ptr<WebViewHost> weak = weak_from_this();
  auto completed =
      ControllerCompleted::create([weak](HRESULT done, ICoreWebView2Controller* controller) {
        auto self = weak.lock();
        return self ? self->on_controller(done, controller) : S_OK;
      });
  const HRESULT started = environment_->CreateCoreWebView2Controller(window_, completed.get());
  if (FAILED(started))
    fail(describe("creating the WebView2 controller failed", started));
  return S_OK;
}

HRESULT WebViewHost::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
  if (closed_) {
    if (controller != nullptr)
      controller->Close();
    return S_OK;
  }
  if (FAILED(result) || controller == nullptr) {
    fail(describe("creating the WebView2 controller failed", result));
    return S_OK;
  }
  controller_ = ComPtr<ICoreWebView2Controller>::share(controller);
  if (auto configured = configure(); !configured) {
    fail(configured.error());
    return S_OK;
  }
  RECT client{};
  GetClientRect(window_, &client);
  resize(client);
  controller_->put_IsVisible(TRUE);
  controller_->MoveFocus(kMoveFocusProgrammatic);
  app_->set_page_sender([weak = weak_from_this()](const std::string& json) {
    if (auto self = weak.lock())
      self->send_to_page(json);
  });
  if (auto navigated = check(view_->Navigate(entry_url_.c_str()), "loading the page failed");
      !navigated) {
    fail(navigated.error());
  }
  return S_OK;
}

std::expected<void, std::string> WebViewHost::configure() {
  if (auto got = check(controller_->get_CoreWebView2(view_.put()), "no web view"); !got)
    return got;

  ComPtr<ICoreWebView2Settings> settings;
  if (auto got = check(view_->get_Settings(settings.put()), "no settings"); !got)
    return got;
  ComPtr<ICoreWebView2Settings3> settings3;
  if (auto got =
          check(settings->QueryInterface(kIidSettings3, reinterpret_cast<void**>(settings3.put())),
                "the runtime cannot turn browser accelerator keys off");
      !got) {
    return got;
  }
  for (auto [result, what] : {
           std::pair{settings->put_IsWebMessageEnabled(TRUE), "web messages"},
           std::pair{settings->put_AreDefaultContextMenusEnabled(FALSE), "context menu"},
           std::pair{settings->put_AreDevToolsEnabled(FALSE), "developer tools"},
           std::pair{settings->put_IsStatusBarEnabled(FALSE), "status bar"},
           std::pair{settings->put_IsZoomControlEnabled(FALSE), "zoom control"},
           std::pair{settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE), "accelerator keys"},
       }) {
    if (auto set = check(result, std::string("setting ") + what + " failed"); !set)
      return set;
  }

  auto script_added = ScriptAdded::create([](HRESULT, LPCWSTR) { return S_OK; });
  if (auto added = check(
          view_->AddScriptToExecuteOnDocumentCreated(bridge_script().c_str(), script_added.get()),
          "adding the bridge script failed");
      !added) {
    return added;
  }

  std::weak_ptr<WebViewHost> weak = weak_from_this();
  EventRegistrationToken token{};
  auto messages = WebMessageReceived::create(
      [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        if (auto self = weak.lock())
          self->on_web_message(args);
        return S_OK;
      });
  if (auto added = check(view_->add_WebMessageReceived(messages.get(), &token),
                         "listening to web messages failed");
      !added) {
    return added;
  }

  const std::wstring filter(kPageRequestFilter);
  if (auto added =
          check(view_->AddWebResourceRequestedFilter(filter.c_str(), kWebResourceContextAll),
                "serving the page failed");
      !added) {
    return added;
  }
  auto resources = WebResourceRequested::create(
      [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        if (auto self = weak.lock())
          self->on_resource_request(args);
        return S_OK;
      });
  if (auto added = check(view_->add_WebResourceRequested(resources.get(), &token),
                         "serving the page failed");
      !added) {
    return added;
  }

  // The page is the whole interface: neither the view nor a frame in it leaves its origin.
  auto navigation = NavigationStarting::create(keep_on_page_origin);
  if (auto added = check(view_->add_NavigationStarting(navigation.get(), &token),
                         "guarding navigation failed");
      !added) {
    return added;
  }
  if (auto added = check(view_->add_FrameNavigationStarting(navigation.get(), &token),
                         "guarding frame navigation failed");
      !added) {
    return added;
  }
  // Handled without a new view: no window is opened.
  auto new_window = NewWindowRequested::create(
      [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        args->put_Handled(TRUE);
        return S_OK;
      });
  if (auto added = check(view_->add_NewWindowRequested(new_window.get(), &token),
                         "refusing new windows failed");
      !added) {
    return added;
  }
  return close_browser_features();
}

std::expected<void, std::string> WebViewHost::close_browser_features() {
  EventRegistrationToken token{};
  // The page asks for no permission (camera, location, notifications, clipboard, ...): every
  // request is denied without asking the user.
  auto permission = PermissionRequested::create(
      [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
        args->put_State(kPermissionStateDeny);
        return S_OK;
      });
  if (auto added = check(view_->add_PermissionRequested(permission.get(), &token),
                         "denying permission requests failed");
      !added) {
    return added;
  }

  // The page downloads nothing: a download is cancelled before it starts, and the browser's
  // download list is not shown.
  ComPtr<ICoreWebView2_4> view4;
  if (auto got = check(view_->QueryInterface(kIidWebView2_4, reinterpret_cast<void**>(view4.put())),
                       "the runtime cannot cancel downloads");
      !got) {
    return got;
  }
  auto download =
      DownloadStarting::create([](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
        args->put_Cancel(TRUE);
        args->put_Handled(TRUE);
        return S_OK;
      });
  if (auto added =
          check(view4->add_DownloadStarting(download.get(), &token), "cancelling downloads failed");
      !added) {
    return added;
  }

  // Files and links dragged from outside reach neither the page nor the view's navigation.
  // Runtimes older than the setting have no way to turn it off; they keep their default.
  ComPtr<ICoreWebView2Controller4> controller4;
  if (SUCCEEDED(controller_->QueryInterface(kIidController4,
                                            reinterpret_cast<void**>(controller4.put()))) &&
      controller4) {
    return check(controller4->put_AllowExternalDrop(FALSE), "refusing external drops failed");
  }
  return {};
}

void WebViewHost::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  // A message the runtime delivers after the view was closed runs no command.
  if (closed_)
    return;
  // Only the page itself may call commands; any other call is answered with the refusal, so
  // that its sender cannot take the silence for success.
  CoTaskString source;
  const bool from_page = SUCCEEDED(args->get_Source(source.put())) && is_page_url(source.view());
  CoTaskString json;
  if (FAILED(args->get_WebMessageAsJson(json.put())))
    return;
  ReadMessage read = read_page_message(wide_to_utf8(json.view()));
  if (!from_page) {
    if (read.call || read.reply_error)
      send_to_page(reply_message(read.id, std::unexpected(std::string(shell::kRefusedCall))));
    return;
  }
  if (read.reply_error) {
    send_to_page(reply_message(read.id, std::unexpected(*read.reply_error)));
    return;
  }
  if (!read.call)
    return;

  CommandCall call = std::move(read.call->call);
  // The reply may come from a worker thread; the view is only touched on the window's
  // thread, so the answer is queued there whatever thread gives it.
  call.reply = [app = app_, id = read.call->id](CommandResult result) {
    app->post_to_window([app, message = reply_message(id, result)] { app->send_to_page(message); });
  };
  if (std::optional<CommandCall> unhandled = dispatcher_.dispatch(*app_, std::move(call)))
    unhandled->reply(std::unexpected(not_found_error(unhandled->name)));
}

void WebViewHost::on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
  // Closing released the environment that builds responses.
  if (closed_ || !environment_)
    return;
  // A request left without an answer goes on to the network, and the page's origin resolves
  // to this computer there: every request gets an answer, a server error when nothing else.
  ComPtr<ICoreWebView2WebResourceRequest> request;
  CoTaskString uri;
  const bool read = SUCCEEDED(args->get_Request(request.put())) && request &&
                    SUCCEEDED(request->get_Uri(uri.put()));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (read && environment_)
    response = make_response(*environment_.get(), respond_to_page_request(uri.view()));
  if (!response && environment_)
    response = make_response(*environment_.get(), server_error_response(), true);
  if (response)
    args->put_Response(response.get());
}

void WebViewHost::send_to_page(const std::string& json) {
  if (view_ && !closed_)
    view_->PostWebMessageAsJson(utf8_to_wide(json).c_str());
}

void WebViewHost::resize(RECT client) {
  if (controller_)
    controller_->put_Bounds(client);
}

void WebViewHost::parent_moved() {
  if (controller_)
    controller_->NotifyParentWindowPositionChanged();
}

void WebViewHost::close() {
  if (closed_)
    return;
  closed_ = true;
  app_->set_page_sender(nullptr);
  if (controller_)
    controller_->Close();
  view_.reset();
  controller_.reset();
  environment_.reset();
}

void WebViewHost::fail(std::string reason) {
  if (closed_)
    return;
  close();
  if (auto report = std::exchange(on_failure_, nullptr))
    report(std::move(reason));
}

}  // namespace velmora::webview2
