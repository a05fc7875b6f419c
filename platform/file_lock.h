// A lock file: its content is never read or written, only its whole-file exclusive lock is
// used. The lock excludes every other holder: other processes, and other open handles of the
// same file in this process. Threads sharing one LockFile must serialise among themselves.
//
// Windows needs: CreateFileW with GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ |
// FILE_SHARE_WRITE | FILE_SHARE_DELETE and OPEN_ALWAYS, not inheritable by child processes;
// LockFileEx with LOCKFILE_EXCLUSIVE_LOCK over the whole range (offset 0, length
// MAXDWORD:MAXDWORD); UnlockFileEx over the same range.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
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
  static std::expected<LockFile, std::string> open(const std::filesystem::path& path);

  LockFile(LockFile&&) noexcept;
  LockFile& operator=(LockFile&&) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();

  // Takes the exclusive lock on the whole file, waiting as long as another holder has it.
  std::expected<Held, std::string> lock();

 private:
  struct Handle;  // the OS handle, defined by each platform's implementation
  explicit LockFile(std::unique_ptr<Handle> handle);
  void unlock() noexcept;

  std::unique_ptr<Handle> handle_;
};

}  // namespace platform
