#include "platform/file_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/os_error.h"
#include "platform/posix/unique_fd.h"
#include "platform/unfinished_files.h"

namespace platform {
namespace {

// Creates a file that did not exist, trying a few random names: another writer may have taken
// one a moment ago.
std::expected<std::pair<posix::UniqueFd, std::filesystem::path>, std::string> create_beside(
    const std::filesystem::path& path) {
  int last_error = EEXIST;
  for (int attempt = 0; attempt < 8 && last_error == EEXIST; ++attempt) {
    const std::filesystem::path temporary = temporary_name_beside(path);
    if (temporary.empty())
      return std::unexpected(os_error_text(EIO));
    posix::UniqueFd fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.valid())
      return std::pair{std::move(fd), temporary};
    last_error = errno;
  }
  return std::unexpected(os_error_text(last_error));
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(last_os_error_text());
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> replace_file_contents(const std::filesystem::path& path,
                                                       std::string_view bytes) {
  auto created = create_beside(path);
  if (!created)
    return std::unexpected(created.error());
  auto& [fd, temporary] = *created;
  const UnfinishedFile unfinished(temporary);
  auto written = write_all(fd.get(), bytes);
  // A close that fails (a full disk on a network share) means the bytes may not have arrived.
  if (written && ::close(fd.release()) != 0)
    written = std::unexpected(last_os_error_text());
  // rename replaces a link at `path` with the new file; it never writes where the link points.
  if (written && std::rename(temporary.c_str(), path.c_str()) != 0)
    written = std::unexpected(last_os_error_text());
  if (!written) {
    fd.reset();
    ::unlink(temporary.c_str());
  }
  return written;
}

}  // namespace platform
