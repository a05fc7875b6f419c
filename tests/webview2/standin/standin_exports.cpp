// The stand-in runtime's exports: the two entries that create an environment (the installed
// runtime's client library and the redistributable loader's, so one library can play either),
// and `StandinCall`, through which a test reads what the shell asked and plays the page and
// the browser: a web message, a resource request (which may fail on the runtime's side), a
// navigation of the view or a frame and the end of the view's navigation, a new window, a
// permission request, a download, a launch of an external URI scheme.
#include <objbase.h>

#include "tests/webview2/standin/standin_objects.h"

namespace standin {
namespace {

constexpr UINT kTestRequestMessage = WM_APP + 11;
constexpr UINT kTestRequestDeadlineMs = 30000;

// A small argument object for the shell's event handlers.
template <class Interface>
class Args : public Counted<Interface> {
 protected:
  static HRESULT copy_text(const std::wstring& text, LPWSTR* out) {
    if (out == nullptr)
      return E_POINTER;
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (*out == nullptr)
      return E_OUTOFMEMORY;
    std::memcpy(*out, text.c_str(), bytes);
    return S_OK;
  }
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class WebMessageArgs final : public Args<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  WebMessageArgs(std::wstring source, std::wstring json)
      : source_(std::move(source)), json_(std::move(json)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return copy_text(source_, out); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
    return copy_text(json_, out);
  }

 private:
  std::wstring source_, json_;
};

class Request final : public Args<ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    if (state().resource_failures.request)
      return E_OUTOFMEMORY;
    return copy_text(uri_, out);
  }

 private:
  std::wstring uri_;
};

class ResourceArgs final : public Args<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(std::wstring uri)
      : request_(ComPtr<ICoreWebView2WebResourceRequest>::adopt(new Request(std::move(uri)))) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    *out = request_.get();
    request_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    response_ = ComPtr<ICoreWebView2WebResourceResponse>::share(response);
    return S_OK;
  }
  ICoreWebView2WebResourceResponse* response() const { return response_.get(); }

 private:
  ComPtr<ICoreWebView2WebResourceRequest> request_;
  ComPtr<ICoreWebView2WebResourceResponse> response_;
};

// The arguments of an event about one address, which the shell reads with get_Uri.
template <class Interface>
class UriArgs : public Args<Interface> {
 public:
  explicit UriArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return this->copy_text(uri_, out); }

 private:
  std::wstring uri_;
};

// A setter of the event's arguments that keeps what the shell set in `member`.
#define STANDIN_SETTER(method, Type, member)              \
  HRESULT STDMETHODCALLTYPE method(Type value) override { \
    member = value;                                       \
    return S_OK;                                          \
  }
// A getter of the event's arguments that answers `member`.
#define STANDIN_GETTER(method, Type, member)               \
  HRESULT STDMETHODCALLTYPE method(Type* value) override { \
    if (value == nullptr)                                  \
      return E_POINTER;                                    \
    *value = member;                                       \
    return S_OK;                                           \
  }

class NavigationArgs final : public UriArgs<ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationArgs(std::wstring uri, UINT64 id) : UriArgs(std::move(uri)), id_(id) {}
  STANDIN_SETTER(put_Cancel, BOOL, cancelled)
  STANDIN_GETTER(get_NavigationId, UINT64, id_)
  BOOL cancelled = FALSE;

 private:
  UINT64 id_;
};

class NavigationCompletedArgs final : public Args<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavigationCompletedArgs(UINT64 id, BOOL succeeded, COREWEBVIEW2_WEB_ERROR_STATUS status)
      : id_(id), succeeded_(succeeded), status_(status) {}
  STANDIN_GETTER(get_NavigationId, UINT64, id_)
  STANDIN_GETTER(get_IsSuccess, BOOL, succeeded_)
  STANDIN_GETTER(get_WebErrorStatus, COREWEBVIEW2_WEB_ERROR_STATUS, status_)

 private:
  UINT64 id_;
  BOOL succeeded_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
};

class NewWindowArgs final : public UriArgs<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  using UriArgs::UriArgs;
  STANDIN_SETTER(put_Handled, BOOL, handled)
  BOOL handled = FALSE;
};

class PermissionArgs final : public UriArgs<ICoreWebView2PermissionRequestedEventArgs> {
 public:
  using UriArgs::UriArgs;
  STANDIN_SETTER(put_State, COREWEBVIEW2_PERMISSION_STATE, permission_state)
  // The runtime's default: ask the user.
  COREWEBVIEW2_PERMISSION_STATE permission_state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};

class DownloadArgs final : public Args<ICoreWebView2DownloadStartingEventArgs> {
 public:
  STANDIN_SETTER(put_Cancel, BOOL, cancelled)
  STANDIN_SETTER(put_Handled, BOOL, handled)
  BOOL cancelled = FALSE;
  BOOL handled = FALSE;
};

// The shell cancels the launch without reading where it goes.
class LaunchingExternalArgs final : public Args<ICoreWebView2LaunchingExternalUriSchemeEventArgs> {
 public:
  STANDIN_SETTER(put_Cancel, BOOL, cancelled)
  BOOL cancelled = FALSE;
};

#undef STANDIN_SETTER
#undef STANDIN_GETTER

#pragma GCC diagnostic pop

// The runtime's filter syntax: "*" stands for any run of characters.
bool matches_filter(std::wstring_view pattern, std::wstring_view uri) {
  if (pattern.empty())
    return uri.empty();
  if (pattern.front() == L'*') {
    for (std::size_t skip = 0; skip <= uri.size(); ++skip) {
      if (matches_filter(pattern.substr(1), uri.substr(skip)))
        return true;
    }
    return false;
  }
  return !uri.empty() && pattern.front() == uri.front() &&
         matches_filter(pattern.substr(1), uri.substr(1));
}

Json snapshot() {
  const Recorded& r = state().recorded;
  Json filters = Json::array();
  for (const auto& [uri, context] : r.filters)
    filters.push_back({{"uri", to_utf8(uri)}, {"context", context}});
  Json scripts = Json::array();
  for (const auto& script : r.scripts)
    scripts.push_back(to_utf8(script));
  Json navigations = Json::array();
  for (const auto& uri : r.navigations)
    navigations.push_back(to_utf8(uri));
  Json posted = Json::array();
  for (const auto& json : r.posted)
    posted.push_back(to_utf8(json));
  Json loader_variables = Json::object();
  for (const auto& [name, value] : r.loader_variables)
    loader_variables[name] = to_utf8(value);
  return {
      {"entry", r.entry},
      {"loader_variables", loader_variables},
      {"command_line", to_utf8(r.command_line)},
      {"user_data_folder", to_utf8(r.user_data_folder)},
      {"check_running_instance", r.check_running_instance},
      {"runtime_type", r.runtime_type},
      {"options_given", r.options_given},
      {"parent", reinterpret_cast<std::uintptr_t>(r.parent)},
      {"filters", filters},
      {"scripts", scripts},
      {"settings", r.settings},
      {"navigations", navigations},
      {"posted", posted},
      {"refused", r.refused},
      {"asked", r.asked},
      {"bounds", {r.bounds.left, r.bounds.top, r.bounds.right, r.bounds.bottom}},
      {"bounds_changes", r.bounds_changes},
      {"visible", r.visible},
      {"focused", r.focused},
      {"closed", r.closed},
      {"handlers",
       {{"web_message", state().handlers.web_message.size()},
        {"resource", state().handlers.resource.size()},
        {"navigation", state().handlers.navigation.size()},
        {"frame_navigation", state().handlers.frame_navigation.size()},
        {"new_window", state().handlers.new_window.size()},
        {"permission", state().handlers.permission.size()},
        {"download", state().handlers.download.size()},
        {"navigation_completed", state().handlers.navigation_completed.size()},
        {"launching_external", state().handlers.launching_external.size()}}},
  };
}

// Hands `args` to every handler the shell added for the event, in the order added.
template <class Handler, class Arguments>
void raise_event(const std::vector<ComPtr<Handler>>& handlers, Arguments* args) {
  for (const auto& handler : handlers)
    handler->Invoke(state().view.get(), args);
}

// `fail_request`: the request's address cannot be read; `fail_responses`: so many responses
// cannot be made. Both hold for this request only.
Json request_resource(const std::wstring& uri, const Json& request) {
  bool filtered = false;
  for (const auto& [pattern, context] : state().recorded.filters)
    filtered = filtered || matches_filter(pattern, uri);
  if (!filtered)
    return {{"handled", false}};
  auto args = ComPtr<ResourceArgs>::adopt(new ResourceArgs(uri));
  state().resource_failures = {request.value("fail_request", false),
                               request.value("fail_responses", 0)};
  raise_event(state().handlers.resource, args.get());
  state().resource_failures = {};
  auto read = args->response() != nullptr ? read_response(args->response()) : std::nullopt;
  if (!read)
    return {{"handled", false}};
  return {{"handled", true},
          {"status", read->status},
          {"reason", to_utf8(read->reason)},
          {"headers", to_utf8(read->headers)},
          {"body", read->body}};
}

Json perform(const Json& request) {
  const std::string op = request.value("op", "");
  if (op == "snapshot")
    return snapshot();
  if (op == "reset") {
    state().recorded = Recorded{};
    state().handlers = Handlers{};
    state().view.reset();
    return Json::object();
  }
  const std::wstring uri = to_wide(request.value("uri", ""));
  if (op == "web_message") {
    auto args = ComPtr<ICoreWebView2WebMessageReceivedEventArgs>::adopt(new WebMessageArgs(
        to_wide(request.value("source", "")), to_wide(request.value("json", ""))));
    raise_event(state().handlers.web_message, args.get());
    return Json::object();
  }
  if (op == "resource")
    return request_resource(uri, request);
  if (op == "navigate" || op == "frame_navigate") {
    auto args =
        ComPtr<NavigationArgs>::adopt(new NavigationArgs(uri, request.value("id", UINT64{0})));
    raise_event(op == "navigate" ? state().handlers.navigation : state().handlers.frame_navigation,
                args.get());
    return {{"cancelled", args->cancelled != FALSE}};
  }
  // The end of the view's navigation `id`: `succeeded`, else failed with the web error
  // `status`.
  if (op == "navigation_completed") {
    auto args = ComPtr<NavigationCompletedArgs>::adopt(new NavigationCompletedArgs(
        request.value("id", UINT64{0}), request.value("succeeded", false) ? TRUE : FALSE,
        static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(request.value("status", 0))));
    raise_event(state().handlers.navigation_completed, args.get());
    return Json::object();
  }
  if (op == "launch_external") {
    auto args = ComPtr<LaunchingExternalArgs>::adopt(new LaunchingExternalArgs());
    raise_event(state().handlers.launching_external, args.get());
    return {{"cancelled", args->cancelled != FALSE}};
  }
  if (op == "permission") {
    auto args = ComPtr<PermissionArgs>::adopt(new PermissionArgs(uri));
    raise_event(state().handlers.permission, args.get());
    return {{"state", static_cast<int>(args->permission_state)}};
  }
  if (op == "download") {
    auto args = ComPtr<DownloadArgs>::adopt(new DownloadArgs());
    raise_event(state().handlers.download, args.get());
    return {{"cancelled", args->cancelled != FALSE}, {"handled", args->handled != FALSE}};
  }
  if (op == "new_window") {
    auto args = ComPtr<NewWindowArgs>::adopt(new NewWindowArgs(uri));
    raise_event(state().handlers.new_window, args.get());
    return {{"handled", args->handled != FALSE}};
  }
  return {{"error", "unknown op " + op}};
}

}  // namespace

State& state() {
  static State the_state;
  return the_state;
}

bool withheld(std::string_view name) {
  char value[1024] = {};
  const DWORD length = GetEnvironmentVariableA("VELMORA_STANDIN_WITHHOLD", value, sizeof value);
  if (length == 0 || length >= sizeof value)
    return false;
  std::string_view names(value, length);
  while (!names.empty()) {
    const std::size_t comma = names.find(',');
    if (names.substr(0, comma) == name)
      return true;
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
  }
  return false;
}

bool asked_to_fail(const wchar_t* step) {
  wchar_t value[64] = {};
  const DWORD length = GetEnvironmentVariableW(L"VELMORA_STANDIN_FAIL", value, 64);
  return length > 0 && length < 64 && std::wstring_view(value) == step;
}

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty())
    return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

std::wstring to_wide(std::string_view utf8) {
  if (utf8.empty())
    return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
  return text;
}

}  // namespace standin

extern "C" {

__declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_type, LPCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return standin::create_environment("CreateWebViewEnvironmentWithOptionsInternal",
                                     user_data_folder, check_running_instance, runtime_type,
                                     options, handler);
}

// As the SDK's loader declares it.
__declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR /*browser_folder*/, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return standin::create_environment("CreateCoreWebView2EnvironmentWithOptions", user_data_folder,
                                     false, -1, options, handler);
}

// Runs one JSON request on the shell's window thread (or at once when no environment exists)
// and gives the JSON answer, allocated with CoTaskMemAlloc for the caller to free.
__declspec(dllexport) char* StandinCall(const char* request_text) {
  using standin::Json;
  Json answer;
  Json request = Json::parse(request_text, nullptr, /*allow_exceptions=*/false);
  std::function<void()> work = [&] { answer = standin::perform(request); };
  HWND window = standin::state().message_window;
  if (window == nullptr) {
    work();
  } else {
    DWORD_PTR ignored = 0;
    if (!SendMessageTimeoutW(window, standin::kTestRequestMessage, 0,
                             reinterpret_cast<LPARAM>(&work), SMTO_NORMAL,
                             standin::kTestRequestDeadlineMs, &ignored)) {
      answer = {{"error", "the shell's thread did not take the request"}};
    }
  }
  const std::string text = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
  char* copy = static_cast<char*>(CoTaskMemAlloc(text.size() + 1));
  if (copy != nullptr)
    std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // extern "C"
