// Lines from a child's output pipe as they arrive, through a buffer of a fixed size. A line
// ends at a line feed; the line feed and every carriage return just before it are not part of
// it (child C runtimes on Windows end lines with both, and a CR LF written in text mode becomes
// CR CR LF). A last line without a line feed counts. A UTF-8 byte-order mark that starts the
// stream, as some Windows programs write, marks the encoding and is not part of the first line.
// A line keeps at most `max_line_bytes`: the rest of a longer one is read and dropped, so that
// a child writing without a line feed cannot grow this program without bound, and its pipe is
// still drained.
#pragma once

#include <algorithm>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/child_process.h"

namespace platform {

inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

class LineReader {
 public:
  explicit LineReader(PipeReader pipe, std::size_t buffer_size = 8192,
                      std::size_t max_line_bytes = kMaxCollectedOutput)
      : pipe_(std::move(pipe)), buffer_(buffer_size), max_line_bytes_(max_line_bytes) {}

  // The next line's bytes, or none at the end of the stream; the OS error text on a failed read.
  std::expected<std::optional<std::string>, std::string> next_line() {
    std::string line;
    bool started = false;
    while (true) {
      if (begin_ == end_) {
        auto count = pipe_.read(buffer_);
        if (!count)
          return std::unexpected(count.error());
        if (*count == 0) {
          if (!started)
            return std::optional<std::string>();
          return std::optional<std::string>(finished(std::move(line)));
        }
        begin_ = 0;
        end_ = *count;
      }
      started = true;
      const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(begin_);
      const auto last = buffer_.begin() + static_cast<std::ptrdiff_t>(end_);
      const auto feed = std::find(first, last, '\n');
      // The mark that may start the stream is dropped later; it does not count.
      const std::size_t limit = max_line_bytes_ + (first_line_ ? kUtf8ByteOrderMark.size() : 0);
      const auto room = limit - std::min(limit, line.size());
      const auto kept = std::min(room, static_cast<std::size_t>(feed - first));
      line.append(first, first + static_cast<std::ptrdiff_t>(kept));
      begin_ = static_cast<std::size_t>(feed - buffer_.begin());
      if (feed != last) {
        ++begin_;
        return std::optional<std::string>(finished(std::move(line)));
      }
    }
  }

 private:
  std::string finished(std::string line) {
    if (first_line_ && std::string_view(line).starts_with(kUtf8ByteOrderMark))
      line.erase(0, kUtf8ByteOrderMark.size());
    first_line_ = false;
    if (line.size() > max_line_bytes_)
      line.resize(max_line_bytes_);
    while (!line.empty() && line.back() == '\r')
      line.pop_back();
    return line;
  }

  PipeReader pipe_;
  std::vector<char> buffer_;
  std::size_t max_line_bytes_;
  std::size_t begin_ = 0;  // unread bytes are [begin_, end_)
  std::size_t end_ = 0;
  bool first_line_ = true;
};

}  // namespace platform
