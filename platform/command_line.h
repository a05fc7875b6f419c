// A Windows command line from separate arguments. A Windows program receives one text and
// splits it itself; the C runtime's rules decide which quotes and backslashes survive, so each
// argument is quoted so that it comes back exactly as given. Portable code: the Windows
// process starter uses it, and it is tested everywhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// `argument` written so that the C runtime's splitting gives it back as one argument.
inline std::string quote_windows_argument(std::string_view argument) {
  const bool needs_quotes =
      argument.empty() || argument.find_first_of(" \t\n\v") != std::string_view::npos;
  std::string quoted;
  if (needs_quotes)
    quoted += '"';
  // Backslashes are literal except in a run that ends at a quote: there each one is doubled,
  // and one more escapes the quote itself.
  std::size_t backslashes = 0;
  for (const char character : argument) {
    if (character == '\\') {
      ++backslashes;
      continue;
    }
    if (character == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    quoted += character;
    backslashes = 0;
  }
  // A closing quote follows trailing backslashes, so they are doubled too.
  quoted.append(needs_quotes ? backslashes * 2 : backslashes, '\\');
  if (needs_quotes)
    quoted += '"';
  return quoted;
}

// The whole command line: the program in quotes (its path cannot hold a quote, and the
// runtime reads the program name without backslash escapes), then each argument quoted.
inline std::string windows_command_line(std::string_view program,
                                        const std::vector<std::string>& arguments) {
  std::string line = "\"" + std::string(program) + "\"";
  for (const std::string& argument : arguments) {
    line += ' ';
    line += quote_windows_argument(argument);
  }
  return line;
}

}  // namespace platform
