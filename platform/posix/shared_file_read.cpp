#include "platform/shared_file_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/os_error.h"
#include "platform/posix/regular_file.h"
#include "platform/posix/unique_fd.h"

namespace platform {

std::expected<std::optional<std::string>, std::string> read_shared_file(
    const std::filesystem::path& path, std::size_t max_bytes) {
  auto opened = posix::open_regular_file(path, O_RDONLY);
  if (!opened) {
    // A folder missing on the way, or a file where a folder should be, means no such file.
    if (opened.error().error_number == ENOENT || opened.error().error_number == ENOTDIR)
      return std::optional<std::string>();
    return std::unexpected(opened.error().text);
  }
  const posix::UniqueFd fd = std::move(*opened);
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const std::size_t wanted = std::min(sizeof buffer, max_bytes + 1 - bytes.size());
    const ssize_t count = ::read(fd.get(), buffer, wanted);
    if (count == 0)
      break;
    if (count < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(last_os_error_text());
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
    if (bytes.size() > max_bytes)
      return std::unexpected(too_large_error(max_bytes));
  }
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace platform
