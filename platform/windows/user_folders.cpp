#include "platform/user_folders.h"

#include <windows.h>
// After windows.h, which the shell headers rely on.
#include <knownfolders.h>
#include <shlobj.h>

#include <optional>
#include <string_view>

#include "platform/windows/wide_text.h"

namespace platform {
namespace {

std::optional<std::wstring> known_folder(REFKNOWNFOLDERID id) {
  wchar_t* folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder);
  // The buffer is the caller's to free even when the call fails.
  std::optional<std::wstring> path;
  if (SUCCEEDED(result) && folder != nullptr && folder[0] != L'\0')
    path.emplace(folder);
  CoTaskMemFree(folder);
  return path;
}

bool same_ascii_letters(std::wstring_view left, std::wstring_view right) {
  if (left.size() != right.size())
    return false;
  for (std::size_t index = 0; index < left.size(); ++index) {
    const wchar_t a = left[index] == L'/' ? L'\\' : left[index];
    const wchar_t b = right[index] == L'/' ? L'\\' : right[index];
    const auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; };
    if (lower(a) != lower(b))
      return false;
  }
  return true;
}

// The folder an AppData folder lies in when it ends as it does inside a profile; the folder
// itself otherwise (redirected somewhere that says nothing of a profile).
std::wstring profile_of(std::wstring folder, std::wstring_view tail) {
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
    folder.pop_back();
  if (folder.size() > tail.size() &&
      same_ascii_letters(std::wstring_view(folder).substr(folder.size() - tail.size()), tail)) {
    folder.resize(folder.size() - tail.size());
  }
  return folder;
}

// "X:\Users\name" is also reached as "X:\Documents and Settings\name".
std::optional<std::wstring> old_profile_name(std::wstring_view profile) {
  constexpr std::wstring_view kUsers = L"\\Users\\";
  if (profile.size() <= 2 + kUsers.size() || profile[1] != L':' ||
      !same_ascii_letters(profile.substr(2, kUsers.size()), kUsers)) {
    return std::nullopt;
  }
  return std::wstring(profile.substr(0, 2)) + L"\\Documents and Settings\\" +
         std::wstring(profile.substr(2 + kUsers.size()));
}

}  // namespace

std::vector<std::string> user_home_folders() {
  std::vector<std::wstring> found;
  if (auto profile = known_folder(FOLDERID_Profile)) {
    found.push_back(*profile);
    if (auto old_name = old_profile_name(profile_of(*profile, L"")))
      found.push_back(*old_name);
  }
  if (auto roaming = known_folder(FOLDERID_RoamingAppData))
    found.push_back(profile_of(*roaming, L"\\AppData\\Roaming"));
  if (auto local = known_folder(FOLDERID_LocalAppData))
    found.push_back(profile_of(*local, L"\\AppData\\Local"));
  std::vector<std::string> folders;
  folders.reserve(found.size());
  for (const std::wstring& folder : found)
    folders.push_back(windows::wide_to_utf8(folder));
  return folders;
}

}  // namespace platform
