#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <utility>

#include "platform/os_error.h"
#include "platform/posix/unique_fd.h"

namespace platform {

// flock, not fcntl record locks: an flock lock belongs to the open file description, so two
// handles in one process exclude each other, and closing some other descriptor of the same
// file elsewhere in the process does not silently drop the lock.
struct LockFile::Handle {
  posix::UniqueFd fd;
};

LockFile::LockFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
LockFile::LockFile(LockFile&&) noexcept = default;
LockFile& LockFile::operator=(LockFile&&) noexcept = default;
LockFile::~LockFile() = default;

std::expected<LockFile, std::string> LockFile::open(const std::filesystem::path& path) {
  posix::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.valid())
    return std::unexpected(last_os_error_text());
  return LockFile(std::make_unique<Handle>(Handle{std::move(fd)}));
}

std::expected<LockFile::Held, std::string> LockFile::lock() {
  if (!handle_)
    return std::unexpected(os_error_text(EBADF));
  while (::flock(handle_->fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR)
      return std::unexpected(last_os_error_text());
  }
  return Held(*this);
}

void LockFile::unlock() noexcept {
  if (handle_)
    ::flock(handle_->fd.get(), LOCK_UN);
}

LockFile::Held::Held(Held&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}

LockFile::Held::~Held() {
  if (file_ != nullptr)
    file_->unlock();
}

}  // namespace platform
