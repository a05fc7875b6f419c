#include "src/core/json_input.h"

#include <cstddef>
#include <iterator>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {
namespace {

using Json = nlohmann::json;

// Builds the value from the reader's events without recursion, and stops the reader at the
// first object or array that would nest deeper than the limit, or at the first value past the
// count allowed.
class BoundedBuilder {
 public:
  BoundedBuilder(std::size_t max_depth, std::size_t max_values)
      : max_depth_(max_depth), max_values_(max_values) {}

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
  bool too_many() const { return too_many_; }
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
  // Whether one more value fits the count; stops the reader when not.
  bool count_one() {
    if (built_ >= max_values_) {
      too_many_ = true;
      return false;
    }
    ++built_;
    return true;
  }
  bool put(Json&& value) {
    if (!count_one())
      return false;
    place(std::move(value));
    return true;
  }
  bool open(Json&& empty_container) {
    if (open_.size() >= max_depth_) {
      too_deep_ = true;
      return false;
    }
    if (!count_one())
      return false;
    // Pointers to open containers stay valid: only the innermost one grows.
    open_.push_back(place(std::move(empty_container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::size_t max_depth_;
  std::size_t max_values_;
  std::size_t built_ = 0;
  bool too_many_ = false;
  Json root_;
  std::vector<Json*> open_;
  std::string key_;
  bool too_deep_ = false;
  std::size_t error_position_ = 0;
  std::string error_;
};

// A pointer into the bytes given that also records the furthest byte the reader has reached, so
// that a stop by the builder (which the reader reports with no position) can still say where.
class ReachIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  ReachIterator() = default;
  ReachIterator(const char* at, const char** reach) : at_(at), reach_(reach) {}
  reference operator*() const { return *at_; }
  ReachIterator& operator++() {
    ++at_;
    if (reach_ != nullptr && at_ > *reach_)
      *reach_ = at_;
    return *this;
  }
  ReachIterator operator++(int) {
    ReachIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const ReachIterator& left, const ReachIterator& right) {
    return left.at_ == right.at_;
  }

 private:
  const char* at_ = nullptr;
  const char** reach_ = nullptr;
};

// Frees a value without the destructor's help. The destructor of a non-empty array or object
// allocates a stack for its members, which cannot be had when memory has just run out, and it
// is noexcept: that allocation failing ends the process. Taking the last member of the deepest
// last container each time, only empty containers and scalars are ever destroyed, which
// allocate nothing.
void dismantle(Json& root) noexcept {
  const auto has_members = [](const Json& value) {
    return (value.is_array() || value.is_object()) && !value.empty();
  };
  while (has_members(root)) {
    Json* parent = &root;
    for (;;) {
      Json& last = parent->is_array() ? parent->get_ref<Json::array_t&>().back()
                                      : std::prev(parent->get_ref<Json::object_t&>().end())->second;
      if (!has_members(last))
        break;
      parent = &last;
    }
    if (parent->is_array()) {
      parent->get_ref<Json::array_t&>().pop_back();
    } else {
      auto& members = parent->get_ref<Json::object_t&>();
      members.erase(std::prev(members.end()));
    }
  }
}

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

std::expected<Json, std::string> parse_json_input(std::string_view bytes, std::size_t max_depth,
                                                  std::size_t max_values) {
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

  // The builder lives in an optional so that a value half built when memory ran out is freed
  // (see `dismantle`) before the error is made.
  std::optional<BoundedBuilder> builder(std::in_place, max_depth, max_values);
  const char* reach = readable.data();
  bool parsed = false;
  try {
    parsed = Json::sax_parse(ReachIterator(readable.data(), &reach),
                             ReachIterator(readable.data() + readable.size(), &reach), &*builder,
                             Json::input_format_t::json, /*strict=*/true);
  } catch (const std::bad_alloc&) {
    dismantle(builder->value());
    builder.reset();
    return std::unexpected(std::string("out of memory while reading the value"));
  }
  if (builder->too_deep()) {
    return std::unexpected("nesting deeper than " + std::to_string(max_depth) + " levels" +
                           position_text(bytes, too_deep_position(readable, max_depth)));
  }
  if (builder->too_many()) {
    return std::unexpected("more than " + std::to_string(max_values) + " values" +
                           position_text(bytes, static_cast<std::size_t>(reach - readable.data())));
  }
  // An error the reader met before the NUL stands; its end of input at the NUL is the NUL's.
  if (!parsed && (!has_nul || builder->error_position() <= first_nul))
    return std::unexpected(description_of(builder->error()) +
                           position_text(bytes, builder->error_position()));
  if (has_nul)
    return std::unexpected("invalid character NUL" + position_text(bytes, first_nul + 1));
  return std::move(builder->value());
}

}  // namespace velmora
