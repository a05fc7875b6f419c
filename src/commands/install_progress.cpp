#include "src/commands/install_progress.h"

#include <algorithm>
#include <utility>

#include "client_log/utf8.h"
#include "src/core/json_input.h"

namespace velmora {
namespace {

// A message is one line of text for the page's state line.
bool is_one_line_of_text(const std::string& text) {
  return std::none_of(text.begin(), text.end(), [](char byte) {
    const auto code = static_cast<unsigned char>(byte);
    return code < 0x20 || code == 0x7f;
  });
}

bool is_fraction(const nlohmann::json& value) {
  if (!value.is_number())
    return false;
  const double fraction = value.get<double>();
  return fraction >= 0.0 && fraction <= 1.0;
}

bool ends_the_download(const nlohmann::json& payload) {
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
      !is_one_line_of_text(message->get_ref<const std::string&>())) {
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
  last_message_ = message;
  Waiting next{std::move(payload), false};
  next.kept = starts_a_step || ends_the_download(next.payload);
  if (!waiting_.empty() && !waiting_.back().kept)
    waiting_.back() = std::move(next);
  else
    waiting_.push_back(std::move(next));
  if (waiting_.size() > kMaxWaiting)
    waiting_.pop_front();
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
