// A text as a JSON string literal, byte for byte what nlohmann::json's dump writes for it
// (control characters escaped, nothing else; ill-formed UTF-8 replaced by U+FFFD), without
// building a JSON value first; and JSON values written the same way. Every record writes
// several of these.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace client_log {

// Appends `text` quoted and escaped to `out`.
void append_json_string(std::string& out, std::string_view text);

// Appends `value` as its compact dump (replacing ill-formed UTF-8) would write it. Recurses
// once per level of nesting: for values of known, shallow shape, such as a record's fields.
void append_json_value(std::string& out, const nlohmann::json& value);

}  // namespace client_log
