#include "platform/library_search.h"

#include <windows.h>

namespace platform {

bool limit_library_search() {
  return SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
}

}  // namespace platform
