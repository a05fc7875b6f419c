#include "platform/program_arguments.h"

#include <windows.h>
// After windows.h, which it relies on.
#include <shellapi.h>

#include "platform/windows/wide_text.h"

namespace platform {

std::vector<std::string> program_arguments(int /*count*/, char** /*narrow_arguments*/) {
  // CommandLineToArgvW splits as the C runtime does for the arguments: backslashes are literal
  // except before a quote, and a quote escaped by one stays.
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (wide == nullptr)
    return arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int index = 0; index < count; ++index)
    arguments.push_back(windows::wide_to_utf8(wide[index]));
  LocalFree(wide);
  return arguments;
}

}  // namespace platform
