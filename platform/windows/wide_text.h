// UTF-8 at the platform layer's boundary, UTF-16 inside it: the Win32 "W" functions take and
// give UTF-16, the rest of the program speaks UTF-8. Conversions never fail: what is not
// valid (broken UTF-8, unpaired surrogates) becomes U+FFFD, so a bad byte from outside costs a
// character, never the whole text.
#pragma once

#include <string>
#include <string_view>

namespace platform::windows {

std::wstring utf8_to_wide(std::string_view utf8);
std::string wide_to_utf8(std::wstring_view wide);

}  // namespace platform::windows
