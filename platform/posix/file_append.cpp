#include "platform/file_append.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/posix/append_bytes.h"
#include "platform/posix/regular_file.h"
#include "platform/posix/unique_fd.h"

namespace platform {

std::expected<void, std::string> append_to_file(const std::filesystem::path& path,
                                                std::string_view bytes, OtherWriters others) {
  struct stat before {};
  auto opened = posix::open_regular_file(path, O_WRONLY | O_APPEND | O_CREAT, &before);
  if (!opened)
    return std::unexpected(opened.error().text);
  const posix::UniqueFd fd = std::move(*opened);
  return posix::append_bytes(fd.get(), before.st_size, bytes, others);
}

}  // namespace platform
