#include "src/shell/webview2/web_view_host.h"

#include <shlwapi.h>

#include <initializer_list>
#include <utility>

#include "client_log/logger.h"
#include "platform/os_error.h"
#include "platform/windows/wide_text.h"
#include "src/shell/bridge_refusal.h"
#include "src/shell/webview2/bridge_script.h"
#include "src/shell/webview2/com_callback.h"
#include "src/shell/webview2/page_messages.h"
#include "src/shell/webview2/page_origin.h"
#include "src/shell/webview2/web_error_text.h"

namespace velmora::webview2 {
namespace {

using platform::windows::utf8_to_wide;
using platform::windows::wide_to_utf8;

using EnvironmentCompleted =
    ComCallback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                ICoreWebView2Environment*>;
using ControllerCompleted =
    ComCallback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                ICoreWebView2Controller*>;
using WebMessageReceived = ComCallback<ICoreWebView2WebMessageReceivedEventHandler,
                                       IID_ICoreWebView2WebMessageReceivedEventHandler,
                                       ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using WebResourceRequested =
    ComCallback<ICoreWebView2WebResourceRequestedEventHandler,
                IID_ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                ICoreWebView2WebResourceRequestedEventArgs*>;
using NavigationStarting = ComCallback<ICoreWebView2NavigationStartingEventHandler,
                                       IID_ICoreWebView2NavigationStartingEventHandler,
                                       ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NavigationCompleted = ComCallback<ICoreWebView2NavigationCompletedEventHandler,
                                        IID_ICoreWebView2NavigationCompletedEventHandler,
                                        ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>;
using NewWindowRequested = ComCallback<ICoreWebView2NewWindowRequestedEventHandler,
                                       IID_ICoreWebView2NewWindowRequestedEventHandler,
                                       ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using ScriptAdded =
    ComCallback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT,
                LPCWSTR>;
using PermissionRequested = ComCallback<ICoreWebView2PermissionRequestedEventHandler,
                                        IID_ICoreWebView2PermissionRequestedEventHandler,
                                        ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs*>;
using DownloadStarting = ComCallback<ICoreWebView2DownloadStartingEventHandler,
                                     IID_ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
                                     ICoreWebView2DownloadStartingEventArgs*>;
using LaunchingExternalUriScheme =
    ComCallback<ICoreWebView2LaunchingExternalUriSchemeEventHandler,
                IID_ICoreWebView2LaunchingExternalUriSchemeEventHandler, ICoreWebView2*,
                ICoreWebView2LaunchingExternalUriSchemeEventArgs*>;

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

// Cancels every navigation, of the view or of a frame, that leaves the page's origin; gives
// whether the navigation goes on.
bool keep_on_page_origin(ICoreWebView2NavigationStartingEventArgs* args) {
  CoTaskString uri;
  if (FAILED(args->get_Uri(uri.put())) || !is_page_url(uri.view())) {
    args->put_Cancel(TRUE);
    return false;
  }
  return true;
}

// Each setting is set, or the step names the one that failed.
std::expected<void, std::string> set_all(
    std::initializer_list<std::pair<HRESULT, const char*>> results) {
  for (auto [result, what] : results) {
    if (auto set = check(result, std::string("setting ") + what + " failed"); !set)
      return set;
  }
  return {};
}

// Settings that newer runtimes add. The page has no form whose entries the browser should keep
// or offer again, and no zoom or history a gesture should reach. A runtime without one of these
// interfaces has no such setting and keeps its default.
std::expected<void, std::string> turn_off_newer_settings(ICoreWebView2Settings& settings) {
  if (auto settings4 =
          query_interface<ICoreWebView2Settings4>(settings, IID_ICoreWebView2Settings4)) {
    if (auto set = set_all({{settings4->put_IsPasswordAutosaveEnabled(FALSE), "password autosave"},
                            {settings4->put_IsGeneralAutofillEnabled(FALSE), "general autofill"}});
        !set) {
      return set;
    }
  }
  if (auto settings5 =
          query_interface<ICoreWebView2Settings5>(settings, IID_ICoreWebView2Settings5)) {
    if (auto set = set_all({{settings5->put_IsPinchZoomEnabled(FALSE), "pinch zoom"}}); !set)
      return set;
  }
  if (auto settings6 =
          query_interface<ICoreWebView2Settings6>(settings, IID_ICoreWebView2Settings6)) {
    if (auto set = set_all({{settings6->put_IsSwipeNavigationEnabled(FALSE), "swipe navigation"}});
        !set) {
      return set;
    }
  }
  return {};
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
  controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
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
  auto settings3 =
      query_interface<ICoreWebView2Settings3>(*settings.get(), IID_ICoreWebView2Settings3);
  if (!settings3)
    return std::unexpected(std::string("the runtime cannot turn browser accelerator keys off"));
  // The runtime's own error page carries none of the page's policy; a failed load is logged
  // instead and the view stays empty.
  if (auto set = set_all({
          {settings->put_IsWebMessageEnabled(TRUE), "web messages"},
          {settings->put_AreDefaultContextMenusEnabled(FALSE), "context menu"},
          {settings->put_AreDevToolsEnabled(FALSE), "developer tools"},
          {settings->put_IsStatusBarEnabled(FALSE), "status bar"},
          {settings->put_IsZoomControlEnabled(FALSE), "zoom control"},
          {settings->put_IsBuiltInErrorPageEnabled(FALSE), "built-in error page"},
          {settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE), "accelerator keys"},
      });
      !set) {
    return set;
  }
  if (auto set = turn_off_newer_settings(*settings.get()); !set)
    return set;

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
  if (auto added = check(view_->AddWebResourceRequestedFilter(
                             filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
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
  auto navigation = NavigationStarting::create(
      [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        if (!keep_on_page_origin(args))
          return S_OK;
        if (auto self = weak.lock())
          self->on_page_navigation(args);
        return S_OK;
      });
  if (auto added = check(view_->add_NavigationStarting(navigation.get(), &token),
                         "guarding navigation failed");
      !added) {
    return added;
  }
  auto frame_navigation = NavigationStarting::create(
      [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        keep_on_page_origin(args);
        return S_OK;
      });
  if (auto added = check(view_->add_FrameNavigationStarting(frame_navigation.get(), &token),
                         "guarding frame navigation failed");
      !added) {
    return added;
  }
  if (auto recorded = record_failed_loads(); !recorded)
    return recorded;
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
        args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
        return S_OK;
      });
  if (auto added = check(view_->add_PermissionRequested(permission.get(), &token),
                         "denying permission requests failed");
      !added) {
    return added;
  }

  // The page downloads nothing: a download is cancelled before it starts, and the browser's
  // download list is not shown.
  auto view4 = query_interface<ICoreWebView2_4>(*view_.get(), IID_ICoreWebView2_4);
  if (!view4)
    return std::unexpected(std::string("the runtime cannot cancel downloads"));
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

  // A link or a script may ask for another program through its URI scheme (mailto:, a
  // custom scheme): the launch is cancelled without asking the user. Runtimes before the event
  // still pass every navigation through the origin guard above.
  if (auto view18 = query_interface<ICoreWebView2_18>(*view_.get(), IID_ICoreWebView2_18)) {
    auto launching = LaunchingExternalUriScheme::create(
        [](ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
          args->put_Cancel(TRUE);
          return S_OK;
        });
    if (auto added = check(view18->add_LaunchingExternalUriScheme(launching.get(), &token),
                           "cancelling external URI schemes failed");
        !added) {
      return added;
    }
  }

  // Files and links dragged from outside reach neither the page nor the view's navigation.
  // Runtimes older than the setting have no way to turn it off; they keep their default.
  if (auto controller4 = query_interface<ICoreWebView2Controller4>(*controller_.get(),
                                                                   IID_ICoreWebView2Controller4)) {
    return check(controller4->put_AllowExternalDrop(FALSE), "refusing external drops failed");
  }
  return {};
}

std::expected<void, std::string> WebViewHost::record_failed_loads() {
  EventRegistrationToken token{};
  auto completed = NavigationCompleted::create(
      [weak = weak_from_this()](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
        if (auto self = weak.lock())
          self->on_navigation_completed(args);
        return S_OK;
      });
  return check(view_->add_NavigationCompleted(completed.get(), &token),
               "watching the page's load failed");
}

void WebViewHost::on_page_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
  CoTaskString uri;
  UINT64 id = 0;
  // Only the page's own address is followed to its end, as other windows of the app do: the
  // navigations that the origin guard cancels end as failures of their own.
  if (SUCCEEDED(args->get_Uri(uri.put())) && uri.view() == entry_url_ &&
      SUCCEEDED(args->get_NavigationId(&id))) {
    page_load_ = id;
  }
}

void WebViewHost::on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
  UINT64 id = 0;
  if (closed_ || !page_load_ || FAILED(args->get_NavigationId(&id)) || id != *page_load_)
    return;
  page_load_.reset();
  BOOL succeeded = FALSE;
  if (FAILED(args->get_IsSuccess(&succeeded)) || succeeded)
    return;
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  if (FAILED(args->get_WebErrorStatus(&status)))
    status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  // A load stopped or replaced by another one is no failure of the page.
  if (status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED)
    return;
  client_log::error("app", "The page could not be loaded.",
                    {{"error", {{"name", "PageLoadError"}, {"message", web_error_text(status)}}}});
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
