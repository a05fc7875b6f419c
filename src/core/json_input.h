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

// A bound on bytes is not a bound on memory: each value built costs tens of bytes however short
// its text (`{}` is two bytes, an empty object a few dozen), so a parse also counts the values
// it builds. The documents this app exchanges hold a few hundred values; this many of the
// costliest kind take a few MB.
inline constexpr std::size_t kMaxJsonValues = std::size_t{1} << 16;

// One JSON value, with only white space (space, tab, carriage return, line feed) around it.
// Objects and arrays may nest `max_depth` levels and no deeper, and the whole holds at most
// `max_values` values (every member, element and container counts one); a byte-order mark is
// refused. Running out of memory while building is an error like the others, never a throw.
std::expected<nlohmann::json, std::string> parse_json_input(
    std::string_view bytes, std::size_t max_depth = kMaxJsonDepth,
    std::size_t max_values = kMaxJsonValues);

}  // namespace velmora
