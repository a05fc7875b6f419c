// The WebView2 interfaces as the official SDK declares them (WebView2.h, vendored unchanged
// under third_party/webview2 and included as a system header), and the one name of ours beside
// them: the entry of the runtime's client library that the built-in loader calls. The SDK's
// own loader is not used: its static library does not link with MinGW-w64's linker, and its
// DLL would have to sit beside the program, which runs from Downloads.
#pragma once

#include <windows.h>

#include <WebView2.h>

namespace velmora::webview2 {

// The runtime client library's entry (EmbeddedBrowserWebView.dll), as the open-source
// loaders call it: whether to reuse a running browser process, the kind of runtime (0 for an
// installed one, 1 for a fixed-version one in a chosen folder), the user data folder, the
// options (may be null) and the completion.
using CreateWebViewEnvironmentWithOptionsInternal = HRESULT(STDMETHODCALLTYPE*)(
    bool check_running_instance, int runtime_type, LPCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace velmora::webview2
