// A bounded part of a stream that arrives in pieces: its first `limit` bytes, or its last
// `limit` bytes, whatever the stream's length. Used where a child's output is collected, so
// that a child writing without end is drained without this program's memory growing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

class KeptOutput {
 public:
  enum class Part { kFirst, kLast };

  KeptOutput(Part part, std::size_t limit) : part_(part), limit_(limit) {}

  void add(std::string_view bytes) {
    if (part_ == Part::kFirst) {
      const std::size_t room = limit_ - kept_.size();
      cut_ = cut_ || bytes.size() > room;
      kept_.append(bytes.substr(0, room));
      return;
    }
    if (bytes.size() >= limit_) {
      cut_ = cut_ || !kept_.empty() || bytes.size() > limit_;
      kept_.assign(bytes.substr(bytes.size() - limit_));
      return;
    }
    kept_.append(bytes);
    // Dropping the front only now and then keeps each byte's cost constant.
    if (kept_.size() > 2 * limit_)
      drop_front(kept_.size() - limit_);
  }

  bool cut() const { return cut_ || kept_.size() > limit_; }

  // The kept bytes. A last part that was cut starts at a UTF-8 character boundary: the
  // continuation bytes of a character cut in two are dropped with the rest of it.
  std::string take() && {
    if (part_ == Part::kLast && kept_.size() > limit_)
      drop_front(kept_.size() - limit_);
    if (part_ == Part::kLast && cut_) {
      std::size_t start = 0;
      while (start < kept_.size() && start < 3 &&
             (static_cast<unsigned char>(kept_[start]) & 0xC0u) == 0x80u) {
        ++start;
      }
      kept_.erase(0, start);
    }
    return std::move(kept_);
  }

 private:
  void drop_front(std::size_t count) {
    kept_.erase(0, count);
    cut_ = true;
  }

  Part part_;
  std::size_t limit_;
  std::string kept_;
  bool cut_ = false;
};

}  // namespace platform
