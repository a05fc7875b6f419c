// Progress of the install step. Asked to (the variable below set to "1" in its environment),
// the install script prints, besides its own text, one JSON object per line about the step
// under way: {"message": "Downloading velmora 1.2.3…", "progress": 0.42}, or with `received`
// (bytes so far) where the download's length is unknown. Such a line becomes the payload of one
// setup event; any other line carries nothing. The lines come from outside, so they are read
// as bounded input, and paced so that the page gets at most a few events a second while the
// start of every step and the end of the download still reach it.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora {

// Set to "1" for the install step; the script prints progress lines only then.
inline constexpr std::string_view kSetupProgressVariable = "VELMORA_SETUP_PROGRESS";

// A progress line is one short object; anything longer or deeper is not one.
inline constexpr std::size_t kMaxProgressLineBytes = 4096;
inline constexpr std::size_t kMaxProgressLineDepth = 8;

// Between two progress events on the page. The script writes at most four lines a second, so
// its lines pass unthinned; a script writing faster is thinned to this pace.
inline constexpr std::chrono::milliseconds kProgressEventInterval{200};

// The setup event payload for one line (without its line feed): an object with exactly the
// members `message` (a string without a text control, `has_text_control`), and those of
// `progress` (a number from 0 to 1) and `received` (a whole number of bytes) that the line
// has. None when the line is anything else: not one JSON object, a `progress` or `received`
// of another kind or range, longer than kMaxProgressLineBytes, nested deeper than
// kMaxProgressLineDepth, not UTF-8.
std::optional<nlohmann::json> progress_payload(std::string_view line);

// Decides which progress payloads reach the page, and when. Payloads are offered in the order
// of their lines; `take` gives them out no closer than the interval apart. A payload that
// starts a step (its message differs from the line before) or ends the download (progress 1,
// the first such line of a step in a row) is kept and reaches the page, however many lines
// follow it at once; any other one is replaced by the next line while it waits. At most
// kMaxWaiting wait, so that a script starting step after step without pause cannot queue
// without bound; only past that is a kept line dropped: the oldest step start, then the
// oldest line, never the newest.
class ProgressPacer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ProgressPacer(Clock::duration interval = kProgressEventInterval) : interval_(interval) {}

  void offer(nlohmann::json payload);

  // The next payload, if one waits and the interval since the last one given out has passed.
  std::optional<nlohmann::json> take(Clock::time_point now);

  // When `take` will next give one out; none while nothing waits.
  std::optional<Clock::time_point> next_due() const;

  // How many payloads wait; never more than kMaxWaiting.
  std::size_t waiting() const { return waiting_.size(); }

  // The script has five steps and one download; this is room for several times as many
  // starting at once, and at the interval the page is told of all of them within seconds.
  static constexpr std::size_t kMaxWaiting = 32;

 private:
  enum class Kind { kReplaceable, kStartsAStep, kEndsTheDownload };
  struct Waiting {
    nlohmann::json payload;
    Kind kind = Kind::kReplaceable;
  };

  Clock::duration interval_;
  std::deque<Waiting> waiting_;
  std::optional<std::string> last_message_;
  bool last_was_complete_ = false;
  std::optional<Clock::time_point> last_taken_;
};

}  // namespace velmora
