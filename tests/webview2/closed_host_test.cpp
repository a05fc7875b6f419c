// A web view host that was closed while the runtime still had a resource request or a web
// message on its way: both arrive through the stand-in after the close and are ignored (no
// answer built from the released environment, no command run).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "src/shell/webview2/web_view_host.h"
#include "src/shell/webview2/window_app.h"
#include "tests/webview2/standin_client.h"

namespace velmora::webview2 {
namespace {

using webview2_test::Json;

Json standin(const Json& request) {
  return webview2_test::standin_call(webview2_test::standin_library(), request);
}

// Runs this thread's messages until `ready` holds or the deadline passes.
bool pump_until(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (ready())
      return true;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return ready();
}

TEST(ClosedHost, IgnoresAResourceRequestOrMessageThatArrivesAfterTheClose) {
  webview2_test::clear_runtime_registrations();
  standin({{"op", "reset"}});
  webview2_test::RuntimeRegistration runtime(HKEY_LOCAL_MACHINE, webview2_test::standin_folder());
  HWND window = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW, 0, 0, 420, 520, nullptr,
                                nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);

  int commands_run = 0;
  CommandBodies bodies;
  bodies.open_screens = [&commands_run](AppHandle&) -> CommandResult {
    ++commands_run;
    return nullptr;
  };
  const CommandDispatcher dispatcher(std::move(bodies));
  auto host = std::make_shared<WebViewHost>(window, dispatcher, std::make_shared<WindowApp>(),
                                            [](std::string) {});
  const WebViewPlaces places{L"velmora-gui.exe",
                             std::filesystem::temp_directory_path() / "velmora-closed-host"};
  auto started = host->start(places, L"https://velmora.localhost/index.html");
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(pump_until([] {
    const Json snapshot = standin({{"op", "snapshot"}});
    return !snapshot["navigations"].empty() && snapshot["handlers"]["resource"] == 1;
  }));

  const Json page_message = {{"op", "web_message"},
                             {"source", "https://velmora.localhost/index.html"},
                             {"json", R"({"id":1,"name":"open_screens"})"}};
  const Json page_asset = {{"op", "resource"}, {"uri", "https://velmora.localhost/index.html"}};
  // While open, both are served: the fixture can tell served from ignored.
  EXPECT_EQ(standin(page_asset)["status"], 200);
  standin(page_message);
  EXPECT_EQ(commands_run, 1);

  host->close();
  EXPECT_EQ(standin({{"op", "snapshot"}})["closed"], true);
  EXPECT_EQ(standin(page_asset)["handled"], false);
  standin(page_message);
  EXPECT_EQ(commands_run, 1);

  host.reset();
  DestroyWindow(window);
  standin({{"op", "reset"}});
  webview2_test::clear_runtime_registrations();
}

}  // namespace
}  // namespace velmora::webview2
