// The stand-in runtime itself: a method the shell is not expected to call answers E_NOTIMPL and
// is recorded, and an interface the stand-in does not offer is not handed out. The window tests'
// empty list of refused calls means something only because of this.
#include <gtest/gtest.h>

#include <chrono>

#include "src/shell/webview2/com_callback.h"
#include "src/shell/webview2/webview2_sdk.h"
#include "tests/webview2/standin_client.h"

namespace velmora::webview2 {
namespace {

using webview2_test::Json;

using Completed = ComCallback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                              IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                              HRESULT, ICoreWebView2Environment*>;

TEST(Standin, RefusesAndRecordsAMethodTheShellMustNotCall) {
  HMODULE module = LoadLibraryW(webview2_test::standin_library().c_str());
  ASSERT_NE(module, nullptr);
  auto create =
      reinterpret_cast<CreateWebViewEnvironmentWithOptionsInternal>(reinterpret_cast<void*>(
          GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
  ASSERT_NE(create, nullptr);
  webview2_test::standin_call(webview2_test::standin_library(), {{"op", "reset"}});

  ComPtr<ICoreWebView2Environment> environment;
  auto completed = Completed::create([&environment](HRESULT, ICoreWebView2Environment* made) {
    environment = ComPtr<ICoreWebView2Environment>::share(made);
    return S_OK;
  });
  ASSERT_EQ(create(true, 0, L"C:\\standin-data", nullptr, completed.get()), S_OK);
  // The completion comes through this thread's messages, as the runtime's does.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!environment && std::chrono::steady_clock::now() < deadline) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageW(&message);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  ASSERT_TRUE(environment);

  LPWSTR version = nullptr;
  EXPECT_EQ(environment->get_BrowserVersionString(&version), E_NOTIMPL);
  void* newer = nullptr;
  EXPECT_EQ(environment->QueryInterface(IID_ICoreWebView2Environment2, &newer), E_NOINTERFACE);
  EXPECT_EQ(newer, nullptr);
  const Json snapshot =
      webview2_test::standin_call(webview2_test::standin_library(), {{"op", "snapshot"}});
  EXPECT_EQ(snapshot["refused"],
            Json::array({"ICoreWebView2Environment::get_BrowserVersionString"}));

  environment.reset();
  webview2_test::standin_call(webview2_test::standin_library(), {{"op", "reset"}});
}

}  // namespace
}  // namespace velmora::webview2
