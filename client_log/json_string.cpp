#include "client_log/json_string.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace client_log {

void append_json_string(std::string& out, std::string_view text) {
  // Beyond ASCII the library's UTF-8 checking and replacement decide; log texts rarely go there.
  const bool ascii =
      std::ranges::all_of(text, [](char byte) { return static_cast<unsigned char>(byte) < 0x80U; });
  if (!ascii) {
    out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  static constexpr char kHexDigits[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  for (const char byte : text) {
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(byte) < 0x20U) {
          out += "\\u00";
          out += kHexDigits[(static_cast<unsigned char>(byte) >> 4U) & 0xFU];
          out += kHexDigits[static_cast<unsigned char>(byte) & 0xFU];
        } else {
          out += byte;
        }
    }
  }
  out += '"';
}

}  // namespace client_log
