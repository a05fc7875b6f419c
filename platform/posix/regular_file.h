// Opening a file in a folder that others can write to (the log folder) without ever blocking
// on it: a FIFO put in a log's place would hold an open for reading or writing until a peer
// came, and the start of the app or an export with it. The open never waits, and anything that
// is not a regular file (FIFO, socket, device, folder) is refused after it. Internal to the
// POSIX implementations.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>

#include "platform/posix/unique_fd.h"

namespace platform::posix {

struct OpenFailure {
  int error_number = 0;  // errno of the failed open; 0 when the file is not a regular one
  std::string text;      // what the user sees
};

inline constexpr const char* kNotARegularFile = "Not a regular file";

// open(2) with `flags` plus O_NONBLOCK, O_NOFOLLOW and O_CLOEXEC, then the kind of the file
// opened, which `status` gets when given. O_NONBLOCK stays set: it changes nothing for reads
// and writes of a regular file.
std::expected<UniqueFd, OpenFailure> open_regular_file(const std::filesystem::path& path, int flags,
                                                       struct stat* status = nullptr,
                                                       mode_t mode = 0644);

}  // namespace platform::posix
