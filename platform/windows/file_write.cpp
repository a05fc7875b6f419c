#include "platform/file_write.h"

#include <windows.h>

#include <utility>

#include "platform/os_error.h"
#include "platform/unfinished_files.h"
#include "platform/windows/unique_handle.h"

namespace platform {
namespace {

// Creates a file that did not exist, trying a few random names: another writer may have taken
// one a moment ago.
std::expected<std::pair<windows::UniqueHandle, std::filesystem::path>, std::string> create_beside(
    const std::filesystem::path& path) {
  DWORD last_error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 8 && last_error == ERROR_FILE_EXISTS; ++attempt) {
    const std::filesystem::path temporary = temporary_name_beside(path);
    if (temporary.empty())
      return std::unexpected(os_error_text(ERROR_GEN_FAILURE));
    windows::UniqueHandle file(
        CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file.valid())
      return std::pair{std::move(file), temporary};
    last_error = GetLastError();
  }
  return std::unexpected(os_error_text(static_cast<int>(last_error)));
}

std::expected<void, std::string> write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr))
      return std::unexpected(last_os_error_text());
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace

std::expected<void, std::string> replace_file_contents(const std::filesystem::path& path,
                                                       std::string_view bytes) {
  auto created = create_beside(path);
  if (!created)
    return std::unexpected(created.error());
  auto& [file, temporary] = *created;
  const UnfinishedFile unfinished(temporary);
  auto written = write_all(file.get(), bytes);
  // A close that fails means the bytes may not have arrived; the rename needs it closed anyway.
  if (written && !CloseHandle(file.release()))
    written = std::unexpected(last_os_error_text());
  // Replacing renames over the name itself: a link there goes, its target stays untouched.
  if (written && !MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
    written = std::unexpected(last_os_error_text());
  if (!written) {
    file.reset();
    DeleteFileW(temporary.c_str());
  }
  return written;
}

}  // namespace platform
