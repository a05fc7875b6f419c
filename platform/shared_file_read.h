// Reading a whole file that other processes may append to, rename or delete meanwhile, without
// taking any lock. Symbolic links are not followed: a link in the file's place is an error, and
// so is anything else that is not a regular file ("Not a regular file"; a FIFO is never waited
// on).
//
// Windows needs: CreateFileW with GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE |
// FILE_SHARE_DELETE (so that rotation by other processes is never refused) and
// FILE_FLAG_OPEN_REPARSE_POINT.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

namespace platform {

// The file's bytes; none when it does not exist (nor a folder on its way: a file standing where
// a folder should be counts as missing too); the error text for any other failure, a file of
// more than `max_bytes` among them (`too_large_error`), found out by reading one byte past the
// bound and no further.
std::expected<std::optional<std::string>, std::string> read_shared_file(
    const std::filesystem::path& path,
    std::size_t max_bytes = std::numeric_limits<std::size_t>::max() - 1);

// The error of a file that holds more than `max_bytes`.
inline std::string too_large_error(std::size_t max_bytes) {
  return "Larger than " + std::to_string(max_bytes) + " bytes";
}

}  // namespace platform
