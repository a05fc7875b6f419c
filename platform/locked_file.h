// A file held open under its own whole-file exclusive lock, for as long as this object lives:
// the crash reporter's pending reports. Another process that finds the file sees the lock and
// leaves the file alone. Symbolic links are not followed, and nothing but a regular file is
// opened (a FIFO is refused without waiting on it). Closing the file releases the lock.
//
// Windows needs: CreateFileW sharing read, write and delete (so that the holder can rename and
// delete the file it has open), not inheritable by child processes; LockFileEx over the whole
// range, with LOCKFILE_FAIL_IMMEDIATELY for try_lock.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class LockedFile {
 public:
  enum class TryLock { taken, held_elsewhere, failed };

  // Creates `path` for writing, failing if it exists, and takes its lock, waiting for it.
  static std::expected<LockedFile, std::string> create_new(const std::filesystem::path& path);
  // Opens an existing file for reading; the lock is not taken yet (try_lock).
  static std::expected<LockedFile, std::string> open_existing(const std::filesystem::path& path);

  LockedFile(LockedFile&&) noexcept;
  LockedFile& operator=(LockedFile&&) noexcept;
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  ~LockedFile();

  // Takes the lock without waiting; held_elsewhere when another holder has it.
  TryLock try_lock();
  std::expected<void, std::string> write_all(std::string_view bytes);
  // The whole file from the current position when it holds at most `max_bytes`; none when it
  // holds more, found out by reading one byte past the bound and no further, so that a huge (or
  // sparse) file costs no more memory than a valid one.
  std::expected<std::optional<std::string>, std::string> read_all(std::size_t max_bytes);
  // Renames the open file, replacing a file of the new name; path() follows.
  std::expected<void, std::string> rename_to(const std::filesystem::path& new_path);
  // Deletes the file's name; the handle and its lock stay until this object goes (on Windows
  // the file disappears only then).
  std::expected<void, std::string> remove();

  const std::filesystem::path& path() const { return path_; }

 private:
  struct Handle;  // the OS handle, defined by each platform's implementation
  LockedFile(std::filesystem::path path, std::unique_ptr<Handle> handle);

  std::filesystem::path path_;
  std::unique_ptr<Handle> handle_;
};

}  // namespace platform
