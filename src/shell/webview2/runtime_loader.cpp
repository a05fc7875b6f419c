#include "src/shell/webview2/runtime_loader.h"

#include <windows.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "platform/os_error.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/wide_text.h"

namespace velmora::webview2 {
namespace {

using platform::windows::wide_to_utf8;

// The runtime kinds the client library's entry knows: an installed (registered) runtime, or a
// fixed-version one in a folder of the caller's choosing.
constexpr int kInstalledRuntime = 0;
constexpr int kFixedVersionRuntime = 1;

std::wstring expanded(const std::wstring& text) {
  const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (needed == 0)
    return text;
  std::wstring result(needed, L'\0');
  const DWORD written = ExpandEnvironmentStringsW(text.c_str(), result.data(), needed);
  if (written == 0 || written > needed)
    return text;
  result.resize(written - 1);  // without the terminating null
  return result;
}

// A text value under `root`\`subkey`, REG_SZ or REG_EXPAND_SZ (expanded); none when the key or
// the value is missing, of another type or empty.
std::optional<std::wstring> registry_text(HKEY root, std::wstring_view subkey,
                                          std::wstring_view name, REGSAM view) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, std::wstring(subkey).c_str(), 0, KEY_QUERY_VALUE | view, &opened) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  platform::windows::UniqueRegistryKey key(opened);
  const std::wstring value_name(name);
  // Read as stored and expanded here: the size the registry reports for an expanded value is
  // not reliable before the expansion.
  constexpr DWORD kFlags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  DWORD type = 0;
  DWORD size = 0;
  if (RegGetValueW(key.get(), nullptr, value_name.c_str(), kFlags, &type, nullptr, &size) !=
          ERROR_SUCCESS ||
      size < sizeof(wchar_t)) {
    return std::nullopt;
  }
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(key.get(), nullptr, value_name.c_str(), kFlags, &type, text.data(), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  text.resize(size / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0')
    text.pop_back();
  if (type == REG_EXPAND_SZ)
    text = expanded(text);
  if (text.empty())
    return std::nullopt;
  return text;
}

std::optional<std::wstring> environment_text(std::wstring_view name) {
  const std::wstring variable(name);
  const DWORD needed = GetEnvironmentVariableW(variable.c_str(), nullptr, 0);
  if (needed <= 1)
    return std::nullopt;
  std::wstring text(needed, L'\0');
  const DWORD written = GetEnvironmentVariableW(variable.c_str(), text.data(), needed);
  if (written == 0 || written >= needed)
    return std::nullopt;
  text.resize(written);
  return text;
}

// The last component of a folder, a trailing separator ignored.
std::wstring last_component(std::wstring folder) {
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
    folder.pop_back();
  const auto separator = folder.find_last_of(L"\\/");
  return separator == std::wstring::npos ? folder : folder.substr(separator + 1);
}

std::string too_old(std::string_view which, const std::wstring& version) {
  return std::string(which) + " Microsoft Edge WebView2 Runtime " + wide_to_utf8(version) +
         " is older than build " + std::to_string(kMinimumRuntimeBuild);
}

struct ChosenFolder {
  std::wstring folder;
  RuntimeSource source;
  std::string named_by;
};

struct PolicyValue {
  std::wstring text;
  HKEY root;
  std::wstring name;
};

// A policy under `key` for this program: its own value before "*", machine-wide before the
// user's.
std::optional<PolicyValue> policy_value(std::wstring_view key,
                                        std::wstring_view program_file_name) {
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    for (std::wstring_view name : {program_file_name, std::wstring_view(L"*")}) {
      if (name.empty())
        continue;
      if (auto text = registry_text(root, key, name, 0))
        return PolicyValue{std::move(*text), root, std::wstring(name)};
    }
  }
  return std::nullopt;
}

std::optional<ChosenFolder> chosen_folder(std::wstring_view program_file_name) {
  if (auto policy = policy_value(kRuntimeFolderPolicyKey, program_file_name)) {
    const bool machine = policy->root == HKEY_LOCAL_MACHINE;
    return ChosenFolder{
        policy->text, machine ? RuntimeSource::kMachinePolicy : RuntimeSource::kUserPolicy,
        "the BrowserExecutableFolder policy (" + std::string(machine ? "HKLM" : "HKCU") + ", " +
            wide_to_utf8(policy->name) + ")"};
  }
  if (auto folder = environment_text(kRuntimeFolderVariable))
    return ChosenFolder{*folder, RuntimeSource::kEnvironment, wide_to_utf8(kRuntimeFolderVariable)};
  return std::nullopt;
}

std::expected<FoundRuntime, std::string> use_chosen_folder(const ChosenFolder& chosen) {
  const std::filesystem::path folder(chosen.folder);
  const std::string described = wide_to_utf8(chosen.folder) + " named by " + chosen.named_by;
  // A relative folder would be looked for beside the program, which runs from Downloads.
  if (!folder.is_absolute())
    return std::unexpected("the WebView2 runtime folder " + described + " is not a full path");
  std::filesystem::path library = folder / kRuntimeClientLibrary;
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(library, ignored)) {
    return std::unexpected("the WebView2 runtime folder " + described + " holds no " +
                           wide_to_utf8(kRuntimeClientLibrary));
  }
  std::wstring version = last_component(chosen.folder);
  if (auto build = runtime_build(version)) {
    if (*build < kMinimumRuntimeBuild)
      return std::unexpected(too_old("the", version));
  } else {
    version.clear();
  }
  return FoundRuntime{std::move(library), std::move(version), chosen.source, {}};
}

// Canary first, as the vendor's loader does when asked: the policy decides, else the variable.
bool least_stable_first(std::wstring_view program_file_name) {
  if (auto policy = policy_value(kChannelPreferencePolicyKey, program_file_name))
    return policy->text == L"1";
  return environment_text(kChannelPreferenceVariable) == L"1";
}

std::expected<FoundRuntime, std::string> registered_runtime(bool reversed) {
  std::vector<const RuntimeChannel*> channels;
  for (const RuntimeChannel& channel : kRuntimeChannels)
    channels.push_back(&channel);
  if (reversed)
    std::reverse(channels.begin(), channels.end());
  std::string refused;
  for (const RuntimeChannel* channel_entry : channels) {
    const RuntimeChannel& channel = *channel_entry;
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      auto folder =
          registry_text(root, channel.client_state_key, kRuntimeFolderValue, KEY_WOW64_32KEY);
      if (!folder)
        continue;
      std::wstring version = last_component(*folder);
      auto build = runtime_build(version);
      if (!build || *build < kMinimumRuntimeBuild) {
        if (refused.empty())
          refused = too_old("the installed", version);
        continue;
      }
      return FoundRuntime{std::filesystem::path(*folder) / kRuntimeClientLibrary,
                          std::move(version), RuntimeSource::kRegistered,
                          std::string(channel.name)};
    }
  }
  if (!refused.empty())
    return std::unexpected(refused);
  return std::unexpected(std::string("no Microsoft Edge WebView2 Runtime is installed"));
}

// The client library by its full path. Its own folder and the system's are searched for what
// it needs; never the program's folder nor the working folder.
std::expected<HMODULE, std::string> load_library(const std::filesystem::path& path) {
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    return std::unexpected("cannot load " + wide_to_utf8(path.native()) + ": " +
                           platform::last_os_error_text());
  }
  return module;
}

// The switch anywhere in the command line, in any letter case: how the runtime splits the
// line is not documented, so no quoting is trusted to hide it.
bool command_line_holds_refused_switch() {
  std::wstring line = GetCommandLineW();
  std::wstring wanted(kRefusedSwitch);
  CharLowerBuffW(line.data(), static_cast<DWORD>(line.size()));
  return line.find(wanted) != std::wstring::npos;
}

template <class Function>
Function entry_of(HMODULE module, const char* name) {
  // GetProcAddress gives every export one type; the entry's own type is the interface's.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

std::optional<unsigned long> runtime_build(std::wstring_view version) {
  const std::string text = wide_to_utf8(version);
  unsigned long parts[4] = {};
  const char* position = text.data();
  const char* const end = text.data() + text.size();
  for (int index = 0; index < 4; ++index) {
    auto [next, error] = std::from_chars(position, end, parts[index]);
    if (error != std::errc() || next == position)
      return std::nullopt;
    position = next;
    if (index < 3) {
      if (position == end || *position != '.')
        return std::nullopt;
      ++position;
    }
  }
  if (position != end)
    return std::nullopt;
  return parts[2];
}

std::expected<FoundRuntime, std::string> find_runtime(std::wstring_view program_file_name) {
  if (auto chosen = chosen_folder(program_file_name))
    return use_chosen_folder(*chosen);
  return registered_runtime(least_stable_first(program_file_name));
}

std::expected<FoundRuntime, std::string> start_environment_creation(
    std::wstring_view program_file_name, const std::filesystem::path& user_data_folder,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (command_line_holds_refused_switch()) {
    return std::unexpected("the program's command line holds " + wide_to_utf8(kRefusedSwitch) +
                           ", which the runtime would pass to the browser");
  }
  for (std::wstring_view variable : kRefusedVariables)
    SetEnvironmentVariableW(std::wstring(variable).c_str(), nullptr);
  std::filesystem::path data_folder = user_data_folder;
  if (auto policy = policy_value(kUserDataFolderPolicyKey, program_file_name)) {
    // A relative folder would be taken from the working folder.
    if (!std::filesystem::path(policy->text).is_absolute()) {
      return std::unexpected("the browser data folder " + wide_to_utf8(policy->text) +
                             " named by the userDataFolder policy is not a full path");
    }
    data_folder = policy->text;
  }
  auto runtime = find_runtime(program_file_name);
  if (!runtime)
    return std::unexpected(runtime.error());
  auto module = load_library(runtime->client_library);
  if (!module)
    return std::unexpected(module.error());
  auto create = entry_of<CreateWebViewEnvironmentWithOptionsInternal>(
      *module, "CreateWebViewEnvironmentWithOptionsInternal");
  if (create == nullptr) {
    FreeLibrary(*module);
    return std::unexpected(wide_to_utf8(runtime->client_library.native()) +
                           " has no CreateWebViewEnvironmentWithOptionsInternal");
  }
  const int kind =
      runtime->source == RuntimeSource::kRegistered ? kInstalledRuntime : kFixedVersionRuntime;
  const HRESULT result = create(true, kind, data_folder.c_str(), nullptr, handler);
  if (FAILED(result)) {
    return std::unexpected("CreateWebViewEnvironmentWithOptionsInternal failed: " +
                           platform::os_error_text(static_cast<int>(result)));
  }
  return runtime;
}

std::wstring running_program_file_name() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path).filename().native();
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace velmora::webview2
