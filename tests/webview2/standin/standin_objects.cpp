/*
 * Fakes the browser runtime's environment, controller, view, settings and resource responses for
 * the window tests, recording each request into the shared state and reporting asynchronous
 * results the way the runtime does. create_environment is the entry: it records the call, creates
 * the hidden message window, and posts the environment's completion. That window's procedure later
 * runs each posted completion on the thread that created the environment. The Environment creates
 * Controllers, and each Controller hands out the one WebView held in the state. Responses are kept
 * in a list so that read_response can find them by pointer and read them back.
 */
#include "tests/webview2/standin/standin_objects.h"

#include <optional>
#include <utility>

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace standin {
namespace {

// Completions are posted to the message window under this message, which is distinct from WM_APP +
// 11, the message for test requests. The procedure takes ownership of one and not the other.
constexpr UINT kCompleteMessage = WM_APP + 10;
constexpr wchar_t kMessageWindowClass[] = L"VelmoraStandinMessages";
constexpr wchar_t kViewWindowClass[] = L"VelmoraStandinView";

// Completions run later on the creating thread's loop, as the real runtime's do: a shell that
// expected them at once would fail here too.
void complete_later(std::function<void()> completion) {
  // Ownership crosses the message queue as a raw pointer. If posting fails, it is freed here and
  // the completion never runs. The message window must already exist, which create_environment
  // ensures before anything is posted.
  auto* owned = new std::function<void()>(std::move(completion));
  if (!PostMessageW(state().message_window, kCompleteMessage, 0, reinterpret_cast<LPARAM>(owned)))
    delete owned;
}

// Runs on the thread that owns the message window, so completions and test requests touch the
// state from that thread only.
LRESULT CALLBACK message_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kCompleteMessage) {
    // Takes back the allocation made in complete_later, so each posted completion is freed after
    // it runs once.
    std::unique_ptr<std::function<void()>> completion(
        reinterpret_cast<std::function<void()>*>(lparam));
    (*completion)();
    return 0;
  }
  // Runs the function in place without freeing it, so whoever sent the message keeps ownership.
  if (message == WM_APP + 11) {  // a test request, sent by StandinCall
    (*reinterpret_cast<std::function<void()>*>(lparam))();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Called on every environment creation. A second RegisterClassW for the same class fails, and that
// result is ignored, so the classes registered first stay in use.
void register_classes() {
  WNDCLASSW messages{};
  messages.lpfnWndProc = message_procedure;
  messages.hInstance = GetModuleHandleW(nullptr);
  messages.lpszClassName = kMessageWindowClass;
  RegisterClassW(&messages);
  WNDCLASSW view{};
  view.lpfnWndProc = DefWindowProcW;
  view.hInstance = GetModuleHandleW(nullptr);
  view.lpszClassName = kViewWindowClass;
  RegisterClassW(&view);
}

// The object answered for the shell's CreateWebResourceResponse. A null reason or headers is
// stored as an empty string, and a null stream gives an empty body.
class Response final : public Counted<ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, LPCWSTR reason, LPCWSTR headers)
      : content_(ComPtr<IStream>::share(content)),
        status_(status),
        reason_(reason != nullptr ? reason : L""),
        headers_(headers != nullptr ? headers : L"") {}

  // Seeks to the start before reading, so a second read returns the whole body again. Reading goes
  // in 4096-byte chunks and stops when Read fails or returns zero bytes.
  ReadResponse read() const {
    ReadResponse read{status_, reason_, headers_, {}};
    if (content_) {
      LARGE_INTEGER start{};
      content_->Seek(start, STREAM_SEEK_SET, nullptr);
      char buffer[4096];
      ULONG count = 0;
      while (SUCCEEDED(content_->Read(buffer, sizeof buffer, &count)) && count > 0)
        read.body.append(buffer, count);
    }
    return read;
  }

 private:
  ComPtr<IStream> content_;
  int status_;
  std::wstring reason_;
  std::wstring headers_;
};

// Held so that a response can be read back however long the shell keeps it.
std::vector<ComPtr<ICoreWebView2WebResourceResponse>>& responses_made() {
  // Only this file can reach the list, and nothing here removes from it, so every response made
  // stays alive and findable.
  static std::vector<ComPtr<ICoreWebView2WebResourceResponse>> made;
  return made;
}

// The settings of a runtime that has ICoreWebView2Settings6 (and so its bases).
class Settings final : public Counted<ICoreWebView2Settings6> {
 public:
// A setting's setter: records what the shell set under `name`.
#define STANDIN_SETTING(method, name)                  \
  HRESULT STDMETHODCALLTYPE method(BOOL on) override { \
    state().recorded.settings[name] = on != FALSE;     \
    return S_OK;                                       \
  }
  STANDIN_SETTING(put_IsWebMessageEnabled, "web_messages")
  STANDIN_SETTING(put_IsStatusBarEnabled, "status_bar")
  STANDIN_SETTING(put_AreDevToolsEnabled, "dev_tools")
  STANDIN_SETTING(put_AreDefaultContextMenusEnabled, "context_menus")
  STANDIN_SETTING(put_IsZoomControlEnabled, "zoom_control")
  STANDIN_SETTING(put_IsBuiltInErrorPageEnabled, "built_in_error_page")
  STANDIN_SETTING(put_AreBrowserAcceleratorKeysEnabled, "accelerator_keys")
  STANDIN_SETTING(put_IsPasswordAutosaveEnabled, "password_autosave")
  STANDIN_SETTING(put_IsGeneralAutofillEnabled, "general_autofill")
  STANDIN_SETTING(put_IsPinchZoomEnabled, "pinch_zoom")
  STANDIN_SETTING(put_IsSwipeNavigationEnabled, "swipe_navigation")
#undef STANDIN_SETTING
};

// The view of a runtime that has ICoreWebView2_18 (and so its bases).
class WebView final : public Counted<ICoreWebView2_18> {
 public:
  // A new Settings on each call. Its count starts at one, and that reference passes to the caller.
  // Every instance records into the same settings map.
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    *settings = new Settings();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    // Navigations are appended in call order, and repeats are kept.
    state().recorded.navigations.emplace_back(uri);
    return S_OK;
  }
// An event's add_ method: keeps the handler in `list` of the state, for a test to raise.
#define STANDIN_EVENT(method, Handler, list)                                                   \
  HRESULT STDMETHODCALLTYPE method(Handler* handler, EventRegistrationToken* token) override { \
    return add(state().handlers.list, handler, token);                                         \
  }
  STANDIN_EVENT(add_NavigationStarting, ICoreWebView2NavigationStartingEventHandler, navigation)
  STANDIN_EVENT(add_FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler,
                frame_navigation)
  STANDIN_EVENT(add_NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler,
                navigation_completed)
  STANDIN_EVENT(add_WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, web_message)
  STANDIN_EVENT(add_NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, new_window)
  STANDIN_EVENT(add_WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, resource)
  STANDIN_EVENT(add_PermissionRequested, ICoreWebView2PermissionRequestedEventHandler, permission)
  STANDIN_EVENT(add_DownloadStarting, ICoreWebView2DownloadStartingEventHandler, download)
  STANDIN_EVENT(add_LaunchingExternalUriScheme, ICoreWebView2LaunchingExternalUriSchemeEventHandler,
                launching_external)
#undef STANDIN_EVENT
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    // The script is recorded even when no completion handler is given.
    state().recorded.scripts.emplace_back(script);
    if (done != nullptr) {
      auto held =
          ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(done);
      // The same id is reported for every script, after the call has already returned S_OK.
      complete_later([held] { held->Invoke(S_OK, L"1"); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    state().recorded.posted.emplace_back(json);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    // The context is stored as its integer value beside the address, in call order.
    state().recorded.filters.emplace_back(uri, static_cast<int>(context));
    return S_OK;
  }

 private:
  // Shared by every add_ method. A null handler or token gives E_POINTER and records nothing.
  // Tokens are the list's new size, so the first handler in each list gets 1, the second 2, and a
  // handler added twice holds two entries.
  template <class Handler>
  static HRESULT add(std::vector<ComPtr<Handler>>& list, Handler* handler,
                     EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr)
      return E_POINTER;
    list.push_back(ComPtr<Handler>::share(handler));
    token->value = static_cast<std::int64_t>(list.size());
    return S_OK;
  }
};

// The controller of a runtime that has ICoreWebView2Controller4 (and so its bases).
class Controller final : public Counted<ICoreWebView2Controller4> {
 public:
  // Stored among the settings under its own key, because the controller and not Settings carries
  // it.
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL allow) override {
    state().recorded.settings["external_drop"] = allow != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    state().recorded.visible = visible != FALSE;
    return S_OK;
  }
  // Counts every call, even with unchanged bounds. It moves the view's child window without
  // repainting: {10,20,110,220} gives a 100×200 window at (10,20).
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    state().recorded.bounds = bounds;
    ++state().recorded.bounds_changes;
    if (state().view_window != nullptr) {
      MoveWindow(state().view_window, bounds.left, bounds.top, bounds.right - bounds.left,
                 bounds.bottom - bounds.top, FALSE);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    // Only a programmatic reason counts as focused. Any other reason sets focused back to false.
    state().recorded.focused = reason == COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    ++state().recorded.parent_moves;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    state().recorded.closed = true;
    return S_OK;
  }
  // The view is made on the first request and kept in the state, so every controller returns the
  // same view. The caller gets an extra reference of its own.
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    if (!state().view)
      state().view = ComPtr<ICoreWebView2>::adopt(new WebView());
    *view = state().view.get();
    (*view)->AddRef();
    return S_OK;
  }
};

// Environments are stateless. Everything they record or create goes into the shared state.
class Environment final : public Counted<ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    // The parent is recorded before the failure check, so a test sees it even when creation is
    // asked to fail.
    state().recorded.parent = parent;
    auto held = ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler);
    // Failure is still S_OK from the call itself, with E_FAIL reported later through the handler,
    // and no view window is created.
    if (asked_to_fail(L"controller")) {
      complete_later([held] { held->Invoke(E_FAIL, nullptr); });
      return S_OK;
    }
    // The real runtime shows the page in a child window of the shell's window.
    state().view_window = CreateWindowExW(0, kViewWindowClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0,
                                          0, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    // The controller is built only when the completion runs, on the message window's thread.
    complete_later([held] {
      auto controller = ComPtr<ICoreWebView2Controller>::adopt(new Controller());
      held->Invoke(S_OK, controller.get());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override {
    // Each failure uses up one: with responses_to_fail at 2, the next two calls give E_OUTOFMEMORY
    // and the third succeeds.
    if (state().resource_failures.responses_to_fail > 0) {
      --state().resource_failures.responses_to_fail;
      *response = nullptr;
      return E_OUTOFMEMORY;
    }
    auto made = ComPtr<ICoreWebView2WebResourceResponse>::adopt(
        new Response(content, status, reason, headers));
    // The list keeps one reference, and the AddRef below gives the caller its own.
    responses_made().push_back(made);
    *response = made.get();
    made->AddRef();
    return S_OK;
  }
};

}  // namespace

HRESULT refused(const char* method) {
  state().recorded.refused.emplace_back(method);
  return E_NOTIMPL;
}

HRESULT create_environment(const char* entry, LPCWSTR user_data_folder, bool check_running,
                           int runtime_type, IUnknown* options,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // A null handler is refused before anything is recorded or created.
  if (handler == nullptr)
    return E_POINTER;
  Recorded& recorded = state().recorded;
  recorded.entry = entry;
  recorded.user_data_folder = user_data_folder != nullptr ? user_data_folder : L"";
  recorded.check_running_instance = check_running;
  recorded.runtime_type = runtime_type;
  recorded.options_given = options != nullptr;
  // Re-read on every creation, so the map holds only what was set at the latest call.
  recorded.loader_variables.clear();
  for (const char* name :
       {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "WEBVIEW2_USER_DATA_FOLDER",
        "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"}) {
    const std::wstring wide_name = to_wide(name);
    wchar_t value[4096];
    // A length of 0 means the variable is unset or empty. A length of 4096 or more means it did
    // not fit, since the API then returns the size needed. Both cases are left out of the map.
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value, 4096);
    if (length > 0 && length < 4096)
      recorded.loader_variables[name] = std::wstring(value, length);
  }
  recorded.command_line = GetCommandLineW();
  register_classes();
  // The message window is created once and reused by later environments. complete_later depends on
  // it existing before the first post below.
  if (state().message_window == nullptr) {
    state().message_window =
        CreateWindowExW(0, kMessageWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                        GetModuleHandleW(nullptr), nullptr);
  }
  auto held = ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler);
  // As with controllers, an asked-for failure returns S_OK now and reports E_FAIL through the
  // handler later.
  if (asked_to_fail(L"environment")) {
    complete_later([held] { held->Invoke(E_FAIL, nullptr); });
    return S_OK;
  }
  complete_later([held] {
    auto environment = ComPtr<ICoreWebView2Environment>::adopt(new Environment());
    held->Invoke(S_OK, environment.get());
  });
  return S_OK;
}

// Matches by pointer identity against the responses this file made, which are all Response
// objects, so the downcast holds. Any other pointer, null included, gives nullopt.
std::optional<ReadResponse> read_response(ICoreWebView2WebResourceResponse* object) {
  for (const auto& made : responses_made()) {
    if (made.get() == object)
      return static_cast<const Response*>(made.get())->read();
  }
  return std::nullopt;
}

}  // namespace standin
