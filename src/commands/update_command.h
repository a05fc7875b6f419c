// The `update` command: the installed client installs its newest release with
// `update --json`, and when that release brings a newer setup app, that app is started and
// this one asked to end with status 0. It holds the setup guard throughout, so it never runs
// beside a connect or another update, and tells the page "Updating…" before the client runs.
// A client that fails leaves one error record and gives the page its last line of error
// output, or a fixed text when that line is empty.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "src/core/command_surface.h"

namespace velmora {

inline constexpr std::string_view kNoClientToUpdate =
    "This computer has no installed client to update";
inline constexpr std::string_view kUpdateDidNotFinish = "The update did not finish.";
inline constexpr std::string_view kUpdatingMessage = "Updating\u2026";

// The exit request, when a newer setup app was started, is made before this returns; the
// dispatcher holds it back until the reply is sent.
CommandResult run_update(AppHandle& app,
                         const std::optional<std::filesystem::path>& local_app_data);

}  // namespace velmora
