#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "platform/os_error.h"
#include "platform/posix/regular_file.h"
#include "platform/posix/unique_fd.h"

namespace platform {

// flock, not fcntl record locks: an flock lock belongs to the open file description, so two
// handles in one process exclude each other, and closing some other descriptor of the same
// file elsewhere in the process does not silently drop the lock.
struct LockFile::Handle {
  posix::UniqueFd fd;
};

namespace {

// Most holders keep the lock for the few microseconds of one append. A waiter that yields the
// processor between tries takes it about as soon as it is free, as a blocking lock would; even
// the shortest sleep costs a timer slice, many times an append. Only a lock still held after
// the spin is waited for with pauses, which grow to a few dozen milliseconds.
constexpr std::chrono::microseconds kSpin(500);
constexpr std::chrono::microseconds kFirstPause(50);
constexpr std::chrono::microseconds kLongestPause(32000);

}  // namespace

LockFile::LockFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
LockFile::LockFile(LockFile&&) noexcept = default;
LockFile& LockFile::operator=(LockFile&&) noexcept = default;
LockFile::~LockFile() = default;

std::expected<LockFile, std::string> LockFile::open(const std::filesystem::path& path) {
  auto fd = posix::open_regular_file(path, O_RDWR | O_CREAT);
  if (!fd)
    return std::unexpected(fd.error().text);
  return LockFile(std::make_unique<Handle>(Handle{std::move(*fd)}));
}

std::expected<std::optional<LockFile::Held>, std::string> LockFile::lock(
    std::chrono::milliseconds longest_wait) {
  if (!handle_)
    return std::unexpected(os_error_text(EBADF));
  // flock has no time limit of its own, so the lock is tried without blocking: first spinning,
  // then with growing pauses.
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + longest_wait;
  std::chrono::microseconds pause = kFirstPause;
  while (::flock(handle_->fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR)
      continue;
    if (errno != EWOULDBLOCK)
      return std::unexpected(last_os_error_text());
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return std::nullopt;
    if (now - start < kSpin) {
      std::this_thread::yield();
      continue;
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kLongestPause);
  }
  return std::optional<Held>(Held(*this));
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
