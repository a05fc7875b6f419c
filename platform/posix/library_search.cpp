#include "platform/library_search.h"

namespace platform {

// Shared libraries are found through the system's own paths, never beside the program.
bool limit_library_search() {
  return true;
}

}  // namespace platform
