#include "platform/locked_file.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/os_error.h"
#include "platform/windows/unique_handle.h"

namespace platform {

// LockFileEx locks belong to the handle, so another handle, in this process or another, is
// kept out as well.
struct LockedFile::Handle {
  windows::UniqueHandle file;
};

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The whole file, and any length it may ever grow to.
constexpr DWORD kWholeRange = MAXDWORD;

bool lock_whole(HANDLE file, DWORD flags) {
  OVERLAPPED from_start{};
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | flags, 0, kWholeRange, kWholeRange,
                    &from_start) != FALSE;
}

}  // namespace

LockedFile::LockedFile(std::filesystem::path path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle)) {}
LockedFile::LockedFile(LockedFile&&) noexcept = default;
LockedFile& LockedFile::operator=(LockedFile&&) noexcept = default;
LockedFile::~LockedFile() = default;

std::expected<LockedFile, std::string> LockedFile::create_new(const std::filesystem::path& path) {
  windows::UniqueHandle file(
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid())
    return std::unexpected(last_os_error_text());
  if (!lock_whole(file.get(), 0)) {
    const std::string error = last_os_error_text();
    file.reset();
    DeleteFileW(path.c_str());
    return std::unexpected(error);
  }
  return LockedFile(path, std::make_unique<Handle>(Handle{std::move(file)}));
}

std::expected<LockedFile, std::string> LockedFile::open_existing(
    const std::filesystem::path& path) {
  windows::UniqueHandle file(
      CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid())
    return std::unexpected(last_os_error_text());
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(file.get(), &information) &&
      (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return std::unexpected(os_error_text(ERROR_CANT_ACCESS_FILE));
  }
  return LockedFile(path, std::make_unique<Handle>(Handle{std::move(file)}));
}

LockedFile::TryLock LockedFile::try_lock() {
  if (lock_whole(handle_->file.get(), LOCKFILE_FAIL_IMMEDIATELY))
    return TryLock::taken;
  return GetLastError() == ERROR_LOCK_VIOLATION ? TryLock::held_elsewhere : TryLock::failed;
}

std::expected<void, std::string> LockedFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(handle_->file.get(), bytes.data(), chunk, &written, nullptr))
      return std::unexpected(last_os_error_text());
    bytes.remove_prefix(written);
  }
  return {};
}

std::expected<std::optional<std::string>, std::string> LockedFile::read_all(std::size_t max_bytes) {
  std::string bytes;
  char buffer[16 * 1024];
  for (;;) {
    // One byte past the bound tells a file that holds more from one that holds exactly that.
    const auto wanted = static_cast<DWORD>(std::min(sizeof buffer, max_bytes + 1 - bytes.size()));
    DWORD count = 0;
    if (!ReadFile(handle_->file.get(), buffer, wanted, &count, nullptr))
      return std::unexpected(last_os_error_text());
    if (count == 0)
      return bytes;
    bytes.append(buffer, count);
    if (bytes.size() > max_bytes)
      return std::nullopt;
  }
}

std::expected<void, std::string> LockedFile::rename_to(const std::filesystem::path& new_path) {
  if (!MoveFileExW(path_.c_str(), new_path.c_str(), MOVEFILE_REPLACE_EXISTING))
    return std::unexpected(last_os_error_text());
  path_ = new_path;
  return {};
}

std::expected<void, std::string> LockedFile::remove() {
  if (!DeleteFileW(path_.c_str()))
    return std::unexpected(last_os_error_text());
  return {};
}

}  // namespace platform
