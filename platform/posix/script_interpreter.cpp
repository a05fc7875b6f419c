#include "platform/script_interpreter.h"

#include "platform/posix/program_search.h"

namespace platform {

std::expected<std::filesystem::path, std::string> script_interpreter() {
  auto found = posix::find_on_absolute_path("pwsh");
  // A bare "no such file" would not tell the user what is missing.
  if (!found)
    return std::unexpected(std::string(kNoScriptInterpreter));
  return found;
}

}  // namespace platform
