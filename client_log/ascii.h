// ASCII letter case for texts that are otherwise compared byte for byte: log texts may hold any
// bytes, and only the 26 ASCII letters have another case here.
#pragma once

namespace client_log {

constexpr char ascii_lower(char character) {
  return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a')
                                              : character;
}

constexpr char ascii_upper(char character) {
  return character >= 'a' && character <= 'z' ? static_cast<char>(character - 'a' + 'A')
                                              : character;
}

}  // namespace client_log
