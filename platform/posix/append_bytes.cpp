#include "platform/posix/append_bytes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"

namespace platform::posix {
namespace {

// Removes what this call wrote, but only if nobody appended after it.
void cut_back(int fd, off_t length_before, std::size_t written) {
  struct stat now {};
  if (::fstat(fd, &now) != 0)
    return;
  if (now.st_size != length_before + static_cast<off_t>(written))
    return;
  while (::ftruncate(fd, length_before) != 0 && errno == EINTR) {
  }
}

}  // namespace

std::expected<void, std::string> append_bytes(int fd, off_t length_before, std::string_view bytes,
                                              OtherWriters others) {
  if (others == OtherWriters::kMayWrite) {
    ssize_t result = -1;
    do {
      result = ::write(fd, bytes.data(), bytes.size());
    } while (result < 0 && errno == EINTR);
    if (result < 0)
      return std::unexpected(last_os_error_text());
    const auto written = static_cast<std::size_t>(result);
    if (written != bytes.size()) {
      // Cut short (a full disk): the fragment goes, rather than being ended with a line feed,
      // which the same full disk would refuse. The write left the offset at the fragment's
      // end, so the cut is made only while the file still ends there: never over a line that
      // another writer appended after it.
      const off_t end = ::lseek(fd, 0, SEEK_CUR);
      if (end >= static_cast<off_t>(written))
        cut_back(fd, end - static_cast<off_t>(written), written);
      return std::unexpected(os_error_text(ENOSPC));
    }
    return {};
  }

  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t result = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (result < 0) {
      if (errno == EINTR)
        continue;
      const int error = errno;
      cut_back(fd, length_before, written);
      return std::unexpected(os_error_text(error));
    }
    written += static_cast<std::size_t>(result);
  }
  return {};
}

}  // namespace platform::posix
