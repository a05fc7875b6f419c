// The size of a file that must be a regular one, read without following a link: what the log
// measures before each append to decide on rotation, in one query of the file system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

// None when `path` is missing, a symbolic link (on Windows any reparse point), anything else
// that is not a regular file, or cannot be queried.
//
// Windows needs: GetFileAttributesExW, which describes a reparse point itself.
std::optional<std::uintmax_t> regular_file_size(const std::filesystem::path& path);

}  // namespace platform
