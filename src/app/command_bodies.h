// The program's command bodies, wired to their dependencies (the client, the opener, the
// install script's interpreter) as `options` chooses.
#pragma once

#include "src/app_options.h"
#include "src/commands.h"

namespace velmora {

CommandBodies make_command_bodies(const AppOptions& options);

}  // namespace velmora
