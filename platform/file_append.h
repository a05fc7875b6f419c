// Appending bytes to a file that other processes may read, append to, rename or delete
// meanwhile.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Whether the caller keeps every other writer of the file out during the append.
enum class OtherWriters { kExcluded, kMayWrite };

// Opens `path` for appending (creating it if missing), writes all of `bytes`, and closes it. A
// symbolic link (on Windows any reparse point) at `path` is refused, never followed, so a link
// planted there can neither be written through nor make this create its target. Anything else
// that is not a regular file (a FIFO, a device) is refused too, without waiting on it.
//
// With other writers excluded it is all or nothing: when a write fails part-way (disk full,
// size limit), the file is cut back to its length before the call, so a failed append never
// leaves a fragment that would run into the next append. With other writers at work the bytes
// go in one write, which lands whole at the end of the file between theirs; when a full disk
// cuts that write short, the fragment is cut back too, but only while nothing follows it (a
// line feed to end it would meet the same full disk). The one loss left: a line another writer
// appends in the instant between that look and the cut goes with the fragment.
//
// Windows needs: CreateFileW with FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE |
// FILE_SHARE_DELETE (so that readers, rotation and export by other processes are not refused),
// OPEN_ALWAYS and FILE_FLAG_OPEN_REPARSE_POINT; the cut-back with
// SetFileInformationByHandle(FileEndOfFileInfo).
std::expected<void, std::string> append_to_file(const std::filesystem::path& path,
                                                std::string_view bytes,
                                                OtherWriters others = OtherWriters::kExcluded);

}  // namespace platform
