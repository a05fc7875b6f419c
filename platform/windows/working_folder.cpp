#include "platform/working_folder.h"

#include <windows.h>

#include <string>

namespace platform {

std::filesystem::path safe_working_folder() {
  std::wstring folder(MAX_PATH, L'\0');
  const UINT length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  if (length == 0 || length >= folder.size())
    return {};
  folder.resize(length);
  return folder;
}

bool use_safe_working_folder() {
  const auto folder = safe_working_folder();
  return !folder.empty() && SetCurrentDirectoryW(folder.c_str()) != FALSE;
}

}  // namespace platform
