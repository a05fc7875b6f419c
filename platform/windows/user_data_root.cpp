#include "platform/user_data_root.h"

#include "platform/environment.h"
#include "platform/windows/wide_text.h"

namespace platform {

std::optional<std::filesystem::path> user_data_root_from_environment() {
  auto local_app_data = environment_variable("LOCALAPPDATA");
  if (!local_app_data || local_app_data->empty())
    return std::nullopt;
  // Built from UTF-16: a path made from a narrow string is not read as UTF-8 on Windows.
  return std::filesystem::path(windows::utf8_to_wide(*local_app_data));
}

}  // namespace platform
