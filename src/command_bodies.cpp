#include "src/command_bodies.h"

namespace velmora {

CommandBodies make_command_bodies(const AppOptions& /*options*/) {
  // Each command is offered once its behaviour exists; until then its name is unknown to
  // the dispatcher and the page shows the shell's not-found error.
  return CommandBodies{};
}

}  // namespace velmora
