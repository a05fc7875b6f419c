#include "platform/file_rename.h"

#include <cstdio>

#include "platform/os_error.h"

namespace platform {

std::expected<void, std::string> rename_replacing(const std::filesystem::path& from,
                                                  const std::filesystem::path& to) {
  // POSIX rename replaces its target atomically.
  if (std::rename(from.c_str(), to.c_str()) != 0)
    return std::unexpected(last_os_error_text());
  return {};
}

}  // namespace platform
