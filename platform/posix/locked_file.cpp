#include "platform/locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/os_error.h"
#include "platform/posix/regular_file.h"
#include "platform/posix/unique_fd.h"

namespace platform {

// flock, as for the log's lock file: the lock belongs to this open file, not to the process.
struct LockedFile::Handle {
  posix::UniqueFd fd;
};

LockedFile::LockedFile(std::filesystem::path path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle)) {}
LockedFile::LockedFile(LockedFile&&) noexcept = default;
LockedFile& LockedFile::operator=(LockedFile&&) noexcept = default;
LockedFile::~LockedFile() = default;

std::expected<LockedFile, std::string> LockedFile::create_new(const std::filesystem::path& path) {
  posix::UniqueFd fd(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid())
    return std::unexpected(last_os_error_text());
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      const std::string error = last_os_error_text();
      ::unlink(path.c_str());
      return std::unexpected(error);
    }
  }
  return LockedFile(path, std::make_unique<Handle>(Handle{std::move(fd)}));
}

std::expected<LockedFile, std::string> LockedFile::open_existing(
    const std::filesystem::path& path) {
  auto fd = posix::open_regular_file(path, O_RDONLY);
  if (!fd)
    return std::unexpected(fd.error().text);
  return LockedFile(path, std::make_unique<Handle>(Handle{std::move(*fd)}));
}

LockedFile::TryLock LockedFile::try_lock() {
  while (::flock(handle_->fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      return TryLock::held_elsewhere;
    if (errno != EINTR)
      return TryLock::failed;
  }
  return TryLock::taken;
}

std::expected<void, std::string> LockedFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(handle_->fd.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(last_os_error_text());
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<std::optional<std::string>, std::string> LockedFile::read_all(std::size_t max_bytes) {
  std::string bytes;
  char buffer[16 * 1024];
  for (;;) {
    // One byte past the bound tells a file that holds more from one that holds exactly that.
    const std::size_t wanted = std::min(sizeof buffer, max_bytes + 1 - bytes.size());
    const ssize_t count = ::read(handle_->fd.get(), buffer, wanted);
    if (count == 0)
      return bytes;
    if (count < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(last_os_error_text());
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
    if (bytes.size() > max_bytes)
      return std::nullopt;
  }
}

std::expected<void, std::string> LockedFile::rename_to(const std::filesystem::path& new_path) {
  if (std::rename(path_.c_str(), new_path.c_str()) != 0)
    return std::unexpected(last_os_error_text());
  path_ = new_path;
  return {};
}

std::expected<void, std::string> LockedFile::remove() {
  if (::unlink(path_.c_str()) != 0)
    return std::unexpected(last_os_error_text());
  return {};
}

}  // namespace platform
