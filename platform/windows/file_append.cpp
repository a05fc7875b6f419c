#include "platform/file_append.h"

#include <windows.h>

#include <algorithm>

#include "platform/os_error.h"
#include "platform/windows/no_follow.h"
#include "platform/windows/unique_handle.h"

namespace platform {
namespace {

// Removes what this call wrote, but only if nobody appended after it.
void cut_back(HANDLE file, LONGLONG length_before, std::size_t written) {
  LARGE_INTEGER now{};
  if (!GetFileSizeEx(file, &now))
    return;
  if (now.QuadPart != length_before + static_cast<LONGLONG>(written))
    return;
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = length_before;
  SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end);
}

}  // namespace

std::expected<void, std::string> append_to_file(const std::filesystem::path& path,
                                                std::string_view bytes, OtherWriters others) {
  // Setting the end of file for the cut-back needs write access, and with write access a plain
  // write lands at the file position, not the end; so every write names the end explicitly
  // (offset all ones), which appends atomically as FILE_APPEND_DATA alone would.
  auto opened = windows::create_file_no_follow(
      path, FILE_APPEND_DATA | FILE_WRITE_DATA | SYNCHRONIZE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_ALWAYS);
  if (!opened)
    return std::unexpected(opened.error());
  const windows::UniqueHandle file = std::move(*opened);

  LARGE_INTEGER before{};
  if (!GetFileSizeEx(file.get(), &before))
    return std::unexpected(last_os_error_text());

  if (others == OtherWriters::kMayWrite) {
    if (bytes.size() > MAXDWORD)
      return std::unexpected(os_error_text(ERROR_INVALID_PARAMETER));
    OVERLAPPED at_end{};
    at_end.Offset = MAXDWORD;
    at_end.OffsetHigh = MAXDWORD;
    DWORD count = 0;
    const bool wrote =
        WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &count, &at_end);
    const DWORD error = wrote ? ERROR_DISK_FULL : GetLastError();
    if (wrote && count == bytes.size())
      return {};
    // Cut short (a full disk): the fragment goes, rather than being ended with a line feed,
    // which the same full disk would refuse. The cut is made only while the file is exactly
    // its size before plus the fragment: never over a line that another writer appended.
    if (count != 0)
      cut_back(file.get(), before.QuadPart, count);
    return std::unexpected(os_error_text(static_cast<int>(error)));
  }

  std::size_t written = 0;
  while (written < bytes.size()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1 << 30));
    OVERLAPPED at_end{};
    at_end.Offset = MAXDWORD;
    at_end.OffsetHigh = MAXDWORD;
    DWORD count = 0;
    if (!WriteFile(file.get(), bytes.data() + written, piece, &count, &at_end)) {
      const DWORD error = GetLastError();
      cut_back(file.get(), before.QuadPart, written);
      return std::unexpected(os_error_text(static_cast<int>(error)));
    }
    written += count;
  }
  return {};
}

}  // namespace platform
