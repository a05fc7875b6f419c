// The part of the WebView2 COM interface this shell uses, declared from the interface's
// published facts: each interface's IID where the shell asks for it by IID, and the order of
// the methods in each interface's table. A slot the shell never calls is a reserved entry that
// keeps the order; it is never called. The program links without the vendor's SDK: the runtime
// is found and loaded at run time (runtime_loader.h).
//
// COM objects are released through Release, never deleted through these types, so none of
// them has a virtual destructor.
#pragma once

#include <objidl.h>
#include <unknwn.h>
#include <windows.h>

#include <cstdint>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace velmora::webview2 {

#define VELMORA_RESERVED_SLOT(n) virtual HRESULT STDMETHODCALLTYPE reserved_slot_##n() = 0

struct EventRegistrationToken {
  std::int64_t value;
};

// COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL
inline constexpr int kWebResourceContextAll = 0;
// COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC
inline constexpr int kMoveFocusProgrammatic = 0;

// IIDs of the callback interfaces the shell implements (the runtime may ask a callback for
// them) and of the one interface the shell asks the runtime for.
inline constexpr IID kIidEnvironmentCompletedHandler = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
inline constexpr IID kIidControllerCompletedHandler = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr IID kIidWebMessageReceivedHandler = {
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
inline constexpr IID kIidWebResourceRequestedHandler = {
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
inline constexpr IID kIidNavigationStartingHandler = {
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
inline constexpr IID kIidNewWindowRequestedHandler = {
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
inline constexpr IID kIidAddScriptCompletedHandler = {
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
inline constexpr IID kIidSettings3 = {
    0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;

// The response the environment builds for a resource request; the shell only hands it on.
struct ICoreWebView2WebResourceResponse : IUnknown {};

struct ICoreWebView2WebResourceRequest : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // slot 3
};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  VELMORA_RESERVED_SLOT(4);  // get_Response
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
};

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;     // slot 3
  VELMORA_RESERVED_SLOT(4);                                       // get_IsUserInitiated
  VELMORA_RESERVED_SLOT(5);                                       // get_IsRedirected
  VELMORA_RESERVED_SLOT(6);                                       // get_RequestHeaders
  VELMORA_RESERVED_SLOT(7);                                       // get_Cancel
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;  // slot 8
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;       // slot 3
  VELMORA_RESERVED_SLOT(4);                                         // put_NewWindow
  VELMORA_RESERVED_SLOT(5);                                         // get_NewWindow
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;  // slot 6
};

struct ICoreWebView2Settings : IUnknown {
  VELMORA_RESERVED_SLOT(3);  // get_IsScriptEnabled
  VELMORA_RESERVED_SLOT(4);  // put_IsScriptEnabled
  VELMORA_RESERVED_SLOT(5);  // get_IsWebMessageEnabled
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) = 0;  // slot 6
  VELMORA_RESERVED_SLOT(7);  // get_AreDefaultScriptDialogsEnabled
  VELMORA_RESERVED_SLOT(8);  // put_AreDefaultScriptDialogsEnabled
  VELMORA_RESERVED_SLOT(9);  // get_IsStatusBarEnabled
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL enabled) = 0;  // slot 10
  VELMORA_RESERVED_SLOT(11);  // get_AreDevToolsEnabled
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;  // slot 12
  VELMORA_RESERVED_SLOT(13);  // get_AreDefaultContextMenusEnabled
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;  // 14
  VELMORA_RESERVED_SLOT(15);  // get_AreHostObjectsAllowed
  VELMORA_RESERVED_SLOT(16);  // put_AreHostObjectsAllowed
  VELMORA_RESERVED_SLOT(17);  // get_IsZoomControlEnabled
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;  // slot 18
};

// ICoreWebView2Settings2 adds two slots (the user agent); Settings3 follows them.
struct ICoreWebView2Settings3 : ICoreWebView2Settings {
  VELMORA_RESERVED_SLOT(19);  // get_IsBuiltInErrorPageEnabled
  VELMORA_RESERVED_SLOT(20);  // put_IsBuiltInErrorPageEnabled
  VELMORA_RESERVED_SLOT(21);  // get_UserAgent
  VELMORA_RESERVED_SLOT(22);  // put_UserAgent
  VELMORA_RESERVED_SLOT(23);  // get_AreBrowserAcceleratorKeysEnabled
  virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL enabled) = 0;  // 24
};

// The callbacks: each has one method after IUnknown's, Invoke.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result,
                                           ICoreWebView2Environment* environment) = 0;
};
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Controller* controller) = 0;
};
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NavigationStartingEventArgs* args) = 0;
};
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR id) = 0;
};

struct ICoreWebView2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;  // 3
  VELMORA_RESERVED_SLOT(4);                                     // get_Source
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;  // 5
  VELMORA_RESERVED_SLOT(6);                                     // NavigateToString
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) = 0;
  VELMORA_RESERVED_SLOT(8);   // remove_NavigationStarting
  VELMORA_RESERVED_SLOT(9);   // add_ContentLoading
  VELMORA_RESERVED_SLOT(10);  // remove_ContentLoading
  VELMORA_RESERVED_SLOT(11);  // add_SourceChanged
  VELMORA_RESERVED_SLOT(12);  // remove_SourceChanged
  VELMORA_RESERVED_SLOT(13);  // add_HistoryChanged
  VELMORA_RESERVED_SLOT(14);  // remove_HistoryChanged
  VELMORA_RESERVED_SLOT(15);  // add_NavigationCompleted
  VELMORA_RESERVED_SLOT(16);  // remove_NavigationCompleted
  VELMORA_RESERVED_SLOT(17);  // add_FrameNavigationStarting
  VELMORA_RESERVED_SLOT(18);  // remove_FrameNavigationStarting
  VELMORA_RESERVED_SLOT(19);  // add_FrameNavigationCompleted
  VELMORA_RESERVED_SLOT(20);  // remove_FrameNavigationCompleted
  VELMORA_RESERVED_SLOT(21);  // add_ScriptDialogOpening
  VELMORA_RESERVED_SLOT(22);  // remove_ScriptDialogOpening
  VELMORA_RESERVED_SLOT(23);  // add_PermissionRequested
  VELMORA_RESERVED_SLOT(24);  // remove_PermissionRequested
  VELMORA_RESERVED_SLOT(25);  // add_ProcessFailed
  VELMORA_RESERVED_SLOT(26);  // remove_ProcessFailed
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) = 0;
  VELMORA_RESERVED_SLOT(28);  // RemoveScriptToExecuteOnDocumentCreated
  VELMORA_RESERVED_SLOT(29);  // ExecuteScript
  VELMORA_RESERVED_SLOT(30);  // CapturePreview
  VELMORA_RESERVED_SLOT(31);  // Reload
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;  // 32
  VELMORA_RESERVED_SLOT(33);  // PostWebMessageAsString
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
      ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) = 0;
  VELMORA_RESERVED_SLOT(35);  // remove_WebMessageReceived
  VELMORA_RESERVED_SLOT(36);  // CallDevToolsProtocolMethod
  VELMORA_RESERVED_SLOT(37);  // get_BrowserProcessId
  VELMORA_RESERVED_SLOT(38);  // get_CanGoBack
  VELMORA_RESERVED_SLOT(39);  // get_CanGoForward
  VELMORA_RESERVED_SLOT(40);  // GoBack
  VELMORA_RESERVED_SLOT(41);  // GoForward
  VELMORA_RESERVED_SLOT(42);  // GetDevToolsProtocolEventReceiver
  VELMORA_RESERVED_SLOT(43);  // Stop
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
      ICoreWebView2NewWindowRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
  VELMORA_RESERVED_SLOT(45);  // remove_NewWindowRequested
  VELMORA_RESERVED_SLOT(46);  // add_DocumentTitleChanged
  VELMORA_RESERVED_SLOT(47);  // remove_DocumentTitleChanged
  VELMORA_RESERVED_SLOT(48);  // get_DocumentTitle
  VELMORA_RESERVED_SLOT(49);  // AddHostObjectToScript
  VELMORA_RESERVED_SLOT(50);  // RemoveHostObjectFromScript
  VELMORA_RESERVED_SLOT(51);  // OpenDevToolsWindow
  VELMORA_RESERVED_SLOT(52);  // add_ContainsFullScreenElementChanged
  VELMORA_RESERVED_SLOT(53);  // remove_ContainsFullScreenElementChanged
  VELMORA_RESERVED_SLOT(54);  // get_ContainsFullScreenElement
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
  VELMORA_RESERVED_SLOT(56);  // remove_WebResourceRequested
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                                  int resource_context) = 0;
};

struct ICoreWebView2Controller : IUnknown {
  VELMORA_RESERVED_SLOT(3);                                           // get_IsVisible
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;  // 4
  VELMORA_RESERVED_SLOT(5);                                           // get_Bounds
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;      // 6
  VELMORA_RESERVED_SLOT(7);                                           // get_ZoomFactor
  VELMORA_RESERVED_SLOT(8);                                           // put_ZoomFactor
  VELMORA_RESERVED_SLOT(9);                                           // add_ZoomFactorChanged
  VELMORA_RESERVED_SLOT(10);                                          // remove_ZoomFactorChanged
  VELMORA_RESERVED_SLOT(11);                                          // SetBoundsAndZoomFactor
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;        // 12
  VELMORA_RESERVED_SLOT(13);                                          // add_MoveFocusRequested
  VELMORA_RESERVED_SLOT(14);                                          // remove_MoveFocusRequested
  VELMORA_RESERVED_SLOT(15);                                          // add_GotFocus
  VELMORA_RESERVED_SLOT(16);                                          // remove_GotFocus
  VELMORA_RESERVED_SLOT(17);                                          // add_LostFocus
  VELMORA_RESERVED_SLOT(18);                                          // remove_LostFocus
  VELMORA_RESERVED_SLOT(19);                                          // add_AcceleratorKeyPressed
  VELMORA_RESERVED_SLOT(20);  // remove_AcceleratorKeyPressed
  VELMORA_RESERVED_SLOT(21);  // get_ParentWindow
  VELMORA_RESERVED_SLOT(22);  // put_ParentWindow
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;         // 23
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;                                     // 24
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) = 0;  // 25
};

struct ICoreWebView2Environment : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  // `headers` are "Name: value" lines separated by CRLF.
  virtual HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status_code, LPCWSTR reason_phrase,
                            LPCWSTR headers, ICoreWebView2WebResourceResponse** response) = 0;
};

// The runtime client library's entry (EmbeddedBrowserWebView.dll), as the open-source
// loaders call it: whether to reuse a running browser process, the kind of runtime (0 for an
// installed one, 1 for a fixed-version one in a chosen folder), the user data folder, the
// options (may be null) and the completion.
using CreateWebViewEnvironmentWithOptionsInternal = HRESULT(STDMETHODCALLTYPE*)(
    bool check_running_instance, int runtime_type, LPCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

#undef VELMORA_RESERVED_SLOT

}  // namespace velmora::webview2

#pragma GCC diagnostic pop
