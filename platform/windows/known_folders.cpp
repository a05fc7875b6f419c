#include "platform/known_folders.h"

#include <windows.h>
// After windows.h, which the shell headers rely on.
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/os_error.h"
#include "platform/windows/wide_text.h"

namespace platform {

std::optional<std::filesystem::path> local_app_data_dir() {
  wchar_t* folder = nullptr;
  const HRESULT result =
      SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  // The buffer is the caller's to free even when the call fails.
  std::optional<std::filesystem::path> path;
  if (SUCCEEDED(result) && folder != nullptr)
    path.emplace(folder);
  CoTaskMemFree(folder);
  return path;
}

std::expected<std::string, std::string> host_name() {
  DWORD size = 0;
  // The first call only asks for the size, terminator included.
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  if (GetLastError() != ERROR_MORE_DATA)
    return std::unexpected(last_os_error_text());
  std::wstring name(size, L'\0');
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) {
    return std::unexpected(last_os_error_text());
  }
  name.resize(size);
  return windows::wide_to_utf8(name);
}

}  // namespace platform
