#include "platform/appending_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <optional>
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

namespace {

// What a look needs of whatever stands at the path, a link not followed.
struct Look {
  bool regular = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
};

// statx asking for no time stamp. A stat that reads the change time marks it as seen, and the
// kernel then gives the file's next write a fine-grained time stamp: one inode update per line,
// which costs about as much as the write itself. Where statx is missing or filtered, lstat.
std::optional<Look> look_at(const std::filesystem::path& path) {
  struct statx status {};
  constexpr unsigned kWanted = STATX_TYPE | STATX_INO | STATX_SIZE;
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, kWanted, &status) == 0) {
    if ((status.stx_mask & kWanted) != kWanted)
      return std::nullopt;
    return Look{S_ISREG(status.stx_mode), makedev(status.stx_dev_major, status.stx_dev_minor),
                static_cast<ino_t>(status.stx_ino), static_cast<off_t>(status.stx_size)};
  }
  if (errno != ENOSYS && errno != EPERM)
    return std::nullopt;
  struct stat fallback {};
  if (::lstat(path.c_str(), &fallback) != 0)
    return std::nullopt;
  return Look{S_ISREG(fallback.st_mode), fallback.st_dev, fallback.st_ino, fallback.st_size};
}

}  // namespace

AppendingFile::AppendingFile(std::filesystem::path path)
    : path_(std::move(path)), handle_(std::make_unique<Handle>()) {}
AppendingFile::AppendingFile(AppendingFile&&) noexcept = default;
AppendingFile& AppendingFile::operator=(AppendingFile&&) noexcept = default;
AppendingFile::~AppendingFile() = default;

std::optional<std::uintmax_t> AppendingFile::current_size() {
  if (!handle_)
    return std::nullopt;
  Handle& kept = *handle_;
  const std::optional<Look> look = look_at(path_);
  const bool regular = look && look->regular;
  kept.at_path =
      regular && kept.fd.valid() && look->device == kept.device && look->inode == kept.inode;
  if (!kept.at_path)
    kept.fd.reset();  // rotated away or replaced: later lines belong in the file at the path
  if (!regular)
    return std::nullopt;
  kept.size_at_look = look->size;
  return static_cast<std::uintmax_t>(look->size);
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
