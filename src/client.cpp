#include "src/client.h"

#include <cstddef>
#include <system_error>
#include <utility>

#include "client_log/utf8.h"
#include "platform/line_reader.h"
#include "src/install_layout.h"
#include "src/settings.h"

namespace velmora {
namespace {

constexpr std::size_t kMaxDocumentDepth = 128;

struct TextPosition {
  std::size_t offset = 0;  // of the byte that opened one level too many
  std::size_t line = 1;
  std::size_t column = 1;
};

// Where brackets outside strings first nest deeper than `limit`. Only meaningful up to the
// first syntax error, which the caller compares against.
std::optional<TextPosition> first_too_deep(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  TextPosition position;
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
      if (++depth > limit) {
        position.offset = offset;
        return position;
      }
    } else if ((byte == ']' || byte == '}') && depth > 0) {
      --depth;
    }
    if (byte == '\n') {
      ++position.line;
      position.column = 1;
    } else {
      ++position.column;
    }
  }
  return std::nullopt;
}

// The reader's own description, without its internal "[json.exception...] " tag.
std::string describe_json_error(const nlohmann::json::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with('[')) {
    if (const auto end = text.find("] "); end != std::string_view::npos)
      text.remove_prefix(end + 2);
  }
  return std::string(text);
}

// Unicode's White_Space property.
bool is_white_space(char32_t code_point) {
  return (code_point >= 0x09 && code_point <= 0x0D) || code_point == 0x20 || code_point == 0x85 ||
         code_point == 0xA0 || code_point == 0x1680 ||
         (code_point >= 0x2000 && code_point <= 0x200A) || code_point == 0x2028 ||
         code_point == 0x2029 || code_point == 0x202F || code_point == 0x205F ||
         code_point == 0x3000;
}

// The code point of valid UTF-8 starting at `text[offset]`, and its length in bytes.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t offset) {
  const auto lead = static_cast<unsigned char>(text[offset]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t code_point = length == 1   ? lead
                        : length == 2 ? lead & 0x1Fu
                        : length == 3 ? lead & 0x0Fu
                                      : lead & 0x07u;
  for (std::size_t index = 1; index < length; ++index) {
    code_point = (code_point << 6) | (static_cast<unsigned char>(text[offset + index]) & 0x3Fu);
  }
  return {code_point, length};
}

bool is_continuation_byte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0u) == 0x80u;
}

}  // namespace

std::optional<std::filesystem::path> find_client(
    const std::optional<std::filesystem::path>& local_app_data) {
  const auto installation = current_installation(local_app_data);
  if (!installation)
    return std::nullopt;
  auto client = program_in(installation->directory, kProductKey);
  std::error_code error;
  if (!std::filesystem::is_regular_file(client, error))
    return std::nullopt;
  return client;
}

platform::ProcessCommand client_command(const std::filesystem::path& client) {
  return platform::ProcessCommand{client, {}};
}

std::expected<platform::Child, std::string> spawn_streaming(
    const platform::ProcessCommand& command) {
  return platform::spawn_child(command);
}

std::future<std::string> read_last_error_line(platform::PipeReader error_output) {
  return std::async(std::launch::async, [pipe = std::move(error_output)]() mutable {
    platform::LineReader reader(std::move(pipe), 8192);
    std::string kept;
    while (true) {
      auto line = reader.next_line();
      if (!line || !*line || client_log::repair_utf8(**line) != **line)
        return kept;
      kept = std::move(**line);
    }
  });
}

std::expected<nlohmann::json, std::string> read_document(std::string_view stdout_bytes) {
  // The reader would skip a byte-order mark, but only white space may precede the value.
  if (stdout_bytes.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(std::string(
        "parse error at line 1, column 1: syntax error while parsing value - byte-order mark"));
  }
  const auto too_deep = first_too_deep(stdout_bytes, kMaxDocumentDepth);
  try {
    auto value = nlohmann::json::parse(stdout_bytes);
    if (!too_deep)
      return value;
  } catch (const nlohmann::json::parse_error& error) {
    // A syntax error before the depth limit is reached is the one the reader meets first.
    if (!too_deep || error.byte <= too_deep->offset) {
      return std::unexpected(describe_json_error(error));
    }
  } catch (const nlohmann::json::exception& error) {
    if (!too_deep)
      return std::unexpected(describe_json_error(error));
  }
  return std::unexpected("parse error at line " + std::to_string(too_deep->line) + ", column " +
                         std::to_string(too_deep->column) + ": nesting deeper than " +
                         std::to_string(kMaxDocumentDepth) + " levels");
}

std::string last_line(std::string_view stderr_bytes) {
  std::string text = client_log::repair_utf8(stderr_bytes);
  std::string_view rest = text;
  if (rest.ends_with('\n')) {
    rest.remove_suffix(1);
    if (rest.ends_with('\r'))
      rest.remove_suffix(1);
  }
  if (const auto feed = rest.rfind('\n'); feed != std::string_view::npos) {
    rest.remove_prefix(feed + 1);
  }
  return std::string(rest);
}

std::string trimmed_text(std::string_view stderr_bytes) {
  const std::string text = client_log::repair_utf8(stderr_bytes);
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [code_point, length] = decode_at(text, begin);
    if (!is_white_space(code_point))
      break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && is_continuation_byte(text[start]))
      --start;
    if (!is_white_space(decode_at(text, start).first))
      break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

nlohmann::json failure_fields(std::int32_t exit_code, std::string_view error_name,
                              std::string_view message) {
  return {{"status", exit_code},
          {"error", {{"name", error_name}, {"message", client_log::repair_utf8(message)}}}};
}

}  // namespace velmora
