#include "platform/posix/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/os_error.h"

namespace platform::posix {

std::expected<UniqueFd, OpenFailure> open_regular_file(const std::filesystem::path& path, int flags,
                                                       struct stat* status, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) {
    const int error = errno;
    return std::unexpected(OpenFailure{error, os_error_text(error)});
  }
  struct stat kind {};
  if (::fstat(fd.get(), &kind) != 0) {
    const int error = errno;
    return std::unexpected(OpenFailure{error, os_error_text(error)});
  }
  if (!S_ISREG(kind.st_mode))
    return std::unexpected(OpenFailure{0, kNotARegularFile});
  if (status != nullptr)
    *status = kind;
  return fd;
}

}  // namespace platform::posix
