// A text as a JSON string literal, byte for byte what nlohmann::json's dump writes for it
// (control characters escaped, nothing else; ill-formed UTF-8 replaced by U+FFFD), without
// building a JSON value first. Every record writes several of these.
#pragma once

#include <string>
#include <string_view>

namespace client_log {

// Appends `text` quoted and escaped to `out`.
void append_json_string(std::string& out, std::string_view text);

}  // namespace client_log
