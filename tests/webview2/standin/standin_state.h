// What the stand-in runtime records of the shell's requests, and the shell's callbacks it
// holds, in one place for the whole library. Touched only on the thread that created the
// environment (the shell's window thread); the test reaches it through `StandinCall`, which
// runs each request on that thread.
#pragma once

#include <windows.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/shell/webview2/com_ptr.h"
#include "src/shell/webview2/webview2_sdk.h"

namespace standin {

using namespace velmora::webview2;
using Json = nlohmann::json;

struct Recorded {
  std::string entry;  // the export that created the environment
  std::wstring user_data_folder;
  bool check_running_instance = false;
  int runtime_type = -1;
  bool options_given = false;
  // What the runtime could read for itself when the environment was created: the loader's
  // variables present in the process environment (name to value), and the command line.
  std::map<std::string, std::wstring> loader_variables;
  std::wstring command_line;
  HWND parent = nullptr;
  std::vector<std::pair<std::wstring, int>> filters;
  std::vector<std::wstring> scripts;
  std::map<std::string, bool> settings;
  std::vector<std::wstring> navigations;
  std::vector<std::wstring> posted;
  // Methods the shell called that the stand-in does not expect it to call ("Interface::name").
  std::vector<std::string> refused;
  // The interfaces the shell asked an object for, whether it got them or not.
  std::set<std::string> asked;
  RECT bounds{};
  int bounds_changes = 0;
  bool visible = false;
  bool focused = false;
  bool closed = false;
  int parent_moves = 0;
};

struct Handlers {
  std::vector<ComPtr<ICoreWebView2WebMessageReceivedEventHandler>> web_message;
  std::vector<ComPtr<ICoreWebView2WebResourceRequestedEventHandler>> resource;
  std::vector<ComPtr<ICoreWebView2NavigationStartingEventHandler>> navigation;
  std::vector<ComPtr<ICoreWebView2NavigationStartingEventHandler>> frame_navigation;
  std::vector<ComPtr<ICoreWebView2NewWindowRequestedEventHandler>> new_window;
  std::vector<ComPtr<ICoreWebView2PermissionRequestedEventHandler>> permission;
  std::vector<ComPtr<ICoreWebView2DownloadStartingEventHandler>> download;
  std::vector<ComPtr<ICoreWebView2NavigationCompletedEventHandler>> navigation_completed;
  std::vector<ComPtr<ICoreWebView2LaunchingExternalUriSchemeEventHandler>> launching_external;
};

// Failures a test asks of the runtime's side of a resource request, for the next one only.
struct ResourceFailures {
  bool request = false;       // the request's address cannot be read
  int responses_to_fail = 0;  // so many responses cannot be made
};

struct State {
  Recorded recorded;
  Handlers handlers;
  ResourceFailures resource_failures;
  HWND message_window = nullptr;  // runs work on the shell's thread
  HWND view_window = nullptr;     // the view's child window inside the shell's window
  ComPtr<ICoreWebView2> view;
};

State& state();

// A failure the test asked for with VELMORA_STANDIN_FAIL: "environment" or "controller".
bool asked_to_fail(const wchar_t* step);

// Whether the test asked the stand-in to play a runtime without the interface `name` (for
// example "ICoreWebView2_18"): VELMORA_STANDIN_WITHHOLD names such interfaces, separated by
// commas. An older runtime lacks the newest interfaces of a chain, so a test withholds an
// interface together with every later one.
bool withheld(std::string_view name);

std::string to_utf8(std::wstring_view wide);
std::wstring to_wide(std::string_view utf8);

}  // namespace standin
