// A lock file: its content is never read or written, only its whole-file exclusive lock is
// used. The lock excludes every other holder: other processes, and other open handles of the
// same file in this process. Threads sharing one LockFile must serialise among themselves.
//
// Waiting for the lock is bounded: the holder may be another process that hangs or was stopped,
// and nothing of this process may wait on it without end.
//
// Windows needs: CreateFileW with GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ |
// FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_ALWAYS and FILE_FLAG_OPEN_REPARSE_POINT, not
// inheritable by child processes; LockFileEx with LOCKFILE_EXCLUSIVE_LOCK |
// LOCKFILE_FAIL_IMMEDIATELY over the whole range (offset 0, length MAXDWORD:MAXDWORD), tried
// again until the wait runs out; UnlockFileEx over the same range.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class LockFile {
 public:
  // Released on destruction; returned by lock().
  class Held {
   public:
    Held(Held&& other) noexcept;
    Held& operator=(Held&&) = delete;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held();

   private:
    friend class LockFile;
    explicit Held(LockFile& file) : file_(&file) {}
    LockFile* file_;
  };

  // Opens the file for reading and writing, creating it if missing. Its directory must exist.
  // A symbolic link (on Windows any reparse point) at `path` is refused, never followed, and so
  // is anything else that is not a regular file, without waiting on it.
  static std::expected<LockFile, std::string> open(const std::filesystem::path& path);

  LockFile(LockFile&&) noexcept;
  LockFile& operator=(LockFile&&) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();

  // Takes the exclusive lock on the whole file, waiting at most about `longest_wait` while
  // another holder has it. None when the wait ran out; an error when locking itself failed.
  std::expected<std::optional<Held>, std::string> lock(std::chrono::milliseconds longest_wait);

 private:
  struct Handle;  // the OS handle, defined by each platform's implementation
  explicit LockFile(std::unique_ptr<Handle> handle);
  void unlock() noexcept;

  std::unique_ptr<Handle> handle_;
};

}  // namespace platform
