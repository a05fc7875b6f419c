// What the window tests share: where the stand-in runtime lives, its registration in the
// registry (set for a test's duration, removed after) and the other places a runtime can be
// named, and the stand-in's test entry.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "src/shell/webview2/runtime_loader.h"
#include "tests/support/child_role.h"

namespace webview2_test {

using Json = nlohmann::json;

inline std::filesystem::path test_folder() {
  return test_support::own_program().parent_path();
}

inline std::filesystem::path standin_folder() {
  return test_folder() / VELMORA_STANDIN_FOLDER;
}

inline std::filesystem::path standin_library() {
  return standin_folder() / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll";
}

inline const wchar_t* const kClientStateKey =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline const wchar_t* const kPolicyKey =
    L"SOFTWARE\\Policies\\Microsoft\\Edge\\WebView2\\BrowserExecutableFolder";
inline const wchar_t* const kFolderVariable = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";

// Removes every place a runtime can be named, and every other setting the loader reads: each
// channel's registration, machine-wide and the user's, the policies and the variables.
inline void clear_runtime_registrations() {
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    for (const auto& channel : velmora::webview2::kRuntimeChannels) {
      RegDeleteKeyExW(root, std::wstring(channel.client_state_key).c_str(), KEY_WOW64_32KEY, 0);
    }
    RegDeleteKeyExW(root, kPolicyKey, 0, 0);
    RegDeleteKeyExW(root, std::wstring(velmora::webview2::kChannelPreferencePolicyKey).c_str(), 0,
                    0);
    RegDeleteKeyExW(root, std::wstring(velmora::webview2::kUserDataFolderPolicyKey).c_str(), 0, 0);
  }
  SetEnvironmentVariableW(kFolderVariable, nullptr);
  SetEnvironmentVariableW(velmora::webview2::kChannelPreferenceVariable.data(), nullptr);
  for (std::wstring_view variable : velmora::webview2::kRefusedVariables)
    SetEnvironmentVariableW(std::wstring(variable).c_str(), nullptr);
}

inline void set_registry_text(HKEY root, const wchar_t* key_name, REGSAM view,
                              const wchar_t* value_name, const std::wstring& value, DWORD type) {
  HKEY key = nullptr;
  RegCreateKeyExW(root, key_name, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key, nullptr);
  RegSetValueExW(key, value_name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

// Registers `folder` as a channel's runtime under `root` (32-bit view) while it lives; the
// stable channel unless another key is given.
class RuntimeRegistration {
 public:
  RuntimeRegistration(HKEY root, const std::filesystem::path& folder,
                      std::wstring key = kClientStateKey, DWORD type = REG_SZ)
      : root_(root), key_(std::move(key)) {
    set_registry_text(root, key_.c_str(), KEY_WOW64_32KEY, L"EBWebView", folder.native(), type);
  }
  ~RuntimeRegistration() { RegDeleteKeyExW(root_, key_.c_str(), KEY_WOW64_32KEY, 0); }
  RuntimeRegistration(const RuntimeRegistration&) = delete;
  RuntimeRegistration& operator=(const RuntimeRegistration&) = delete;

 private:
  HKEY root_;
  std::wstring key_;
};

// One request to the stand-in loaded from `library` (the shell must have loaded it).
inline Json standin_call(const std::filesystem::path& library, const Json& request) {
  HMODULE module = GetModuleHandleW(library.c_str());
  if (module == nullptr)
    return {{"error", "the stand-in is not loaded"}};
  using Call = char* (*)(const char*);
  auto call =
      reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(module, "StandinCall")));
  if (call == nullptr)
    return {{"error", "the stand-in has no StandinCall"}};
  char* reply = call(request.dump().c_str());
  Json answer = Json::parse(reply != nullptr ? reply : "null", nullptr, false);
  CoTaskMemFree(reply);
  return answer;
}

// Polls `ready` until it holds; false when the deadline passes first. The deadline only
// keeps a broken shell from hanging the suite; no test depends on how soon it holds.
inline bool eventually(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ready();
}

}  // namespace webview2_test
