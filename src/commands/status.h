// The `status` command: this computer's state as the installed client reports it with
// `status --json`, passed to the page unchanged. Without an installed client it answers with a
// document of its own (the host name, signed out, not running, not connected), so a fresh
// computer shows its name instead of an error. A client that exits with a failure gives a
// fixed error text and one log record; any other failure gives its own text, unlogged.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/known_folders.h"
#include "src/core/command_surface.h"

namespace velmora {

inline constexpr std::string_view kStatusFailed =
    "The installed client could not report its state. Choose Connect to update it and continue "
    "setup.";

CommandResult query_status(
    const std::optional<std::filesystem::path>& local_app_data = platform::local_app_data_dir());

}  // namespace velmora
