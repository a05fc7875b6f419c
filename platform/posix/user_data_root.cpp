#include "platform/user_data_root.h"

#include "platform/environment.h"

namespace platform {

std::optional<std::filesystem::path> user_data_root_from_environment() {
  if (auto data_home = environment_variable("XDG_DATA_HOME");
      data_home && !data_home->empty() && std::filesystem::path(*data_home).is_absolute()) {
    return std::filesystem::path(*data_home);
  }
  auto home = environment_variable("HOME");
  if (!home || home->empty())
    return std::nullopt;
  return std::filesystem::path(*home) / ".local" / "share";
}

}  // namespace platform
