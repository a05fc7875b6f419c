#include "platform/session_facts.h"

#include <windows.h>

#include <initializer_list>
#include <vector>

#include "platform/windows/unique_handle.h"
#include "platform/windows/wide_text.h"

namespace platform {
namespace {

// The text values `names` of HKLM\`subkey` that exist and are not blank, joined with single
// spaces; none when the key cannot be opened for reading.
std::optional<std::string> joined_machine_values(const wchar_t* subkey,
                                                 std::initializer_list<const wchar_t*> names) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  windows::UniqueRegistryKey key(opened);
  std::string joined;
  for (const wchar_t* name : names) {
    DWORD size = 0;
    // RRF_RT_REG_SZ takes text values only (an expandable one comes back expanded).
    if (RegGetValueW(key.get(), nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
            ERROR_SUCCESS ||
        size < sizeof(wchar_t)) {
      continue;
    }
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(key.get(), nullptr, name, RRF_RT_REG_SZ, nullptr, value.data(), &size) !=
        ERROR_SUCCESS) {
      continue;
    }
    // The size counts the terminator the call guarantees.
    value.resize(size / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0')
      value.pop_back();
    if (value.find_first_not_of(L" \t") == std::wstring::npos)
      continue;
    if (!joined.empty())
      joined += ' ';
    joined += windows::wide_to_utf8(value);
  }
  return joined;
}

// The first of the user's interface languages, as a name like "en-US".
std::optional<std::string> user_interface_language() {
  ULONG count = 0;
  ULONG size = 0;
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) {
    return std::nullopt;
  }
  // A list of names, each ending in a null, and one more null at its end.
  std::vector<wchar_t> names(size);
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, names.data(), &size) || count == 0 ||
      names[0] == L'\0') {
    return std::nullopt;
  }
  return windows::wide_to_utf8(names.data());
}

}  // namespace

SessionFacts read_session_facts() {
  SessionFacts facts;
  facts.platform = "windows";
  facts.os_version = joined_machine_values(LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion)",
                                           {L"ProductName", L"DisplayVersion", L"CurrentBuild"});
  facts.device_model = joined_machine_values(LR"(HARDWARE\DESCRIPTION\System\BIOS)",
                                             {L"SystemManufacturer", L"SystemProductName"});
  facts.locale = user_interface_language();
  facts.arch = "x86_64";
  facts.pid = static_cast<std::int64_t>(GetCurrentProcessId());
  return facts;
}

}  // namespace platform
