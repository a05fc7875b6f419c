#include "platform/file_rename.h"

#include <windows.h>

#include "platform/os_error.h"

namespace platform {

std::expected<void, std::string> rename_replacing(const std::filesystem::path& from,
                                                  const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return std::unexpected(last_os_error_text());
  }
  return {};
}

}  // namespace platform
