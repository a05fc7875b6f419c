// The `set_agent_cursor` command: passes the page's choice of how agents' pointer looks on
// this screen to the installed client with `agent-cursor <style>`. The style is passed through
// unchecked: the client decides what it accepts, and its error output, trimmed, is what the
// page shows when it refuses (possibly nothing). Takes no guard, sends no event, logs nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "src/core/command_surface.h"

namespace velmora {

inline constexpr std::string_view kNotInstalled = "Velmora is not installed";

CommandResult set_agent_cursor(const std::string& cursor,
                               const std::optional<std::filesystem::path>& local_app_data);

}  // namespace velmora
