// The `open_screens` command: opens the cloud, where this computer's screens are seen, in the
// user's browser. Exactly the compiled-in cloud URL is handed over, the one the page compares
// the client's cloud against, with nothing added. Only the hand-over is waited for.
#pragma once

#include "src/core/app_options.h"
#include "src/core/command_surface.h"

namespace velmora {

CommandResult open_screens(const AppOptions& options);

}  // namespace velmora
