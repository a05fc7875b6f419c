#include "platform/windows/system_library.h"

namespace platform::windows {

HMODULE system_library(const wchar_t* name) {
  // Loading an already loaded module by name again costs a reference and finds it at once.
  return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

FARPROC system_function(const wchar_t* library, const char* function) {
  HMODULE module = system_library(library);
  return module != nullptr ? GetProcAddress(module, function) : nullptr;
}

}  // namespace platform::windows
