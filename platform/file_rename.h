// Renaming a file over another one.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace platform {

// Renames `from` to `to`, replacing `to` if it exists. Fails with the OS error text, for
// example when `from` does not exist.
//
// Windows needs: MoveFileExW with MOVEFILE_REPLACE_EXISTING. It succeeds while other processes
// have the file open only if they opened it with FILE_SHARE_DELETE, which is why every handle
// on a log file is opened with that sharing.
std::expected<void, std::string> rename_replacing(const std::filesystem::path& from,
                                                  const std::filesystem::path& to);

}  // namespace platform
