// The program's own command-line arguments as UTF-8 text, the program name first. On Windows
// the C runtime hands `main` its arguments in the ANSI code page, which cannot hold most names
// (a folder named "用户" arrives as "??"); there they are read from the UTF-16 command line and
// converted once, split by the same rules the C runtime uses. Elsewhere they are `argv` as it is.
#pragma once

#include <string>
#include <vector>

namespace platform {

std::vector<std::string> program_arguments(int count, char** narrow_arguments);

}  // namespace platform
