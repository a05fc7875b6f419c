#include "platform/known_folders.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string_view>

#include "platform/os_error.h"

namespace platform {
namespace {

// A set, absolute value of the variable; the XDG rules ignore relative paths.
std::optional<std::filesystem::path> absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0')
    return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute())
    return std::nullopt;
  return path;
}

}  // namespace

std::optional<std::filesystem::path> local_app_data_dir() {
  if (auto data_home = absolute_variable("XDG_DATA_HOME"))
    return data_home;
  if (auto home = absolute_variable("HOME"))
    return *home / ".local" / "share";
  return std::nullopt;
}

std::expected<std::string, std::string> host_name() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (gethostname(buffer, sizeof buffer - 1) != 0) {
    return std::unexpected(last_os_error_text());
  }
  return std::string(buffer);
}

}  // namespace platform
