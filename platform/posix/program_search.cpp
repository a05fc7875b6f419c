#include "platform/posix/program_search.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/environment.h"
#include "platform/os_error.h"

namespace platform::posix {

std::expected<std::filesystem::path, std::string> find_on_absolute_path(std::string_view name) {
  const std::string search_path = environment_variable("PATH").value_or("");
  std::string_view rest = search_path;
  while (true) {
    const auto colon = rest.find(':');
    const std::filesystem::path folder(std::string(rest.substr(0, colon)));
    if (folder.is_absolute()) {
      const auto candidate = folder / name;
      std::error_code error;
      if (std::filesystem::is_regular_file(candidate, error) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos)
      return std::unexpected(os_error_text(ENOENT));
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace platform::posix
