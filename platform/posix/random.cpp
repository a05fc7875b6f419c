#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

#include "platform/os_error.h"

namespace platform {

std::expected<void, std::string> fill_random(std::span<std::byte> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may return fewer bytes than asked (large requests, signals); keep going.
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(last_os_error_text());
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace platform
