#include "platform/appending_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

#include "platform/posix/append_bytes.h"
#include "platform/posix/regular_file.h"
#include "platform/posix/unique_fd.h"

namespace platform {

// A file is told by its device and inode number. While the descriptor stays open the inode
// cannot be freed, so its number cannot name another file that took the path meanwhile.
struct AppendingFile::Handle {
  posix::UniqueFd fd;
  dev_t device = 0;
  ino_t inode = 0;
  bool at_path = false;  // the last look found the kept file at the path
  off_t size_at_look = 0;
};

AppendingFile::AppendingFile(std::filesystem::path path)
    : path_(std::move(path)), handle_(std::make_unique<Handle>()) {}
AppendingFile::AppendingFile(AppendingFile&&) noexcept = default;
AppendingFile& AppendingFile::operator=(AppendingFile&&) noexcept = default;
AppendingFile::~AppendingFile() = default;

std::optional<std::uintmax_t> AppendingFile::current_size() {
  if (!handle_)
    return std::nullopt;
  Handle& kept = *handle_;
  struct stat status {};
  const bool regular = ::lstat(path_.c_str(), &status) == 0 && S_ISREG(status.st_mode);
  kept.at_path =
      regular && kept.fd.valid() && status.st_dev == kept.device && status.st_ino == kept.inode;
  if (!kept.at_path)
    kept.fd.reset();  // rotated away or replaced: later lines belong in the file at the path
  if (!regular)
    return std::nullopt;
  kept.size_at_look = status.st_size;
  return static_cast<std::uintmax_t>(status.st_size);
}

std::expected<void, std::string> AppendingFile::append(std::string_view bytes,
                                                       OtherWriters others) {
  if (!handle_)
    return std::unexpected(std::string("the file was moved from"));
  Handle& kept = *handle_;
  off_t length_before = kept.size_at_look;
  if (!std::exchange(kept.at_path, false)) {
    kept.fd.reset();
    struct stat opened_status {};
    auto opened = posix::open_regular_file(path_, O_WRONLY | O_APPEND | O_CREAT, &opened_status);
    if (!opened)
      return std::unexpected(opened.error().text);
    kept.fd = std::move(*opened);
    kept.device = opened_status.st_dev;
    kept.inode = opened_status.st_ino;
    length_before = opened_status.st_size;
  }
  return posix::append_bytes(kept.fd.get(), length_before, bytes, others);
}

}  // namespace platform
