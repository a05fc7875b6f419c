#include "src/commands/install_progress.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "client_log/utf8.h"
#include "src/commands/text_controls.h"
#include "src/core/json_input.h"

namespace velmora {
namespace {

bool is_fraction(const nlohmann::json& value) {
  if (!value.is_number())
    return false;
  const double fraction = value.get<double>();
  return fraction >= 0.0 && fraction <= 1.0;
}

bool is_complete(const nlohmann::json& payload) {
  const auto progress = payload.find("progress");
  return progress != payload.end() && progress->get<double>() >= 1.0;
}

}  // namespace

std::optional<nlohmann::json> progress_payload(std::string_view line) {
  if (line.size() > kMaxProgressLineBytes || client_log::repair_utf8(line) != line)
    return std::nullopt;
  auto value = parse_json_input(line, kMaxProgressLineDepth);
  if (!value || !value->is_object())
    return std::nullopt;

  const auto message = value->find("message");
  if (message == value->end() || !message->is_string() ||
      has_text_control(message->get_ref<const std::string&>())) {
    return std::nullopt;
  }
  nlohmann::json payload = {{"message", *message}};
  if (const auto progress = value->find("progress"); progress != value->end()) {
    if (!is_fraction(*progress))
      return std::nullopt;
    payload["progress"] = *progress;
  }
  if (const auto received = value->find("received"); received != value->end()) {
    if (!received->is_number_unsigned())
      return std::nullopt;
    payload["received"] = *received;
  }
  return payload;
}

void ProgressPacer::offer(nlohmann::json payload) {
  const std::string& message = payload["message"].get_ref<const std::string&>();
  const bool starts_a_step = !last_message_ || *last_message_ != message;
  const bool complete = is_complete(payload);
  // The script may say "1" twice at the end of a download; the repeat adds nothing.
  const bool ends_the_download = complete && (starts_a_step || !last_was_complete_);
  last_message_ = message;
  last_was_complete_ = complete;

  Waiting next{std::move(payload), ends_the_download ? Kind::kEndsTheDownload
                                   : starts_a_step   ? Kind::kStartsAStep
                                                     : Kind::kReplaceable};
  if (!waiting_.empty() && waiting_.back().kind == Kind::kReplaceable)
    waiting_.back() = std::move(next);
  else
    waiting_.push_back(std::move(next));
  if (waiting_.size() <= kMaxWaiting)
    return;
  // Only output starting far more steps at once than the script has gets here. The newest
  // line stays (it is what the page should show last), and so does the download's end while
  // an older step start can go instead.
  const auto newest = std::prev(waiting_.end());
  auto dropped = std::find_if(waiting_.begin(), newest, [](const Waiting& line) {
    return line.kind != Kind::kEndsTheDownload;
  });
  waiting_.erase(dropped == newest ? waiting_.begin() : dropped);
}

std::optional<nlohmann::json> ProgressPacer::take(Clock::time_point now) {
  const auto due = next_due();
  if (!due || now < *due)
    return std::nullopt;
  nlohmann::json payload = std::move(waiting_.front().payload);
  waiting_.pop_front();
  last_taken_ = now;
  return payload;
}

std::optional<ProgressPacer::Clock::time_point> ProgressPacer::next_due() const {
  if (waiting_.empty())
    return std::nullopt;
  if (!last_taken_)
    return Clock::time_point::min();
  return *last_taken_ + interval_;
}

}  // namespace velmora
