// Appending bytes to a file that other processes may read, append to, rename or delete
// meanwhile.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Opens `path` for appending (creating it if missing), writes all of `bytes`, and closes it.
// All or nothing: when a write fails part-way (disk full, size limit), the file is cut back to
// its length before the call, so a failed append never leaves a fragment that would run into
// the next append. That cut is only safe while the caller keeps other writers of the file out.
//
// Windows needs: CreateFileW with FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE |
// FILE_SHARE_DELETE (so that readers, rotation and export by other processes are not refused)
// and OPEN_ALWAYS; the cut-back with SetFileInformationByHandle(FileEndOfFileInfo).
std::expected<void, std::string> append_to_file(const std::filesystem::path& path,
                                                std::string_view bytes);

}  // namespace platform
