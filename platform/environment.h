// The process environment, read as UTF-8 text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The variable's value; none when it is not set. An empty value is returned as empty text so
// that callers decide what "empty" means. (Windows: GetEnvironmentVariableW, converted from
// UTF-16.)
std::optional<std::string> environment_variable(std::string_view name);

}  // namespace platform
