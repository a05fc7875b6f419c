// The moment a reader first saw a child's exit, shared by the readers of its pipes: from it, the
// pipes are still read for `kStreamEndGrace`, so that a process the child left behind holding
// them never holds its caller for longer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/child_process.h"

namespace platform {

class ExitSighting {
 public:
  using Clock = std::chrono::steady_clock;

  // Records now as the exit's moment unless an earlier reader has recorded one.
  void note_exit() {
    std::int64_t unseen = 0;
    const auto now = Clock::now().time_since_epoch().count();
    seen_at_.compare_exchange_strong(unseen, now == 0 ? 1 : now);
  }

  // Until when the child's pipes are still read, once its exit has been seen.
  std::optional<Clock::time_point> deadline() const {
    const auto seen = seen_at_.load();
    if (seen == 0)
      return std::nullopt;
    return Clock::time_point(Clock::duration(seen)) + kStreamEndGrace;
  }

 private:
  std::atomic<std::int64_t> seen_at_{0};  // steady-clock ticks; 0 while not seen
};

}  // namespace platform
