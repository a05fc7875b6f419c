// The folder where the user expects files saved for them, such as exported logs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

namespace platform {

// Read afresh on every call. Windows: the Downloads known folder, else the profile folder.
// Elsewhere: the XDG download directory named in user-dirs.dirs, else HOME/Downloads when it
// exists, else HOME. None when the system names none of these. A user-dirs.dirs that is a
// link, a FIFO or anything but a regular file of at most kMaxUserDirsBytes is not read (and
// never waited on): it names no folder.
std::optional<std::filesystem::path> downloads_folder();

// A user-dirs.dirs is a dozen short lines.
inline constexpr std::size_t kMaxUserDirsBytes = std::size_t{64} << 10;

}  // namespace platform
