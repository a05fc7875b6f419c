// The record's caller parts in the form the line is written from, for record.cpp and the
// json-valued forms in record.h. Internal to the library.
//
// A record is written straight into its line: the error object and the kept fields are not
// first built as JSON values only to be taken apart again.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace client_log::record_parts {

// The fixed-shape error object's members, each cut and redacted. Written in the order of
// their names, as the JSON form orders them: code, message, name, stack.
struct NormalizedError {
  std::optional<nlohmann::json> code;  // a number, or a redacted string
  std::string message;
  std::string name;
  std::optional<std::string> stack;
};

NormalizedError normalize_error(const nlohmann::json& value);

// Appends the error object as JSON: the same text as error_object's, written directly.
void append_error(std::string& out, const NormalizedError& error);
// The error object as a JSON value.
nlohmann::json error_object(NormalizedError parts);

// Whether a caller field is kept, and how: dropped, the error object, or a written value.
enum class FieldKind { kDropped, kError, kValue };
FieldKind kind_of_field(std::string_view key, const nlohmann::json& value);
// The written form of a kept field's value that is not the error; none drops it.
std::optional<nlohmann::json> written_value(const nlohmann::json& value);

// Offers each kept caller field, in ascending byte order of the keys: the error field to
// `take_error(key, NormalizedError)`, every other to `take_value(key, nlohmann::json)`.
template <typename TakeError, typename TakeValue>
void each_kept_field(const nlohmann::json& fields, TakeError take_error, TakeValue take_value) {
  if (!fields.is_object())
    return;
  // The object's own order is ascending byte order of the keys.
  for (auto field = fields.begin(); field != fields.end(); ++field) {
    const std::string& key = field.key();
    switch (kind_of_field(key, field.value())) {
      case FieldKind::kDropped:
        break;
      case FieldKind::kError:
        take_error(key, normalize_error(field.value()));
        break;
      case FieldKind::kValue:
        if (std::optional<nlohmann::json> written = written_value(field.value()))
          take_value(key, std::move(*written));
        break;
    }
  }
}

}  // namespace client_log::record_parts
