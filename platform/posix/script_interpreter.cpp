#include "platform/script_interpreter.h"

#include <unistd.h>

#include <string_view>
#include <system_error>

#include "platform/environment.h"

namespace platform {

std::expected<std::filesystem::path, std::string> script_interpreter() {
  const std::string search_path = environment_variable("PATH").value_or("");
  std::string_view rest = search_path;
  while (true) {
    const auto colon = rest.find(':');
    const std::filesystem::path folder(std::string(rest.substr(0, colon)));
    // Empty and relative entries name the working folder, which is not a fixed place.
    if (folder.is_absolute()) {
      const auto candidate = folder / "pwsh";
      std::error_code error;
      if (std::filesystem::is_regular_file(candidate, error) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    // A bare "no such file" would not tell the user what is missing.
    if (colon == std::string_view::npos)
      return std::unexpected(std::string(kNoScriptInterpreter));
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace platform
