// A process's own log file: whole lines appended under an in-process lock and a lock file that
// every writing process honours, with size-based rotation into two older generations
// (gui.jsonl -> gui.1.jsonl -> gui.2.jsonl). Each line is in the file when append_line returns
// (written, not buffered); where the platform allows, the file stays open between lines and
// under the lock its path is checked to still name it, so a rotation by another process sends
// the next line into the new file. Nothing here fails its caller: a line that cannot be written
// is lost.
//
// Nothing here waits without end either: when another process holds the lock file past
// kLockWait (hung, stopped, or a debugger's), the line is appended without the lock in one
// write, which lands whole (or, cut short by a full disk, is cut back rather than left for the
// next line to join), and rotation is skipped for it, so the line is kept and the file may
// grow past the rotation size until the lock is free again. After such a wait, later lines wait
// only kLockWaitWhileHeld until one gets the lock, so that a lock held for good costs each line
// a moment, not seconds.
//
// When the log's folder is gone (deleted while the app runs), the next line makes it again, so
// that the rest of the session is not lost; the lock file stays the one opened at the start.
//
// The log and the lock file are opened without following symbolic links and only as regular
// files: a link, FIFO or anything else planted in place of either is refused without waiting on
// it, and the line is not written (for the lock file, no line of this process is). Rotation
// only renames, which moves a link itself, never its target.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/appending_file.h"
#include "platform/file_lock.h"

namespace client_log {

// A log file grows to this size before it is rotated.
inline constexpr std::uintmax_t kRotationSize = 0x100000;  // 1,048,576 bytes

// The longest wait for the lock file; start-up writes its first line before the window opens.
inline constexpr std::chrono::milliseconds kLockWait{2000};
// The wait after a wait ran out, until the lock is had again.
inline constexpr std::chrono::milliseconds kLockWaitWhileHeld{50};

// `<stem>.<generation>.<ext>` beside `path`; a name without extension gives
// `<stem>.<generation>`.
std::filesystem::path rotated_name(const std::filesystem::path& path, int generation);

// Shifts the generations: `.1` replaces `.2` (the oldest goes), the current file becomes `.1`.
// Failed renames are ignored; there may be no first generation yet.
void rotate(const std::filesystem::path& path);

class LogFile {
 public:
  // Creates the file's directory (with parents) and opens the lock file beside it (the path with
  // the extension "lock"), which stays open as long as this object. The log file itself is not
  // touched.
  static std::expected<std::unique_ptr<LogFile>, std::string> open(std::filesystem::path path);

  // Appends `line` whole, first rotating when the file is not empty and the line would take it
  // past the rotation size. A line goes into an empty file however long it is. Without the lock
  // file's lock after the wait, appends without it and does not rotate.
  void append_line(std::string_view line) noexcept;

  const std::filesystem::path& path() const { return path_; }

 private:
  LogFile(std::filesystem::path path, platform::LockFile lock_file);
  // Appends `line`; when that fails because the folder is missing, makes it and tries once more.
  void append_making_folder(std::string_view line, platform::OtherWriters others);

  const std::filesystem::path path_;
  std::mutex threads_of_this_process_;               // taken before the lock file, always
  platform::AppendingFile file_;                     // guarded by threads_of_this_process_
  platform::LockFile lock_file_;                     // serialises the writing processes
  std::chrono::milliseconds lock_wait_ = kLockWait;  // guarded by threads_of_this_process_
};

}  // namespace client_log
