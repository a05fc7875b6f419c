/*
 * Writes JSON text straight into a string. append_json_string quotes a text, appending each run of
 * bytes that needs no escape in one call and escaping only the quote, the backslash and control
 * bytes. append_json_value walks a nlohmann::json value by its type, calls append_json_string for
 * strings and object keys, and calls itself for array items and member values. Ill-formed UTF-8,
 * floating-point numbers and any other type go to the library's dump with replacement, so the
 * output stays what the dump would write.
 */
#include "client_log/json_string.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <utility>

#include "client_log/utf8.h"

namespace client_log {
namespace {

// The escape for a byte that needs one, else empty.
std::string_view escape_of(unsigned char byte, std::array<char, 6>& storage) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  switch (byte) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      if (byte >= 0x20U)
        return {};
      storage = {'\\', 'u', '0', '0', kHexDigits[byte >> 4U], kHexDigits[byte & 0xFU]};
      return {storage.data(), storage.size()};
  }
}

template <typename Integer>
void append_integer(std::string& out, Integer value) {
  // 24 bytes hold any 64-bit integer in decimal (at most 20 digits and a sign), so to_chars cannot
  // run out of room and its result is not checked.
  std::array<char, 24> digits{};
  const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  out.append(digits.data(), written.ptr);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  // Valid UTF-8 beyond ASCII is written as it is; ill-formed text is the library's to replace,
  // as its dump would. Log texts are nearly always valid.
  if (!is_valid_utf8(text)) {
    out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  // Reserves room for the text and its two quotes; escapes may still grow the string.
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t copied = 0;
  std::array<char, 6> storage{};
  for (std::size_t index = 0; index < text.size(); ++index) {
    const std::string_view escape = escape_of(static_cast<unsigned char>(text[index]), storage);
    if (escape.empty())
      continue;
    // `copied` is the first byte not yet written. For a"b, index 1 appends the run "a", then \",
    // and sets copied to 2; the final "b" goes out after the loop.
    out.append(text, copied, index - copied);
    out += escape;
    copied = index + 1;
  }
  out.append(text, copied);
  out += '"';
}

void append_json_value(std::string& out, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      append_json_string(out, value.get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::number_integer:
      append_integer(out, value.get<std::int64_t>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      append_integer(out, value.get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::null:
      out += "null";
      return;
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const nlohmann::json& item : value) {
        // exchange returns the old flag and clears it, so a comma goes before every item but the
        // first.
        if (!std::exchange(first, false))
          out += ',';
        append_json_value(out, item);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto member = value.begin(); member != value.end(); ++member) {
        if (!std::exchange(first, false))
          out += ',';
        // Keys get the same escaping as string values; members come out in the object's iteration
        // order.
        append_json_string(out, member.key());
        out += ':';
        append_json_value(out, member.value());
      }
      out += '}';
      return;
    }
    default:
      // Floating-point numbers and the rest: the library's own formatting.
      out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return;
  }
}

}  // namespace client_log
