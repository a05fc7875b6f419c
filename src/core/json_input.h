// JSON that comes from outside the process (request lines, a child's output, downloaded
// documents). It is read from exactly the bytes given, never as a C string, so a NUL byte is a
// character like any other and is refused; nesting is refused beyond a limit while the value
// is built, before anything recursive (copying, writing, comparing) can meet it. The error is
// the reader's description followed by the line and column where it was found, for every kind
// of error, a number too large for a double included.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora {

// Deep enough for any document this app exchanges, shallow enough for any recursion over it.
inline constexpr std::size_t kMaxJsonDepth = 128;

// One JSON value, with only white space (space, tab, carriage return, line feed) around it.
// Objects and arrays may nest `max_depth` levels and no deeper; a byte-order mark is refused.
std::expected<nlohmann::json, std::string> parse_json_input(std::string_view bytes,
                                                            std::size_t max_depth = kMaxJsonDepth);

}  // namespace velmora
