// The install step's output, line by line, through the progress parser and the pacer, as the
// relay passes them: whatever the bytes, no fault; every payload given out is a progress
// payload the page can take (a one-line message, a fraction, a byte count, nothing else);
// payloads go out in the order of their lines, no closer than the interval, with never more
// than the bound waiting; the newest line always reaches the page; and when the output holds
// no more progress lines than may wait, the start of every step reaches it too.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/commands/install_progress.h"
#include "src/commands/text_controls.h"

namespace {

using velmora::ProgressPacer;
using Clock = ProgressPacer::Clock;

constexpr auto kInterval = std::chrono::milliseconds(200);

void require(bool holds) {
  if (!holds)
    std::abort();
}

void check_payload(const nlohmann::json& payload) {
  require(payload.is_object() && payload.size() <= 3);
  const auto message = payload.find("message");
  require(message != payload.end() && message->is_string());
  require(!velmora::has_text_control(message->get_ref<const std::string&>()));
  for (const auto& [key, value] : payload.items()) {
    if (key == "progress")
      require(value.is_number() && value.get<double>() >= 0.0 && value.get<double>() <= 1.0);
    else if (key == "received")
      require(value.is_number_unsigned());
    else
      require(key == "message");
  }
  (void)payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view output(reinterpret_cast<const char*>(data), size);
  ProgressPacer pacer(kInterval);
  auto now = Clock::time_point{} + std::chrono::hours(1);

  std::vector<nlohmann::json> offered;
  std::vector<std::size_t> step_starts;  // indexes into `offered`
  std::vector<nlohmann::json> given;
  std::optional<Clock::time_point> last_given;
  const auto take_due = [&] {
    while (auto payload = pacer.take(now)) {
      require(!last_given || now - *last_given >= kInterval);
      last_given = now;
      check_payload(*payload);
      given.push_back(std::move(*payload));
    }
  };

  while (!output.empty()) {
    const auto feed = output.find('\n');
    std::string_view line = output.substr(0, feed);
    output.remove_prefix(feed == std::string_view::npos ? output.size() : feed + 1);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    // The line's own length sets how long after the one before it comes: bursts and a
    // script's pace both occur.
    now += std::chrono::milliseconds(60 * static_cast<long>(line.size() % 5));
    take_due();
    auto payload = velmora::progress_payload(line);
    if (!payload)
      continue;
    check_payload(*payload);
    if (offered.empty() || offered.back()["message"] != (*payload)["message"])
      step_starts.push_back(offered.size());
    offered.push_back(*payload);
    pacer.offer(std::move(*payload));
    require(pacer.waiting() <= ProgressPacer::kMaxWaiting);
    take_due();
  }
  while (pacer.next_due()) {
    now = *pacer.next_due();
    take_due();
  }

  // In order: what was given out is a subsequence of what was offered.
  std::size_t next = 0;
  std::vector<bool> reached(offered.size(), false);
  for (const auto& payload : given) {
    while (next < offered.size() && offered[next] != payload)
      ++next;
    require(next < offered.size());
    reached[next++] = true;
  }
  if (!offered.empty())
    require(!given.empty() && given.back() == offered.back());
  if (offered.size() <= ProgressPacer::kMaxWaiting) {
    for (const std::size_t start : step_starts)
      require(reached[start]);
  }
  return 0;
}
