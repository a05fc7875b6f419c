#include "client_log/log_file.h"

#include <system_error>
#include <utility>

#include "platform/file_rename.h"

namespace client_log {

std::filesystem::path rotated_name(const std::filesystem::path& path, int generation) {
  // Split at the last dot of the whole name, so "gui.jsonl" gives "gui.1.jsonl".
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  const std::string number = std::to_string(generation);
  const std::string rotated = dot == std::string::npos
                                  ? name + "." + number
                                  : name.substr(0, dot) + "." + number + name.substr(dot);
  return path.parent_path() / rotated;
}

void rotate(const std::filesystem::path& path) {
  (void)platform::rename_replacing(rotated_name(path, 1), rotated_name(path, 2));
  (void)platform::rename_replacing(path, rotated_name(path, 1));
}

std::expected<std::unique_ptr<LogFile>, std::string> LogFile::open(std::filesystem::path path) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error)
    return std::unexpected(error.message());

  auto lock_path = path;
  lock_path.replace_extension("lock");
  auto lock_file = platform::LockFile::open(lock_path);
  if (!lock_file)
    return std::unexpected(lock_file.error());
  return std::unique_ptr<LogFile>(new LogFile(std::move(path), std::move(*lock_file)));
}

LogFile::LogFile(std::filesystem::path path, platform::LockFile lock_file)
    : path_(path), file_(std::move(path)), lock_file_(std::move(lock_file)) {}

void LogFile::append_line(std::string_view line) noexcept {
  try {
    const std::lock_guard in_process(threads_of_this_process_);
    const auto across_processes = lock_file_.lock(lock_wait_);
    if (!across_processes)
      return;
    if (!across_processes->has_value()) {
      // Another process holds the lock past the wait. Rotating now could rename the file under
      // its writer, so this line only goes to the end of the current file, in one write. The
      // look first: the holder may have rotated the file since this process's last line.
      lock_wait_ = kLockWaitWhileHeld;
      (void)file_.current_size();
      append_making_folder(line, platform::OtherWriters::kMayWrite);
      return;
    }
    lock_wait_ = kLockWait;

    // The size is read anew under the lock: other processes append to and rotate this file too.
    // A link or anything else that is not a regular file in the log's place is neither measured
    // through nor rotated away; the append below refuses it.
    const auto size = file_.current_size();
    if (size && *size != 0 && *size + line.size() > kRotationSize) {
      rotate(path_);
      (void)file_.current_size();  // the file kept open was just renamed away
    }

    append_making_folder(line, platform::OtherWriters::kExcluded);
  } catch (...) {
    // Logging never fails its caller; the line is lost.
  }
}

void LogFile::append_making_folder(std::string_view line, platform::OtherWriters others) {
  if (file_.append(line, others))
    return;
  // The folder deleted while the app runs (by the user, a cleaner): without it again, every
  // later line of the session would be lost. Only a missing folder is made; a file or a link
  // in its place stays refused, as for the log file itself.
  std::error_code error;
  const auto folder = path_.parent_path();
  if (std::filesystem::symlink_status(folder, error).type() !=
      std::filesystem::file_type::not_found)
    return;
  std::filesystem::create_directories(folder, error);
  if (error)
    return;
  (void)file_.current_size();  // a look, so that the append opens the path anew
  (void)file_.append(line, others);
}

}  // namespace client_log
