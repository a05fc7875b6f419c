#include "src/client/client.h"

#include <cstddef>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include "client_log/utf8.h"
#include "platform/line_reader.h"
#include "platform/startable_path.h"
#include "platform/thread.h"
#include "src/client/install_layout.h"
#include "src/core/json_input.h"
#include "src/core/settings.h"

namespace velmora {
namespace {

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

// A byte-order mark that some Windows programs put before UTF-8 output marks the encoding;
// it is not part of the first line or the document.
std::string_view without_byte_order_mark(std::string_view bytes) {
  if (bytes.starts_with(platform::kUtf8ByteOrderMark))
    bytes.remove_prefix(platform::kUtf8ByteOrderMark.size());
  return bytes;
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

std::expected<RunOutput, std::string> run_client(const platform::ProcessCommand& command) {
  if (!platform::can_start_program_from(command.program))
    return std::unexpected(std::string(kClientPathTooLong));
  return platform::run_to_end(command, {kMaxClientDocumentBytes, platform::kMaxKeptErrorOutput});
}

std::expected<platform::Child, std::string> spawn_streaming(
    const platform::ProcessCommand& command) {
  if (!platform::can_start_program_from(command.program))
    return std::unexpected(std::string(kClientPathTooLong));
  return platform::spawn_child(command);
}

std::string bounded_error_text(std::string text) {
  if (text.size() <= kMaxErrorTextBytes)
    return text;
  std::size_t start = text.size() - kMaxErrorTextBytes;
  if (const auto feed = text.find('\n', start); feed != std::string::npos) {
    start = feed + 1;
  } else {
    while (start < text.size() && is_continuation_byte(text[start]))
      ++start;
  }
  return text.substr(start);
}

std::future<std::string> read_last_error_line(platform::PipeReader error_output) {
  // A thread of its own rather than std::async, whose future would wait for the reading
  // when dropped.
  auto result = std::make_shared<std::promise<std::string>>();
  auto future = result->get_future();
  auto read = [pipe = std::move(error_output), result]() mutable {
    // Lines are bounded, so that a child writing without a line feed cannot grow this program;
    // the kept part of the last one is bounded again below.
    platform::LineReader reader(std::move(pipe), 8192, platform::kMaxKeptErrorOutput);
    std::string kept;
    while (true) {
      auto line = reader.next_line();
      if (!line || !*line)
        break;
      kept = std::move(**line);
    }
    result->set_value(bounded_error_text(client_log::repair_utf8(kept)));
  };
  if (auto started = platform::start_detached_thread(std::move(read)); !started) {
    std::promise<std::string> failed;
    failed.set_exception(std::make_exception_ptr(std::runtime_error(started.error())));
    return failed.get_future();
  }
  return future;
}

std::expected<nlohmann::json, std::string> read_document(std::string_view stdout_bytes) {
  auto document = parse_json_input(without_byte_order_mark(stdout_bytes), kMaxJsonDepth);
  if (!document && document.error().size() > kMaxErrorTextBytes) {
    // The reader repeats the token it failed in, which may be most of the output: keep the
    // description's start and the position at its end.
    std::string& error = document.error();
    const auto position = error.rfind(" at line ");
    const std::string tail = position == std::string::npos ? "" : error.substr(position);
    std::size_t head = kMaxErrorTextBytes / 2;
    while (head > 0 && is_continuation_byte(error[head]))
      --head;
    error = error.substr(0, head) + "\u2026" + tail;
  }
  return document;
}

std::expected<nlohmann::json, std::string> read_document(const RunOutput& output) {
  if (output.stdout_cut)
    return std::unexpected(platform::output_limit_error(kMaxClientDocumentBytes));
  return read_document(output.stdout_bytes);
}

std::string last_line(std::string_view stderr_bytes) {
  std::string text = client_log::repair_utf8(without_byte_order_mark(stderr_bytes));
  std::string_view rest = text;
  if (rest.ends_with('\n'))
    rest.remove_suffix(1);
  // Every carriage return before the line's end: CR LF written in text mode arrives as CR CR LF.
  while (rest.ends_with('\r'))
    rest.remove_suffix(1);
  if (const auto feed = rest.rfind('\n'); feed != std::string_view::npos) {
    rest.remove_prefix(feed + 1);
  }
  return bounded_error_text(std::string(rest));
}

std::string trimmed_text(std::string_view stderr_bytes) {
  const std::string text = client_log::repair_utf8(without_byte_order_mark(stderr_bytes));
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
  return bounded_error_text(text.substr(begin, end - begin));
}

nlohmann::json failure_fields(std::int32_t exit_code, std::string_view error_name,
                              std::string_view message) {
  return {{"status", exit_code},
          {"error", {{"name", error_name}, {"message", client_log::repair_utf8(message)}}}};
}

}  // namespace velmora
