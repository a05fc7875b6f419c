#include "src/commands/open_screens.h"

#include "src/commands/opener.h"
#include "src/core/settings.h"

namespace velmora {

// Hands over `kDefaultCloudUrl` unchanged and answers JSON null on success, or the opener's error
// text otherwise.
CommandResult open_screens(const AppOptions& options) {
  if (auto opened = open_for_user(options, kDefaultCloudUrl); !opened)
    return std::unexpected(opened.error());
  return Json(nullptr);
}

}  // namespace velmora
