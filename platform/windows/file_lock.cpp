#include "platform/file_lock.h"

#include <windows.h>

#include <algorithm>
#include <thread>

#include "platform/os_error.h"
#include "platform/windows/no_follow.h"
#include "platform/windows/unique_handle.h"

namespace platform {

// LockFileEx locks belong to the handle, so two handles in one process exclude each other as
// two processes do. The share modes let the log's other users open, rename or delete the file.
struct LockFile::Handle {
  windows::UniqueHandle file;
};

namespace {

// The whole file, and any length it may ever grow to.
constexpr DWORD kWholeRangeLow = MAXDWORD;
constexpr DWORD kWholeRangeHigh = MAXDWORD;
// Most holders keep the lock for the few microseconds of one append. A waiter that yields the
// processor between tries takes it about as soon as it is free, as a blocking lock would; a
// sleep lasts at least a timer tick, up to 15.6 ms here. Only a lock still held after the spin
// is waited for with pauses, which grow to a few dozen milliseconds.
constexpr std::chrono::microseconds kSpin(500);
constexpr std::chrono::microseconds kFirstPause(1000);
constexpr std::chrono::microseconds kLongestPause(32000);

}  // namespace

LockFile::LockFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
LockFile::LockFile(LockFile&&) noexcept = default;
LockFile& LockFile::operator=(LockFile&&) noexcept = default;
LockFile::~LockFile() = default;

std::expected<LockFile, std::string> LockFile::open(const std::filesystem::path& path) {
  auto file = windows::create_file_no_follow(path, GENERIC_READ | GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             OPEN_ALWAYS);
  if (!file)
    return std::unexpected(file.error());
  return LockFile(std::make_unique<Handle>(Handle{std::move(*file)}));
}

std::expected<std::optional<LockFile::Held>, std::string> LockFile::lock(
    std::chrono::milliseconds longest_wait) {
  if (!handle_)
    return std::unexpected(os_error_text(ERROR_INVALID_HANDLE));
  // On a synchronous handle a blocking LockFileEx cannot be given a time limit, so the lock is
  // tried without blocking: first spinning, then with growing pauses.
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + longest_wait;
  std::chrono::microseconds pause = kFirstPause;
  while (true) {
    OVERLAPPED from_start{};
    if (LockFileEx(handle_->file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                   kWholeRangeLow, kWholeRangeHigh, &from_start)) {
      return std::optional<Held>(Held(*this));
    }
    if (GetLastError() != ERROR_LOCK_VIOLATION)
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
}

void LockFile::unlock() noexcept {
  if (!handle_)
    return;
  OVERLAPPED from_start{};
  UnlockFileEx(handle_->file.get(), 0, kWholeRangeLow, kWholeRangeHigh, &from_start);
}

LockFile::Held::Held(Held&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}

LockFile::Held::~Held() {
  if (file_ != nullptr)
    file_->unlock();
}

}  // namespace platform
