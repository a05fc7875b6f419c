#include "platform/file_lock.h"

#include <windows.h>

#include "platform/os_error.h"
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

}  // namespace

LockFile::LockFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
LockFile::LockFile(LockFile&&) noexcept = default;
LockFile& LockFile::operator=(LockFile&&) noexcept = default;
LockFile::~LockFile() = default;

std::expected<LockFile, std::string> LockFile::open(const std::filesystem::path& path) {
  windows::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid())
    return std::unexpected(last_os_error_text());
  return LockFile(std::make_unique<Handle>(Handle{std::move(file)}));
}

std::expected<LockFile::Held, std::string> LockFile::lock() {
  if (!handle_)
    return std::unexpected(os_error_text(ERROR_INVALID_HANDLE));
  // A synchronous handle: without LOCKFILE_FAIL_IMMEDIATELY the call waits for the lock.
  OVERLAPPED from_start{};
  if (!LockFileEx(handle_->file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, kWholeRangeLow, kWholeRangeHigh,
                  &from_start)) {
    return std::unexpected(last_os_error_text());
  }
  return Held(*this);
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
