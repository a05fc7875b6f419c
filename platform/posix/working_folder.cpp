#include "platform/working_folder.h"

namespace platform {

// Programs found through PATH and libraries through the system's paths: the working folder
// is never searched, so the inherited one stays.
std::filesystem::path safe_working_folder() {
  return {};
}

bool use_safe_working_folder() {
  return true;
}

}  // namespace platform
