// The export_logs command: every log file of the product gathered into one file in the user's
// Downloads folder, then that folder shown to the user. Runs on the caller's thread.
#pragma once

#include <string_view>

#include "src/core/app_options.h"
#include "src/core/command_surface.h"

namespace velmora {

inline constexpr std::string_view kNoDownloadsFolder = "No Downloads folder";

// The export's full path, or the error text: no folder, the export's own error, or the
// opener's (the export then exists all the same).
CommandResult export_logs_to_downloads(const AppOptions& options);

}  // namespace velmora
