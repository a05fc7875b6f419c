#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

namespace platform {

std::string os_error_text(int code) {
  char buffer[256];
  // The GNU variant may return a static string instead of filling the buffer.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error_text() {
  return os_error_text(errno);
}

}  // namespace platform
