// Finds the WebView2 runtime at run time and starts creating an environment, so the program
// links none of the SDK's loaders and ships as one file. The runtime is looked for where the
// vendor's own loader looks, in this order:
//   1. the BrowserExecutableFolder policy for this program's file name (or "*"), machine-wide,
//      then the user's: an administrator's choice of a fixed-version runtime;
//   2. the WEBVIEW2_BROWSER_EXECUTABLE_FOLDER environment variable: a developer's choice;
//   3. the installed runtimes the registry names, the stable channel first, then Beta, Dev
//      and Canary, each machine-wide (32-bit view) before the user's; the other way round when
//      the releaseChannelPreference policy, else WEBVIEW2_RELEASE_CHANNEL_PREFERENCE, is "1".
// The userDataFolder policy moves the browser data. Settings that would let whoever starts
// the program steer the browser are refused before the runtime's library is loaded, as that
// library may read them itself: WEBVIEW2_USER_DATA_FOLDER and
// WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS are removed from the process environment, and a
// command line holding --edge-webview-switches starts no runtime.
// A folder from 1 or 2 is used as it is: when it holds no runtime, that is the error (the
// choice is not silently replaced by another runtime). Every runtime folder holds the client
// library at the same place, and that library creates the environment. No library is ever
// looked for beside the program: a setup program runs from Downloads, where a planted DLL
// with a loader's name would otherwise run inside it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "src/shell/webview2/webview2_sdk.h"

namespace velmora::webview2 {

// A channel's registration, under HKLM in the 32-bit view, else under HKCU.
struct RuntimeChannel {
  std::string_view name;
  std::wstring_view client_state_key;
};
inline constexpr std::wstring_view kRuntimeFolderValue = L"EBWebView";
inline constexpr RuntimeChannel kRuntimeChannels[] = {
    {"stable",
     L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"},
    {"Beta",
     L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}"},
    {"Dev",
     L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}"},
    {"Canary",
     L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{65C35B14-6C1D-4122-AC46-7148CC9D6497}"},
};
// The policy key; its values are named by a program's file name, or "*" for every program.
inline constexpr std::wstring_view kRuntimeFolderPolicyKey =
    L"SOFTWARE\\Policies\\Microsoft\\Edge\\WebView2\\BrowserExecutableFolder";
inline constexpr std::wstring_view kRuntimeFolderVariable = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
inline constexpr std::wstring_view kChannelPreferencePolicyKey =
    L"SOFTWARE\\Policies\\Microsoft\\Edge\\WebView2\\releaseChannelPreference";
inline constexpr std::wstring_view kChannelPreferenceVariable =
    L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE";
inline constexpr std::wstring_view kUserDataFolderPolicyKey =
    L"SOFTWARE\\Policies\\Microsoft\\Edge\\WebView2\\userDataFolder";
// Removed from the process environment before the runtime's library is loaded.
inline constexpr std::wstring_view kRefusedVariables[] = {L"WEBVIEW2_USER_DATA_FOLDER",
                                                          L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"};
// The runtime appends this switch's value, read from the program's command line, to the
// browser's.
inline constexpr std::wstring_view kRefusedSwitch = L"--edge-webview-switches";
// The client library, relative to the runtime's folder.
inline constexpr std::wstring_view kRuntimeClientLibrary =
    L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";

// The oldest runtime build (the third part of its version) that has every interface the shell
// calls: the download-starting event, through which downloads are cancelled, arrived with
// build 902 (after the setting that turns browser accelerator keys off, 864). An older runtime
// is passed over like a missing one rather than failing later at set-up.
inline constexpr unsigned long kMinimumRuntimeBuild = 902;

// The build of a runtime version "major.minor.build.patch"; none when the text is not one.
std::optional<unsigned long> runtime_build(std::wstring_view version);

// Where the runtime in use was named.
enum class RuntimeSource { kMachinePolicy, kUserPolicy, kEnvironment, kRegistered };

struct FoundRuntime {
  std::filesystem::path client_library;
  // The folder's last component when it is a version; empty for a chosen folder named
  // otherwise (a fixed-version runtime may sit in any folder).
  std::wstring version;
  RuntimeSource source;
  std::string channel;  // the registered channel's name; empty for a chosen folder
};

// The runtime to use for the program named `program_file_name` (for example
// "velmora-gui.exe"), or why there is none.
std::expected<FoundRuntime, std::string> find_runtime(std::wstring_view program_file_name);

// Starts creating an environment whose browser data lives in `user_data_folder` (unless the
// userDataFolder policy names a full path for it); the result
// comes later, on this thread's message loop, through `handler`. The library that serves the
// environment stays loaded for the life of the process: the objects it creates live that long.
std::expected<FoundRuntime, std::string> start_environment_creation(
    std::wstring_view program_file_name, const std::filesystem::path& user_data_folder,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// The file name of the running program.
std::wstring running_program_file_name();

}  // namespace velmora::webview2
