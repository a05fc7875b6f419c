#include "src/core/build_version.h"

#include "src/core/settings.h"

// Set by the build for this file alone (see src/CMakeLists.txt).
#ifndef VELMORA_SOURCE_REVISION
#define VELMORA_SOURCE_REVISION "9d0780e8"
#endif

namespace velmora {

std::string build_version() {
  return std::string(kOwnVersion) + "+" + VELMORA_SOURCE_REVISION;
}

}  // namespace velmora
