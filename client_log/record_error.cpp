// normalize_error: any caller value becomes the flat error object, its stack built from the
// chain of causes.
#include <optional>
#include <string>

#include "client_log/json_string.h"
#include "client_log/record.h"
#include "client_log/record_parts.h"
#include "client_log/redact.h"

namespace client_log {
namespace {

constexpr std::size_t kNameLimit = 80;
constexpr std::size_t kCodeLimit = 80;
constexpr std::size_t kMessageLimit = 600;
constexpr std::size_t kStackLimit = 4000;
// Enough to show where a failure came from without letting a long chain fill the record.
constexpr int kMaxCauseNodes = 5;
// Writing or copying a JSON value recurses once per level of nesting, so a caller's value
// nested 100,000 deep would overflow the stack. Levels past this one are written as a marker
// string instead: the text is cut to kMessageLimit characters anyway, and no real error
// nests this deep.
constexpr int kMaxNestingLevels = 64;
constexpr std::string_view kTooDeep = "[too deep]";

const nlohmann::json* member(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

const std::string* string_member(const nlohmann::json& object, const char* name) {
  const nlohmann::json* value = member(object, name);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The stack line one node of the cause chain contributes, if any: its own stack, else
// "name: message", else the node itself when it is a bare string.
std::optional<std::string> cause_line(const nlohmann::json& node) {
  if (node.is_string()) {
    return node.get<std::string>();
  }
  if (!node.is_object()) {
    return std::nullopt;
  }
  if (const std::string* stack = string_member(node, "stack")) {
    return *stack;
  }
  if (const std::string* message = string_member(node, "message")) {
    // An empty name is kept as it is: the line then starts with ": ".
    const std::string* name = string_member(node, "name");
    return (name != nullptr ? *name : std::string("Error")) + ": " + *message;
  }
  return std::nullopt;
}

std::optional<std::string> cause_chain_stack(const nlohmann::json& error) {
  std::optional<std::string> stack;
  const nlohmann::json* node = &error;
  for (int index = 0; node != nullptr && index < kMaxCauseNodes; ++index) {
    if (std::optional<std::string> line = cause_line(*node)) {
      std::string& joined = stack ? (*stack += '\n') : stack.emplace();
      if (index > 0) {
        joined += "Caused by: ";
      }
      joined += *line;
    }
    node = node->is_object() ? member(*node, "cause") : nullptr;
  }
  return stack;
}

// `value` with every array or object below `level` levels of nesting replaced by kTooDeep.
// Recurses at most kMaxNestingLevels deep, whatever the depth of `value`.
nlohmann::json within_nesting_limit(const nlohmann::json& value, int level = 1) {
  if (!value.is_array() && !value.is_object()) {
    return value;
  }
  if (level > kMaxNestingLevels) {
    return kTooDeep;
  }
  nlohmann::json limited = value.is_array() ? nlohmann::json::array() : nlohmann::json::object();
  for (auto item = value.begin(); item != value.end(); ++item) {
    if (value.is_array()) {
      limited.push_back(within_nesting_limit(*item, level + 1));
    } else {
      limited[item.key()] = within_nesting_limit(item.value(), level + 1);
    }
  }
  return limited;
}

std::string compact_json(const nlohmann::json& value) {
  return within_nesting_limit(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

namespace record_parts {

NormalizedError normalize_error(const nlohmann::json& value) {
  NormalizedError error;
  if (!value.is_object()) {
    const std::string text = value.is_string() ? value.get<std::string>() : compact_json(value);
    error.message = sanitize_text(text, kMessageLimit);
    error.name = "Error";
    return error;
  }
  const std::string* name = string_member(value, "name");
  error.name = sanitize_text(name != nullptr && !name->empty() ? *name : "Error", kNameLimit);
  const std::string* message = string_member(value, "message");
  error.message = sanitize_text(message != nullptr ? *message : "", kMessageLimit);
  if (std::optional<std::string> stack = cause_chain_stack(value)) {
    error.stack = sanitize_text(*stack, kStackLimit);
  }
  if (const nlohmann::json* code = member(value, "code")) {
    if (code->is_number()) {
      error.code = *code;
    } else if (code->is_string()) {
      error.code = sanitize_text(code->get_ref<const std::string&>(), kCodeLimit);
    }
  }
  return error;
}

void append_error(std::string& out, const NormalizedError& error) {
  out += '{';
  if (error.code) {
    out += R"("code":)";
    append_json_value(out, *error.code);
    out += ',';
  }
  out += R"("message":)";
  append_json_string(out, error.message);
  out += R"(,"name":)";
  append_json_string(out, error.name);
  if (error.stack) {
    out += R"(,"stack":)";
    append_json_string(out, *error.stack);
  }
  out += '}';
}

nlohmann::json error_object(NormalizedError parts) {
  nlohmann::json error = nlohmann::json::object();
  if (parts.code)
    error["code"] = std::move(*parts.code);
  error["message"] = std::move(parts.message);
  error["name"] = std::move(parts.name);
  if (parts.stack)
    error["stack"] = std::move(*parts.stack);
  return error;
}

}  // namespace record_parts

nlohmann::json normalize_error(const nlohmann::json& value) {
  return record_parts::error_object(record_parts::normalize_error(value));
}

}  // namespace client_log
