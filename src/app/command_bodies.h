// The program's command bodies, wired to their dependencies (the client, the opener, the
// install script's interpreter) as `options` chooses.
#pragma once

#include "src/core/app_options.h"
#include "src/core/command_surface.h"

namespace velmora {

CommandBodies make_command_bodies(const AppOptions& options);

}  // namespace velmora
