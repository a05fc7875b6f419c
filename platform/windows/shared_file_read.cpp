#include "platform/shared_file_read.h"

#include <windows.h>

#include <algorithm>

#include "platform/os_error.h"
#include "platform/windows/unique_handle.h"

namespace platform {

std::expected<std::optional<std::string>, std::string> read_shared_file(
    const std::filesystem::path& path, std::size_t max_bytes) {
  windows::UniqueHandle file(CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      return std::optional<std::string>();
    return std::unexpected(os_error_text(static_cast<int>(error)));
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file.get(), &information))
    return std::unexpected(last_os_error_text());
  if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return std::unexpected(os_error_text(ERROR_CANT_ACCESS_FILE));

  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const auto wanted = static_cast<DWORD>(std::min(sizeof buffer, max_bytes + 1 - bytes.size()));
    DWORD count = 0;
    if (!ReadFile(file.get(), buffer, wanted, &count, nullptr))
      return std::unexpected(last_os_error_text());
    if (count == 0)
      break;
    bytes.append(buffer, count);
    if (bytes.size() > max_bytes)
      return std::unexpected(too_large_error(max_bytes));
  }
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace platform
