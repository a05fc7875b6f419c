// The window end to end against the stand-in runtime: the loader finds it through the
// registry, the page's assets are served with the policy (a server error when the runtime's
// side fails), bridge calls are answered once each, events reach the page, navigation of the
// view or a frame away is refused, permissions are denied, downloads and launches of external
// URI schemes cancelled, external drops refused and the browser's features turned off, each
// newer interface used only where the runtime has it, a failed load of the page logged, the
// window has its size and styles at 96 and 144 DPI, and a missing or failing runtime is told to
// the user (with the runtime's download page offered) and ends the program with the fault
// status. No method the stand-in does not expect the shell to call is called.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "client_log/logger.h"
#include "platform/child_process.h"
#include "platform/windows/wide_text.h"
#include "src/app/startup.h"
#include "src/core/app_exit.h"
#include "src/core/assets.h"
#include "src/shell/webview2/main_window.h"
#include "src/shell/webview2/webview2_sdk.h"
#include "src/shell/webview2/webview2_shell.h"
#include "tests/webview2/standin_client.h"

namespace velmora::webview2 {
namespace {

// Runs this program's child `role` to its end with LOCALAPPDATA naming a new, empty
// `local_app_data` (the log folder follows it; the child inherits it), then puts it back.
auto run_role_with_local_app_data(const char* role_name,
                                  const std::filesystem::path& local_app_data) {
  std::filesystem::remove_all(local_app_data);
  std::filesystem::create_directories(local_app_data);
  wchar_t old_value[MAX_PATH] = {};
  const bool had_value = GetEnvironmentVariableW(L"LOCALAPPDATA", old_value, MAX_PATH) > 0;
  SetEnvironmentVariableW(L"LOCALAPPDATA", local_app_data.c_str());
  test_support::ChildRole role(role_name);
  auto run = platform::run_to_end(role.command());
  SetEnvironmentVariableW(L"LOCALAPPDATA", had_value ? old_value : nullptr);
  return run;
}

using webview2_test::eventually;
using webview2_test::Json;

constexpr const char* kRoleWindowFacts = "webview2-window-facts";
constexpr const char* kRoleStartWithoutRuntime = "webview2-start-without-runtime";
constexpr const char* kRoleFailedLoads = "webview2-failed-loads";
constexpr const char* kMissingShownMarker = "runtime-missing-shown";

Json standin(const Json& request) {
  return webview2_test::standin_call(webview2_test::standin_library(), request);
}

// What the shell sets against a runtime that has every interface the stand-in offers.
constexpr const char* kEverySetting = R"({"web_messages":true,"context_menus":false,
    "dev_tools":false,"status_bar":false,"zoom_control":false,"built_in_error_page":false,
    "accelerator_keys":false,"password_autosave":false,"general_autofill":false,
    "pinch_zoom":false,"swipe_navigation":false,"external_drop":false})";

// The main window as the system sees it; read on the window's thread.
Json main_window_facts() {
  HWND window = FindWindowW(L"VelmoraMainWindow", nullptr);
  if (window == nullptr)
    return {{"error", "no main window"}};
  RECT client{};
  GetClientRect(window, &client);
  wchar_t title[64] = {};
  GetWindowTextW(window, title, 64);
  return {
      {"dpi", GetDpiForWindow(window)},
      {"client", {client.right - client.left, client.bottom - client.top}},
      {"style", static_cast<std::uint32_t>(GetWindowLongPtrW(window, GWL_STYLE))},
      {"extended_style", static_cast<std::uint32_t>(GetWindowLongPtrW(window, GWL_EXSTYLE))},
      {"title", platform::windows::wide_to_utf8(title)},
      {"visible", IsWindowVisible(window) != FALSE},
  };
}

// The user's answer to the offer of the download page, and what was asked and opened.
struct Dialog {
  bool answer_yes = false;
  std::vector<std::wstring> questions;
  std::vector<std::string> opened;
};

WebView2ShellOptions shell_options(Dialog* dialog) {
  WebView2ShellOptions options;
  options.program_file_name = L"velmora-gui.exe";
  options.local_app_data = std::filesystem::temp_directory_path() / "velmora-window-test";
  options.offer_runtime_download = [dialog](const wchar_t* question) {
    dialog->questions.push_back(question);
    return dialog->answer_yes;
  };
  options.open_address = [dialog](std::string_view address) -> std::expected<void, std::string> {
    dialog->opened.emplace_back(address);
    return {};
  };
  return options;
}

// The view's loads as the runtime reports them: the page's own address failing, stopped and
// succeeding, other addresses failing, and the end of a navigation the view never started.
void play_page_loads() {
  if (!eventually([] { return !standin({{"op", "snapshot"}})["navigations"].empty(); }))
    return;
  const std::string page = "https://velmora.localhost/index.html";
  const struct {
    std::string uri;
    int id;
    bool succeeded;
    COREWEBVIEW2_WEB_ERROR_STATUS status;
  } loads[] = {
      {page, 1, false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET},
      {page, 2, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED},
      {page, 3, true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN},
      {"https://velmora.localhost/other.html", 4, false,
       COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED},
      {"https://example.com/", 5, false, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT},
      {page, 6, false, COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE},
  };
  for (const auto& load : loads) {
    standin({{"op", "navigate"}, {"uri", load.uri}, {"id", load.id}});
    standin({{"op", "navigation_completed"},
             {"id", load.id},
             {"succeeded", load.succeeded},
             {"status", load.status}});
  }
  standin({{"op", "navigation_completed"},
           {"id", 99},
           {"succeeded", false},
           {"status", COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT}});
}

// The window's facts at the process's DPI, for the parent to read, then the window closed.
std::optional<int> play_role(std::string_view role) {
  if (role == kRoleWindowFacts) {
    Dialog dialog;
    WebView2Shell shell(shell_options(&dialog));
    Json facts;
    auto ended =
        shell.run(build_app_settings(), CommandDispatcher(CommandBodies{}), [&facts](AppHandle&) {
          facts = main_window_facts();
          // Closed as the user closes it: an orderly end, status 0.
          PostMessageW(FindWindowW(L"VelmoraMainWindow", nullptr), WM_CLOSE, 0, 0);
        });
    test_support::write_raw(test_support::Stream::kOutput, facts.dump());
    return ended ? *ended : 3;
  }
  if (role == kRoleFailedLoads) {
    // The log goes to the product's folder under the LOCALAPPDATA the parent chose.
    client_log::LogConfig log;
    log.log_dir = client_log::default_log_dir("velmora");
    log.product = "velmora";
    log.version = "0.0.0";
    log.source_name = "gui";
    log.own_file = "gui.jsonl";
    log.files = {"gui.jsonl"};
    client_log::init(std::move(log));
    Dialog dialog;
    WebView2Shell shell(shell_options(&dialog));
    std::thread driver;
    auto ended =
        shell.run(build_app_settings(), CommandDispatcher(CommandBodies{}), [&](AppHandle& app) {
          driver = std::thread([&app] {
            play_page_loads();
            app.request_exit(0);
          });
        });
    if (driver.joinable())
      driver.join();
    return ended ? *ended : 3;
  }
  if (role == kRoleStartWithoutRuntime) {
    // The user answers Yes; the page goes to the opener, and the program still ends with the
    // fault.
    WebView2ShellOptions options;
    options.offer_runtime_download = [](const wchar_t*) {
      test_support::write_raw(test_support::Stream::kOutput, kMissingShownMarker);
      return true;
    };
    options.open_address = [](std::string_view address) -> std::expected<void, std::string> {
      test_support::write_raw(test_support::Stream::kOutput, " opened " + std::string(address));
      return {};
    };
    WebView2Shell shell(std::move(options));
    return run_application(shell);  // a fault never returns: it ends the process
  }
  return std::nullopt;
}

// The program gets per-monitor awareness from its manifest; the test program asks for it.
const bool role_played = [] {
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  test_support::play_child_role_if_asked(play_role);
  return true;
}();

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    webview2_test::clear_runtime_registrations();
    SetEnvironmentVariableW(L"VELMORA_STANDIN_FAIL", nullptr);
    SetEnvironmentVariableW(L"VELMORA_STANDIN_WITHHOLD", nullptr);
    standin({{"op", "reset"}});
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"VELMORA_STANDIN_FAIL", nullptr);
    SetEnvironmentVariableW(L"VELMORA_STANDIN_WITHHOLD", nullptr);
    webview2_test::clear_runtime_registrations();
  }
  Dialog dialog_;
};

// What the page-side driver saw, checked on the test's thread once the window is gone.
struct Seen {
  bool page_loaded = false;
  Json window;
  std::vector<std::pair<std::string, Json>> resources;
  Json navigations = Json::object();
  Json frame_navigations = Json::object();
  Json new_window;
  Json permission;
  Json download;
  Json launch_external;
  std::vector<std::pair<std::string, Json>> failed_resources;
  bool replies_arrived = false;
  bool event_arrived = false;
  bool emitted = false;
  std::vector<Json> posted;
};

std::vector<Json> posted_messages() {
  std::vector<Json> messages;
  const Json snapshot = standin({{"op", "snapshot"}});
  for (const auto& text : snapshot["posted"])
    messages.push_back(Json::parse(text.get<std::string>()));
  return messages;
}

bool has_reply(const std::vector<Json>& posted, int id) {
  for (const auto& message : posted) {
    if (message.contains("id") && message["id"] == id)
      return true;
  }
  return false;
}

void drive_page(AppHandle& app, Seen& seen) {
  const std::string page = "https://velmora.localhost";
  seen.page_loaded = eventually([] {
    const Json snapshot = standin({{"op", "snapshot"}});
    return !snapshot["navigations"].empty() && snapshot["handlers"]["web_message"] == 1;
  });
  if (!seen.page_loaded)
    return;

  for (const std::string& uri : {page + "/index.html", page + "/app.js?v=2", page + "/nope.txt",
                                 std::string("https://example.com/app.js")}) {
    seen.resources.emplace_back(uri, standin({{"op", "resource"}, {"uri", uri}}));
  }
  // The runtime's side failing: the request cannot be read, or the first answer cannot be
  // made. Each is still answered, never left to the network.
  for (const Json& failure : {Json{{"fail_request", true}}, Json{{"fail_responses", 1}}}) {
    Json request = {{"op", "resource"}, {"uri", page + "/index.html"}};
    request.update(failure);
    seen.failed_resources.emplace_back(failure.dump(), standin(request));
  }

  auto message = [&](const std::string& source, const Json& body) {
    standin({{"op", "web_message"}, {"source", source}, {"json", body.dump()}});
  };
  message(page + "/index.html", {{"id", 1}, {"name", "status"}});
  message(page + "/index.html", {{"id", 2}, {"name", "export_logs"}});
  message(page + "/index.html", {{"id", 3}, {"name", "Status"}});
  message(page + "/index.html", {{"id", 4}, {"name", 5}});
  message("https://example.com/", {{"id", 5}, {"name", "export_logs"}});
  // The page's own address after `location.hash` or `history.pushState`.
  message(page + "/index.html?x#y", {{"id", 6}, {"name", "open_screens"}});
  seen.replies_arrived = eventually([] {
    const auto posted = posted_messages();
    return has_reply(posted, 1) && has_reply(posted, 6);
  });

  seen.emitted = app.emit("update", Json{{"version", "1.2.3"}}).has_value();
  seen.event_arrived = eventually([] {
    for (const auto& posted : posted_messages()) {
      if (posted.contains("event"))
        return true;
    }
    return false;
  });

  for (const std::string& uri :
       {page + "/index.html", std::string("https://example.com/"),
        std::string("https://velmora.localhost.example.com/"), std::string("about:blank")}) {
    seen.navigations[uri] = standin({{"op", "navigate"}, {"uri", uri}})["cancelled"];
  }
  for (const std::string& uri :
       {page + "/index.html", std::string("https://example.com/"), std::string("about:blank")}) {
    seen.frame_navigations[uri] = standin({{"op", "frame_navigate"}, {"uri", uri}})["cancelled"];
  }
  seen.new_window = standin({{"op", "new_window"}, {"uri", "https://example.com/"}});
  seen.permission = standin({{"op", "permission"}, {"uri", page + "/index.html"}});
  seen.download = standin({{"op", "download"}, {"uri", page + "/app.js"}});
  seen.launch_external = standin({{"op", "launch_external"}});
  seen.posted = posted_messages();
}

TEST_F(Window, ServesThePageAndAnswersTheBridgeThroughTheRegisteredRuntime) {
  webview2_test::RuntimeRegistration runtime(HKEY_LOCAL_MACHINE, webview2_test::standin_folder());
  CommandBodies bodies;
  bodies.status = [](AppHandle&) -> CommandResult { return Json{{"name", "pc"}}; };
  bodies.export_logs = [](AppHandle&) -> CommandResult {
    return std::unexpected(std::string("No Downloads folder"));
  };
  bodies.open_screens = [](AppHandle&) -> CommandResult { return nullptr; };
  const CommandDispatcher dispatcher(std::move(bodies));

  Seen seen;
  int hook_calls = 0;
  std::thread driver;
  WebView2Shell shell(shell_options(&dialog_));
  auto ended = shell.run(build_app_settings(), dispatcher, [&](AppHandle& app) {
    ++hook_calls;
    seen.window = main_window_facts();
    driver = std::thread([&seen, &app] {
      drive_page(app, seen);
      app.request_exit(7);
    });
  });
  if (driver.joinable())
    driver.join();

  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(*ended, 7);
  EXPECT_EQ(hook_calls, 1);
  EXPECT_TRUE(dialog_.questions.empty());
  ASSERT_TRUE(seen.page_loaded);

  const Json snapshot = standin({{"op", "snapshot"}});
  EXPECT_EQ(snapshot["entry"], "CreateWebViewEnvironmentWithOptionsInternal");
  const auto data_folder =
      std::filesystem::temp_directory_path() / "velmora-window-test" / "velmora" / "WebView2";
  EXPECT_EQ(snapshot["user_data_folder"], data_folder.string());
  EXPECT_NE(snapshot["parent"], 0);
  EXPECT_EQ(snapshot["filters"], Json::parse(R"([{"uri":"https://velmora.localhost/*",
                                                  "context":0}])"));
  ASSERT_EQ(snapshot["scripts"].size(), 1u);
  EXPECT_NE(snapshot["scripts"][0].get<std::string>().find("'bridge'"), std::string::npos);
  EXPECT_EQ(snapshot["settings"], Json::parse(kEverySetting));
  EXPECT_EQ(snapshot["navigations"], Json::array({"https://velmora.localhost/index.html"}));
  EXPECT_EQ(snapshot["bounds"], Json::array({0, 0, 420, 520}));
  EXPECT_TRUE(snapshot["visible"]);
  EXPECT_TRUE(snapshot["focused"]);
  EXPECT_TRUE(snapshot["closed"]);  // the controller is closed with the window
  EXPECT_EQ(snapshot["refused"], Json::array());
  EXPECT_EQ(snapshot["handlers"]["launching_external"], 1);

  // Assets with their types and the policy; other addresses on the origin are answered too
  // (nothing goes to the network), other origins are not the shell's.
  ASSERT_EQ(seen.resources.size(), 4u);
  const std::string policy = "Content-Security-Policy: " + std::string(kContentSecurityPolicy) +
                             "\r\nX-Content-Type-Options: nosniff";
  EXPECT_EQ(seen.resources[0].second["status"], 200);
  EXPECT_EQ(seen.resources[0].second["body"], find_asset("/index.html")->body);
  EXPECT_EQ(seen.resources[0].second["headers"],
            "Content-Type: text/html; charset=utf-8\r\n" + policy);
  EXPECT_EQ(seen.resources[1].second["status"], 200);
  EXPECT_EQ(seen.resources[1].second["body"], find_asset("/app.js")->body);
  EXPECT_EQ(seen.resources[2].second["status"], 404);
  EXPECT_NE(seen.resources[2].second["headers"].get<std::string>().find(policy), std::string::npos);
  EXPECT_EQ(seen.resources[3].second["handled"], false);
  ASSERT_EQ(seen.failed_resources.size(), 2u);
  for (const auto& [failure, answer] : seen.failed_resources) {
    EXPECT_EQ(answer["handled"], true) << failure;
    EXPECT_EQ(answer["status"], 500) << failure;
    EXPECT_EQ(answer["headers"], "Content-Type: text/plain; charset=utf-8\r\n" + policy) << failure;
  }

  // Each call with an id is answered exactly once; a call from another origin runs nothing
  // and is answered with the refusal.
  ASSERT_TRUE(seen.replies_arrived);
  const Json expected_replies = Json::parse(R"([
      {"id":1,"ok":{"name":"pc"}},
      {"id":2,"error":"No Downloads folder"},
      {"id":3,"error":"Command Status not found."},
      {"id":4,"error":"The page sent a malformed command call."},
      {"id":5,"error":"The call did not come from the setup page."},
      {"id":6,"ok":null}])");
  for (const Json& reply : expected_replies) {
    int copies = 0;
    for (const Json& posted : seen.posted)
      copies += posted == reply ? 1 : 0;
    EXPECT_EQ(copies, 1) << reply.dump();
  }

  EXPECT_TRUE(seen.emitted);
  ASSERT_TRUE(seen.event_arrived);
  EXPECT_EQ(std::count(seen.posted.begin(), seen.posted.end(),
                       Json::parse(R"({"event":"update","payload":{"version":"1.2.3"}})")),
            1);

  EXPECT_EQ(seen.navigations, Json::parse(R"({"https://velmora.localhost/index.html":false,
      "https://example.com/":true,"https://velmora.localhost.example.com/":true,
      "about:blank":true})"));
  EXPECT_EQ(seen.frame_navigations, Json::parse(R"({"https://velmora.localhost/index.html":false,
      "https://example.com/":true,"about:blank":true})"));
  EXPECT_EQ(seen.new_window["handled"], true);
  EXPECT_EQ(seen.permission["state"], COREWEBVIEW2_PERMISSION_STATE_DENY);
  EXPECT_EQ(seen.launch_external["cancelled"], true);
  EXPECT_EQ(seen.download, Json::parse(R"({"cancelled":true,"handled":true})"));

  // 96 DPI (the test prefix's): 420 by 520 logical pixels are as many device pixels.
  EXPECT_EQ(seen.window["dpi"], 96);
  EXPECT_EQ(seen.window["client"], Json::array({420, 520}));
  EXPECT_EQ(seen.window["title"], "Velmora");
  EXPECT_EQ(seen.window["visible"], true);
  const auto style = seen.window["style"].get<std::uint32_t>();
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX),
            WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0u);  // neither resized nor maximized
  EXPECT_EQ(FindWindowW(L"VelmoraMainWindow", nullptr), nullptr);
}

// Against runtimes that lack the newer interfaces: the shell asks for each, uses none it did
// not get (nothing refused is called) and keeps the page working; only the two it cannot do
// without (accelerator keys off, downloads cancelled) end the start with the reason.
TEST_F(Window, EachNewerInterfaceIsUsedOnlyWhereTheRuntimeHasIt) {
  webview2_test::RuntimeRegistration runtime(HKEY_LOCAL_MACHINE, webview2_test::standin_folder());
  const Json every_setting = Json::parse(kEverySetting);
  auto without = [&every_setting](std::initializer_list<const char*> names) {
    Json settings = every_setting;
    for (const char* name : names)
      settings.erase(name);
    return settings;
  };
  std::string webview_from_4;
  for (int level = 4; level <= 18; ++level)
    webview_from_4 += (level > 4 ? ",ICoreWebView2_" : "ICoreWebView2_") + std::to_string(level);
  const struct {
    const char* withheld;
    Json settings;          // as set when the page loads
    bool cancels_launches;  // a launch of an external URI scheme
    const char* error;      // the start fails with it, or null
  } cases[] = {
      {"ICoreWebView2_18", every_setting, false, nullptr},
      {"ICoreWebView2Settings6", without({"swipe_navigation"}), true, nullptr},
      {"ICoreWebView2Settings4,ICoreWebView2Settings5,ICoreWebView2Settings6",
       without({"password_autosave", "general_autofill", "pinch_zoom", "swipe_navigation"}), true,
       nullptr},
      {"ICoreWebView2Controller4", without({"external_drop"}), true, nullptr},
      {"ICoreWebView2Settings3,ICoreWebView2Settings4,ICoreWebView2Settings5,"
       "ICoreWebView2Settings6",
       Json(), false, "the runtime cannot turn browser accelerator keys off"},
      {webview_from_4.c_str(), Json(), false, "the runtime cannot cancel downloads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.withheld);
    standin({{"op", "reset"}});
    SetEnvironmentVariableA("VELMORA_STANDIN_WITHHOLD", c.withheld);
    dialog_ = Dialog{};
    bool loaded = false;
    Json launch;
    std::thread driver;
    WebView2Shell shell(shell_options(&dialog_));
    // A start that fails ends the program's loop by itself, as without a runtime.
    auto ended =
        shell.run(build_app_settings(), CommandDispatcher(CommandBodies{}), [&](AppHandle& app) {
          if (c.error != nullptr)
            return;
          driver = std::thread([&] {
            loaded = eventually([] {
              const Json snapshot = standin({{"op", "snapshot"}});
              return !snapshot["navigations"].empty();
            });
            if (loaded)
              launch = standin({{"op", "launch_external"}});
            app.request_exit(0);
          });
        });
    if (driver.joinable())
      driver.join();
    const Json snapshot = standin({{"op", "snapshot"}});
    EXPECT_EQ(snapshot["refused"], Json::array());
    // Asked for, then not used: the stand-in withheld it.
    const std::string withheld = c.withheld;
    const std::string first = withheld.substr(0, withheld.find(','));
    EXPECT_NE(std::find(snapshot["asked"].begin(), snapshot["asked"].end(), Json(first)),
              snapshot["asked"].end())
        << snapshot["asked"].dump();
    if (c.error != nullptr) {
      ASSERT_FALSE(ended);
      EXPECT_NE(ended.error().find(c.error), std::string::npos) << ended.error();
      EXPECT_EQ(dialog_.questions.size(), 1u);
      EXPECT_TRUE(snapshot["navigations"].empty());
      continue;
    }
    ASSERT_TRUE(ended) << ended.error();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(snapshot["settings"], c.settings);
    EXPECT_EQ(snapshot["handlers"]["launching_external"], c.cancels_launches ? 1 : 0);
    EXPECT_EQ(launch["cancelled"], c.cancels_launches);
  }
}

// The runtime's error page is off; a failed load of the page's own address is logged as the
// other window logs it, and nothing else is: a stopped load, a success, another address, a
// navigation the view did not start.
TEST_F(Window, AFailedLoadOfThePageIsLogged) {
  webview2_test::RuntimeRegistration runtime(HKEY_LOCAL_MACHINE, webview2_test::standin_folder());
  const auto local_app_data = std::filesystem::temp_directory_path() / "velmora-failed-loads";
  auto run = run_role_with_local_app_data(kRoleFailedLoads, local_app_data);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->stderr_bytes;

  std::ifstream log(local_app_data / "velmora" / "logs" / "gui.jsonl");
  Json failures = Json::array();
  for (std::string line; std::getline(log, line);) {
    const Json record = Json::parse(line, nullptr, false);
    if (record.is_object() && record.value("msg", "") == "The page could not be loaded.") {
      EXPECT_EQ(record["level"], 1) << line;
      failures.push_back({record["error"]["name"], record["error"]["message"]});
    }
  }
  EXPECT_EQ(failures, Json::parse(R"([["PageLoadError","the connection was reset"],
                                      ["PageLoadError","the server cannot be reached"]])"));
}

TEST_F(Window, TheClientAreaScalesWithTheDpi) {
  webview2_test::RuntimeRegistration runtime(HKEY_LOCAL_MACHINE, webview2_test::standin_folder());
  // The system DPI is read when a process starts: the window is opened by a child.
  HKEY desktop = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0,
                          KEY_QUERY_VALUE | KEY_SET_VALUE, &desktop),
            ERROR_SUCCESS);
  DWORD old_dpi = 0;
  DWORD size = sizeof old_dpi;
  const bool had_dpi = RegQueryValueExW(desktop, L"LogPixels", nullptr, nullptr,
                                        reinterpret_cast<BYTE*>(&old_dpi), &size) == ERROR_SUCCESS;
  const DWORD dpi = 144;
  RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                 sizeof dpi);
  test_support::ChildRole role(kRoleWindowFacts);
  auto run = platform::run_to_end(role.command());
  if (had_dpi) {
    RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&old_dpi),
                   sizeof old_dpi);
  } else {
    RegDeleteValueW(desktop, L"LogPixels");
  }
  RegCloseKey(desktop);

  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->stderr_bytes;
  const Json facts = Json::parse(run->stdout_bytes, nullptr, false);
  EXPECT_EQ(facts["dpi"], 144) << run->stdout_bytes;
  EXPECT_EQ(facts["client"], Json::array({630, 780}));
  const SIZE outer = main_window_outer_size({420, 520}, 144);
  const SIZE outer_at_96 = main_window_outer_size({420, 520}, 96);
  EXPECT_GT(outer.cx - 630, 0);  // a frame around the client area, scaled too
  EXPECT_GE(outer.cy - 780, outer_at_96.cy - 520);
}

TEST_F(Window, NoRuntimeIsToldToTheUserWithTheDownloadPageOfferedAndIsTheShellsError) {
  const struct {
    const wchar_t* registered;  // none: nothing registered
    const wchar_t* fail;        // a step the stand-in fails
    std::string error;
    bool answer_yes;
  } cases[] = {
      {nullptr, nullptr, "no Microsoft Edge WebView2 Runtime is installed", true},
      {nullptr, nullptr, "no Microsoft Edge WebView2 Runtime is installed", false},
      {L"C:\\runtime\\86.0.616.0", nullptr, "is older than build 902", false},
      {L"", L"environment", "creating the WebView2 environment failed", true},
      {L"", L"controller", "creating the WebView2 controller failed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error + (c.answer_yes ? ", Yes" : ", No"));
    std::optional<webview2_test::RuntimeRegistration> runtime;
    if (c.registered != nullptr) {
      runtime.emplace(HKEY_LOCAL_MACHINE, *c.registered != L'\0'
                                              ? std::filesystem::path(c.registered)
                                              : webview2_test::standin_folder());
    }
    SetEnvironmentVariableW(L"VELMORA_STANDIN_FAIL", c.fail);
    dialog_ = Dialog{c.answer_yes, {}, {}};
    int hook_calls = 0;
    WebView2Shell shell(shell_options(&dialog_));
    auto ended = shell.run(build_app_settings(), CommandDispatcher(CommandBodies{}),
                           [&](AppHandle&) { ++hook_calls; });
    ASSERT_FALSE(ended);
    EXPECT_NE(ended.error().find(c.error), std::string::npos) << ended.error();
    EXPECT_TRUE(ended.error().starts_with("the Microsoft Edge WebView2 Runtime cannot be used: "));
    ASSERT_EQ(dialog_.questions.size(), 1u);
    EXPECT_EQ(dialog_.questions[0], kRuntimeMissingText);
    // Yes opens Microsoft's download page once; No opens nothing.
    EXPECT_EQ(dialog_.opened, c.answer_yes
                                  ? std::vector<std::string>{"https://developer.microsoft.com/"
                                                             "microsoft-edge/webview2/"}
                                  : std::vector<std::string>{});
    EXPECT_EQ(FindWindowW(L"VelmoraMainWindow", nullptr), nullptr);
  }
}

TEST_F(Window, StartingWithoutARuntimeEndsTheProgramWithTheFaultStatus) {
  const auto local_app_data = std::filesystem::temp_directory_path() / "velmora-no-runtime";
  auto run = run_role_with_local_app_data(kRoleStartWithoutRuntime, local_app_data);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, kFaultExitStatus) << run->stderr_bytes;
  EXPECT_EQ(run->stdout_bytes,
            std::string(kMissingShownMarker) +
                " opened https://developer.microsoft.com/microsoft-edge/webview2/");
  EXPECT_NE(run->stderr_bytes.find("velmora: fault: run Velmora: the Microsoft Edge WebView2 "
                                   "Runtime cannot be used: no Microsoft Edge WebView2 Runtime "
                                   "is installed"),
            std::string::npos)
      << run->stderr_bytes;

  std::ifstream log(local_app_data / "velmora" / "logs" / "gui.jsonl");
  std::stringstream lines;
  lines << log.rdbuf();
  const std::string logged = lines.str();
  EXPECT_NE(logged.find(R"("level":1,"msg":"The WebView2 runtime cannot be used.")"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("no Microsoft Edge WebView2 Runtime is installed"), std::string::npos);
}

}  // namespace
}  // namespace velmora::webview2
