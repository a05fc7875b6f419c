#include "platform/script_interpreter.h"

#include "platform/posix/program_search.h"

namespace platform {

std::expected<std::filesystem::path, std::string> script_interpreter() {
  return posix::find_on_absolute_path("pwsh");
}

}  // namespace platform
