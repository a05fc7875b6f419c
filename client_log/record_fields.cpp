// sanitize_fields: which caller fields a record keeps, and how their values are written.
#include <algorithm>
#include <array>
#include <optional>

#include "client_log/record.h"
#include "client_log/record_parts.h"
#include "client_log/redact.h"

namespace client_log {
namespace {

constexpr std::size_t kValueLimit = 400;
constexpr std::size_t kMaxArrayItems = 20;

// The record's own members; a caller field of the same name would shadow or duplicate them.
constexpr std::array<std::string_view, 8> kReservedKeys{"t",      "level",   "msg",     "scope",
                                                        "source", "version", "session", "flags"};

bool is_reserved(std::string_view key) {
  return std::ranges::find(kReservedKeys, key) != kReservedKeys.end();
}

// Arrays stay flat lists of scalars: nested values are dropped and long arrays are cut with a
// note of how many items were left out.
nlohmann::json written_array(const nlohmann::json& array) {
  nlohmann::json written = nlohmann::json::array();
  const std::size_t kept = std::min(array.size(), kMaxArrayItems);
  for (std::size_t index = 0; index < kept; ++index) {
    const nlohmann::json& element = array[index];
    if (element.is_string()) {
      written.push_back(sanitize_text(element.get_ref<const std::string&>(), kValueLimit));
    } else if (element.is_null() || element.is_boolean() || element.is_number()) {
      written.push_back(element);
    }
  }
  if (array.size() > kMaxArrayItems) {
    written.push_back("+" + std::to_string(array.size() - kMaxArrayItems) + " items");
  }
  return written;
}

}  // namespace

namespace record_parts {

FieldKind kind_of_field(std::string_view key, const nlohmann::json& value) {
  if (value.is_null() || is_reserved(key) || is_sensitive_key(key))
    return FieldKind::kDropped;
  return key == "error" ? FieldKind::kError : FieldKind::kValue;
}

std::optional<nlohmann::json> written_value(const nlohmann::json& value) {
  if (value.is_boolean() || value.is_number()) {
    return value;
  }
  if (value.is_string()) {
    return sanitize_text(value.get_ref<const std::string&>(), kValueLimit);
  }
  if (value.is_array()) {
    return written_array(value);
  }
  return std::nullopt;
}

}  // namespace record_parts

std::vector<std::pair<std::string, nlohmann::json>> sanitize_fields(const nlohmann::json& fields) {
  std::vector<std::pair<std::string, nlohmann::json>> kept;
  record_parts::each_kept_field(
      fields,
      [&kept](const std::string& key, record_parts::NormalizedError error) {
        kept.emplace_back(key, record_parts::error_object(std::move(error)));
      },
      [&kept](const std::string& key, nlohmann::json value) {
        kept.emplace_back(key, std::move(value));
      });
  return kept;
}

}  // namespace client_log
