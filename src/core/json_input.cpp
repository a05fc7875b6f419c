#include "src/core/json_input.h"

#include <optional>
#include <utility>
#include <vector>

namespace velmora {
namespace {

using Json = nlohmann::json;

// Builds the value from the reader's events without recursion, and stops the reader at the
// first object or array that would nest deeper than the limit.
class BoundedBuilder {
 public:
  explicit BoundedBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(Json::number_integer_t value) { return put(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& /*text*/) {
    return put(value);
  }
  bool string(Json::string_t& value) { return put(std::move(value)); }
  bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }
  bool start_object(std::size_t /*size*/) { return open(Json::object()); }
  bool key(Json::string_t& name) {
    key_ = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*size*/) { return open(Json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const Json::exception& error) {
    error_position_ = position;
    error_ = error.what();
    return false;
  }

  Json& value() { return root_; }
  bool too_deep() const { return too_deep_; }
  // Bytes the reader had consumed at its error, the failed one included.
  std::size_t error_position() const { return error_position_; }
  const std::string& error() const { return error_; }

 private:
  // Where a new value goes: the root, the next element, or the member under the last key.
  Json* place(Json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& container = *open_.back();
    if (container.is_array()) {
      container.push_back(std::move(value));
      return &container.back();
    }
    Json& member = container[key_];
    member = std::move(value);
    return &member;
  }
  bool put(Json&& value) {
    place(std::move(value));
    return true;
  }
  bool open(Json&& empty_container) {
    if (open_.size() >= max_depth_) {
      too_deep_ = true;
      return false;
    }
    // Pointers to open containers stay valid: only the innermost one grows.
    open_.push_back(place(std::move(empty_container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::size_t max_depth_;
  Json root_;
  std::vector<Json*> open_;
  std::string key_;
  bool too_deep_ = false;
  std::size_t error_position_ = 0;
  std::string error_;
};

// Line and column after reading `consumed` bytes, counted as the reader counts them: a line
// feed starts a new line at column 0, every other byte (and the end of input) adds one.
std::string position_text(std::string_view bytes, std::size_t consumed) {
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t offset = 0; offset < consumed; ++offset) {
    if (offset < bytes.size() && bytes[offset] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The reader's description alone: without its "[json.exception...] " tag and without the
// "parse error at line L, column C: " that some of its errors start with.
std::string description_of(std::string_view text) {
  if (text.starts_with('[')) {
    if (const auto end = text.find("] "); end != std::string_view::npos)
      text.remove_prefix(end + 2);
  }
  if (text.starts_with("parse error")) {
    if (const auto colon = text.find(": "); colon != std::string_view::npos)
      text.remove_prefix(colon + 2);
  }
  return std::string(text);
}

// Bytes consumed up to and including the bracket that opens one level more than `limit`.
// Only called once the reader stopped there, so everything before it is valid JSON and the
// brackets outside strings count the depth exactly.
std::size_t too_deep_position(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t offset = 0; offset < text.size(); ++offset) {
    const char byte = text[offset];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (byte == '\\') {
        escaped = true;
      } else if (byte == '"') {
        in_string = false;
      }
    } else if (byte == '"') {
      in_string = true;
    } else if (byte == '[' || byte == '{') {
      if (++depth > limit)
        return offset + 1;
    } else if (byte == ']' || byte == '}') {
      --depth;
    }
  }
  return text.size();
}

}  // namespace

std::expected<Json, std::string> parse_json_input(std::string_view bytes, std::size_t max_depth) {
  // The reader would skip a byte-order mark, but only white space may precede the value.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected("syntax error while parsing value - byte-order mark" +
                           position_text(bytes, 1));
  }
  // The reader takes a NUL byte outside a string for the end of input, which would accept
  // whatever follows it. So it reads only the bytes before the first NUL, and a NUL that it
  // would have reached is an error of its own.
  const std::size_t first_nul = bytes.find('\0');
  const std::string_view readable = bytes.substr(0, first_nul);
  const bool has_nul = first_nul != std::string_view::npos;

  BoundedBuilder builder(max_depth);
  const bool parsed = Json::sax_parse(readable.begin(), readable.end(), &builder,
                                      Json::input_format_t::json, /*strict=*/true);
  if (builder.too_deep()) {
    return std::unexpected("nesting deeper than " + std::to_string(max_depth) + " levels" +
                           position_text(bytes, too_deep_position(readable, max_depth)));
  }
  // An error the reader met before the NUL stands; its end of input at the NUL is the NUL's.
  if (!parsed && (!has_nul || builder.error_position() <= first_nul))
    return std::unexpected(description_of(builder.error()) +
                           position_text(bytes, builder.error_position()));
  if (has_nul)
    return std::unexpected("invalid character NUL" + position_text(bytes, first_nul + 1));
  return std::move(builder.value());
}

}  // namespace velmora
