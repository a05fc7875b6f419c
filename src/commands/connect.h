// The `connect` command: brings this computer from any state to connected. Under the setup
// guard it runs the install script (which installs or refreshes the client and puts it on the
// user's PATH), then the installed client's `up` against the default cloud, relaying each JSON
// line `up` prints to the page as a setup event and opening the browser for a sign-in address
// before the page learns of it. Null when `up` succeeds; otherwise one error text, and a log
// record where the script or the client failed. Whatever way it ends, the guard is released
// and no child it started is left running.
#pragma once

#include <cstddef>
#include <string_view>

#include "src/core/app_options.h"
#include "src/core/command_surface.h"

namespace velmora {

inline constexpr std::string_view kSetupEvent = "setup";
inline constexpr std::string_view kPreparingMessage = "Preparing this computer\u2026";
inline constexpr std::string_view kNoClientAfterInstall = "Installation did not produce a client";
inline constexpr std::string_view kNoSetupOutput = "No setup output";
inline constexpr std::string_view kNoSetupErrorOutput = "No setup error output";
inline constexpr std::string_view kSetupIncomplete = "Setup is incomplete. Try again to continue.";

// The longest line of `up` that is read as a setup event: its lines are a progress text, a
// sign-in address and code, or a list of permissions. A longer line is not one of them and is
// dropped like any line that is not JSON, with only this much of it ever held in memory.
inline constexpr std::size_t kMaxSetupLineBytes = std::size_t{32} << 10;

// `options` chooses the script's interpreter, the opener and where the installation is
// looked for; the product leaves all three to the platform.
CommandResult connect_computer(AppHandle& app, const AppOptions& options);

}  // namespace velmora
