#include "src/open_screens.h"

#include "src/opener.h"
#include "src/settings.h"

namespace velmora {

CommandResult open_screens(const AppOptions& options) {
  if (auto opened = open_for_user(options, kDefaultCloudUrl); !opened)
    return std::unexpected(opened.error());
  return Json(nullptr);
}

}  // namespace velmora
