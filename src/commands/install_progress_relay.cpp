/*
 * Splits the step's output into lines on the caller's thread and hands the progress payloads,
 * under one mutex, to a pacer that a sender thread drains. Only the sender calls `send_`, and it
 * never does so while holding the mutex.
 */
#include "src/commands/install_progress_relay.h"

#include <system_error>
#include <utility>

#include "platform/line_reader.h"

namespace velmora {

InstallProgressRelay::InstallProgressRelay(Send send, ProgressPacer::Clock::duration interval)
    : send_(std::move(send)), pacer_(interval) {
  // If the thread cannot start, `sender_` stays unjoinable, so `end_line` offers nothing and
  // `finish` has nothing to join.
  try {
    sender_ = std::thread([this] { send_at_pace(); });
  } catch (const std::system_error&) {
  }
}

InstallProgressRelay::~InstallProgressRelay() {
  // Joins the sender before the members it uses are destroyed.
  finish();
}

void InstallProgressRelay::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto feed_at = bytes.find('\n');
    const std::string_view part = bytes.substr(0, feed_at);
    // One byte over the bound is enough to know the line is not a progress line; a mark that
    // may start the output is dropped later and does not count.
    const std::size_t limit =
        kMaxProgressLineBytes + 1 + (first_line_ ? platform::kUtf8ByteOrderMark.size() : 0);
    // Once the flag is set, the rest of the line up to its line feed is skipped. On a later line,
    // 4098 bytes set it, while 4097 bytes are kept for `progress_payload` to refuse.
    if (!line_too_long_) {
      if (line_.size() + part.size() > limit) {
        line_too_long_ = true;
        line_.clear();
      } else {
        line_.append(part);
      }
    }
    // A part with no line feed stays in `line_` and is completed by the next call.
    if (feed_at == std::string_view::npos)
      return;
    end_line();
    bytes.remove_prefix(feed_at + 1);
  }
}

void InstallProgressRelay::end_line() {
  if (!line_too_long_) {
    std::string_view line = line_;
    if (first_line_ && line.starts_with(platform::kUtf8ByteOrderMark))
      line.remove_prefix(platform::kUtf8ByteOrderMark.size());
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    if (auto payload = progress_payload(line); payload && sender_.joinable()) {
      std::lock_guard lock(mutex_);
      pacer_.offer(std::move(*payload));
      wake_.notify_one();
    }
  }
  line_.clear();
  line_too_long_ = false;
  first_line_ = false;
}

void InstallProgressRelay::finish() {
  if (!line_.empty() || line_too_long_)
    end_line();
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so the sender cannot check it and then sleep past the notify.
    finishing_ = true;
  }
  wake_.notify_one();
  if (sender_.joinable())
    sender_.join();
}

void InstallProgressRelay::send_at_pace() {
  std::unique_lock lock(mutex_);
  while (true) {
    const auto due = pacer_.next_due();
    // The sender returns only when nothing waits and `finish` has been called, so every waiting
    // payload is sent before the join returns.
    if (!due) {
      if (finishing_)
        return;
      wake_.wait(lock);
      continue;
    }
    if (ProgressPacer::Clock::now() < *due) {
      wake_.wait_until(lock, *due);
      continue;
    }
    auto payload = pacer_.take(ProgressPacer::Clock::now());
    if (!payload)
      continue;
    // Unlocked while sending, so `feed` can keep offering lines while the page is slow.
    lock.unlock();
    send_(*payload);
    lock.lock();
  }
}

}  // namespace velmora
