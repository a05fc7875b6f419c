#include "platform/file_size.h"

#include <sys/stat.h>

namespace platform {

std::optional<std::uintmax_t> regular_file_size(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    return std::nullopt;
  return static_cast<std::uintmax_t>(status.st_size);
}

}  // namespace platform
