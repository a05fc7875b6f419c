#include "platform/user_data_root.h"

#include <string_view>

#include "platform/environment.h"

namespace platform {
namespace {

// A relative value would make the folder depend on the working directory: it counts as unset.
std::optional<std::filesystem::path> absolute_variable(std::string_view name) {
  auto value = environment_variable(name);
  if (!value || value->empty() || !std::filesystem::path(*value).is_absolute())
    return std::nullopt;
  return std::filesystem::path(*value);
}

}  // namespace

std::optional<std::filesystem::path> user_data_root_from_environment() {
  if (auto data_home = absolute_variable("XDG_DATA_HOME"))
    return data_home;
  if (auto home = absolute_variable("HOME"))
    return *home / ".local" / "share";
  return std::nullopt;
}

}  // namespace platform
