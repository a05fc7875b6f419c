#include "platform/known_folders.h"

#include <unistd.h>

#include <climits>

#include "platform/os_error.h"
#include "platform/user_data_root.h"

namespace platform {

std::optional<std::filesystem::path> local_app_data_dir() {
  // No known-folder service here: the environment names the folder, as for the log's root.
  return user_data_root_from_environment();
}

std::expected<std::string, std::string> host_name() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (gethostname(buffer, sizeof buffer - 1) != 0) {
    return std::unexpected(last_os_error_text());
  }
  return std::string(buffer);
}

}  // namespace platform
