// Progress lines of the install step: which lines become setup events and with what payload,
// how the pacer thins them without losing a step's start or the end of the download, and the
// relay's splitting of output that arrives in arbitrary pieces.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/commands/install_progress.h"
#include "src/commands/install_progress_relay.h"

namespace velmora {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A line is a progress line only if it is one JSON object, possibly padded with whitespace, with a
// string "message" free of control, line-separator and bidirectional characters. An optional
// "progress" must be a number from 0 to 1, and an optional "received" a non-negative integer. The
// payload keeps only those members. The line must also be valid UTF-8 without a byte order mark,
// no longer than `kMaxProgressLineBytes`, and not too deeply nested.
TEST(ProgressPayload, KeepsExactlyTheMembersOfAProgressLine) {
  struct Case {
    std::string line;
    std::optional<json> payload;
  };
  // This object is 15 bytes; padding it with spaces makes a line of exactly the bound, and one
  // space more makes it too long.
  const std::string padded_object = R"({"message":"m"})";
  // The case with U+2067 is not a raw string, so the character itself is in the line, not a JSON
  // escape; both forms are refused.
  const std::vector<Case> cases = {
      {R"({"message":"Checking the download…"})", json{{"message", "Checking the download…"}}},
      {R"(  {"progress":0.25,"message":"Down","extra":{"a":[1]},"code":"X"} )",
       json{{"message", "Down"}, {"progress", 0.25}}},
      {R"({"message":"D","progress":0})", json{{"message", "D"}, {"progress", 0}}},
      {R"({"message":"D","progress":1})", json{{"message", "D"}, {"progress", 1}}},
      {R"({"message":"D","received":20971520})", json{{"message", "D"}, {"received", 20971520}}},
      {R"({"message":""})", json{{"message", ""}}},
      // Exactly as long as a progress line may be.
      {padded_object + std::string(kMaxProgressLineBytes - padded_object.size(), ' '),
       json{{"message", "m"}}},
      // Not progress lines.
      {"", std::nullopt},
      {"Installing velmora 1.2.3...", std::nullopt},
      {R"(["message","x"])", std::nullopt},
      {R"("message")", std::nullopt},
      {R"({"progress":0.5})", std::nullopt},
      {R"({"message":7})", std::nullopt},
      {R"({"message":null,"progress":0.5})", std::nullopt},
      {R"({"message":"D","progress":1.0001})", std::nullopt},
      {R"({"message":"D","progress":-0.1})", std::nullopt},
      {R"({"message":"D","progress":"0.5"})", std::nullopt},
      {R"({"message":"D","progress":null})", std::nullopt},
      {R"({"message":"D","received":-1})", std::nullopt},
      {R"({"message":"D","received":1.5})", std::nullopt},
      {R"({"message":"D","received":"12"})", std::nullopt},
      {R"({"message":"a\u0000b"})", std::nullopt},
      {R"({"message":"two\nlines"})", std::nullopt},
      {R"({"message":"tab\there"})", std::nullopt},
      // C1 controls, the line and paragraph separators and the bidirectional controls, each
      // at the ends of its range, and their neighbours that are plain text.
      {R"({"message":"a\u0080b"})", std::nullopt},
      {R"({"message":"a\u0085b"})", std::nullopt},
      {R"({"message":"a\u009fb"})", std::nullopt},
      {R"({"message":"a\u2028b"})", std::nullopt},
      {R"({"message":"a\u2029b"})", std::nullopt},
      {R"({"message":"a\u202ab"})", std::nullopt},
      {R"({"message":"Downloading \u202eexe.txt"})", std::nullopt},
      {R"({"message":"a\u2066b"})", std::nullopt},
      {R"({"message":"a\u2069b"})", std::nullopt},
      {"{\"message\":\"a\u2067b\"}", std::nullopt},
      {R"({"message":"\u00a0\u2027\u202f\u2065\u206a\u2026"})",
       json{{"message", "\u00a0\u2027\u202f\u2065\u206a\u2026"}}},
      {std::string(R"({"message":"x"})") + '\0', std::nullopt},
      {"{\"message\":\"caf\xE9\"}", std::nullopt},
      {"\xEF\xBB\xBF{\"message\":\"m\"}", std::nullopt},
      {R"({"message":"m"} {"message":"n"})", std::nullopt},
      {R"({"message":"m"}x)", std::nullopt},
      {padded_object + std::string(kMaxProgressLineBytes + 1 - padded_object.size(), ' '),
       std::nullopt},
      {R"({"message":"m","deep":[[[[[[[[]]]]]]]]})", std::nullopt},
  };
  // Only the first 80 bytes are traced, so a padded line near the bound does not flood the failure
  // output.
  for (const auto& expected : cases) {
    SCOPED_TRACE(expected.line.substr(0, 80));
    EXPECT_EQ(progress_payload(expected.line), expected.payload);
  }
  // One level less deep than the case above is still a progress line.
  EXPECT_TRUE(progress_payload(R"({"message":"m","deep":[[[[[[[]]]]]]]})"));
}

// A payload with only a message, as a step's start produces.
json step(const std::string& message) {
  return {{"message", message}};
}
// A payload of the "Downloading" step; a fraction of 1 is the download's end.
json downloading(double fraction) {
  return {{"message", "Downloading"}, {"progress", fraction}};
}

// Offers each line at its time and takes whatever is due, every millisecond, up to `end`.
std::vector<std::pair<long, json>> pace(const std::vector<std::pair<long, json>>& offers,
                                        long end) {
  // Lines are released at most once per 200 ms, except where the cases show otherwise.
  ProgressPacer pacer(200ms);
  // Simulated time: millisecond `now` is `start + now`, so no real clock is read.
  const auto start = ProgressPacer::Clock::time_point{} + 1h;
  std::vector<std::pair<long, json>> taken;
  auto next_offer = offers.begin();
  // Each millisecond first offers that millisecond's lines, then takes until nothing is due, so
  // everything released at one time is recorded with that time.
  for (long now = 0; now <= end; ++now) {
    for (; next_offer != offers.end() && next_offer->first == now; ++next_offer)
      pacer.offer(next_offer->second);
    while (auto payload = pacer.take(start + std::chrono::milliseconds(now)))
      taken.emplace_back(now, std::move(*payload));
  }
  return taken;
}

TEST(ProgressPacer, ThinsToItsPaceButKeepsEachStepsStartAndTheDownloadsEnd) {
  struct Case {
    std::string name;
    std::vector<std::pair<long, json>> offers;
    std::vector<std::pair<long, json>> taken;
  };
  // Twenty-one download lines from 0 to 1 arrive at once between two step starts. Only the start
  // "Checking", the download's first line, its end and "Installing" come out, 200 ms apart.
  std::vector<std::pair<long, json>> burst = {{0, step("Checking")}};
  for (int percent = 0; percent <= 100; percent += 5)
    burst.emplace_back(0, downloading(percent / 100.0));
  burst.emplace_back(0, step("Installing"));

  // More step starts at once than a script has: every one reaches the page in order.
  std::vector<std::pair<long, json>> flood;
  // Twenty step starts offered at 0 all come out: step i at i × 200 ms, none dropped.
  std::vector<std::pair<long, json>> flood_taken;
  for (int index = 0; index < 20; ++index) {
    flood.emplace_back(0, step("step " + std::to_string(index)));
    flood_taken.emplace_back(index * 200, step("step " + std::to_string(index)));
  }
  // The end of the download and at once ten more steps.
  std::vector<std::pair<long, json>> end_then_steps = {{0, downloading(0.5)}, {0, downloading(1)}};
  std::vector<std::pair<long, json>> end_then_steps_taken = {{0, downloading(0.5)},
                                                             {200, downloading(1)}};
  for (int index = 0; index < 10; ++index) {
    end_then_steps.emplace_back(0, step("step " + std::to_string(index)));
    end_then_steps_taken.emplace_back((index + 2) * 200, step("step " + std::to_string(index)));
  }
  // Past the bound, the oldest step starts go; the download's end and the newest stay.
  const int beyond = static_cast<int>(ProgressPacer::kMaxWaiting) + 8;
  // downloading(0.5) is replaced by downloading(1), a newer line of the same step, before the
  // first take, so the end goes out at 0.
  std::vector<std::pair<long, json>> overflow = {{0, downloading(0.5)}, {0, downloading(1)}};
  std::vector<std::pair<long, json>> overflow_taken = {{0, downloading(1)}};
  for (int index = 0; index < beyond; ++index)
    overflow.emplace_back(0, step("step " + std::to_string(index)));
  for (int index = beyond - static_cast<int>(ProgressPacer::kMaxWaiting) + 1; index < beyond;
       ++index) {
    // Each kept step comes 200 ms after the line before it: the first at 200, after the download's
    // end at 0.
    overflow_taken.emplace_back(static_cast<long>(overflow_taken.size()) * 200,
                                step("step " + std::to_string(index)));
  }

  // In the third case, 0 goes out at 0; 0.1 at 50 must wait and is replaced by 0.2 at 120, which
  // goes out at 200. 0.3 at 500 is 300 ms after the last, so it passes at once; 0.4 at 520 waits
  // until 700.
  const std::vector<Case> cases = {
      {"lines at the script's pace all pass at once",
       {{0, step("Checking")},
        {250, downloading(0)},
        {500, downloading(0.5)},
        {750, downloading(1)},
        {1000, step("Installing")}},
       {{0, step("Checking")},
        {250, downloading(0)},
        {500, downloading(0.5)},
        {750, downloading(1)},
        {1000, step("Installing")}}},
      {"a burst keeps the starts and the end, in order, one interval apart",
       burst,
       {{0, step("Checking")},
        {200, downloading(0)},
        {400, downloading(1)},
        {600, step("Installing")}}},
      {"a line too soon waits, and a newer one of the same step replaces it",
       {{0, downloading(0)},
        {50, downloading(0.1)},
        {120, downloading(0.2)},
        {500, downloading(0.3)},
        {520, downloading(0.4)}},
       {{0, downloading(0)},
        {200, downloading(0.2)},
        {500, downloading(0.3)},
        {700, downloading(0.4)}}},
      {"the end of the download is kept though the same step goes on",
       {{0, downloading(0)}, {10, downloading(1)}, {20, downloading(1)}},
       {{0, downloading(0)}, {200, downloading(1)}, {400, downloading(1)}}},
      {"a repeat of the download's end is replaced by the next line",
       {{0, downloading(0.5)}, {10, downloading(1)}, {10, downloading(1)}, {10, step("Checking")}},
       {{0, downloading(0.5)}, {200, downloading(1)}, {400, step("Checking")}}},
      {"a flood of steps reaches the page whole", flood, flood_taken},
      {"the download's end followed at once by steps", end_then_steps, end_then_steps_taken},
      {"past the bound the oldest step starts go first", overflow, overflow_taken},
  };
  // Ten simulated seconds are more than enough for every case's waiting lines to drain.
  for (const auto& expected : cases) {
    SCOPED_TRACE(expected.name);
    EXPECT_EQ(pace(expected.offers, 10000), expected.taken);
  }
}

// The call and `sent()` both lock the mutex, so a payload sent from whatever thread the relay uses
// cannot race the test's read. `sent()` returns a copy made under the lock.
class Recorder {
 public:
  void operator()(const json& payload) {
    std::lock_guard lock(mutex_);
    sent_.push_back(payload);
  }
  std::vector<json> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  std::mutex mutex_;
  std::vector<json> sent_;
};

TEST(InstallProgressRelay, FindsTheLinesWhateverPiecesTheOutputComesIn) {
  // A 3 MiB line, far past the bound, must be skipped without being sent, and the line after it
  // still found. Also checked: the text line, CRLF endings, an empty line, a line ending in a NUL
  // byte (refused) and a last line with no line feed, which `finish` sends.
  const std::string long_line = R"({"message":"long","pad":")" + std::string(3 << 20, 'x') + "\"}";
  const std::string output =
      "Installing velmora 1.2.3...\r\n"
      "{\"message\":\"one\"}\r\n" +
      long_line + "\n{\"message\":\"two\",\"progress\":0.5}\n\n" +
      std::string(R"({"message":"three"})") + '\0' +
      "\n{\"message\":\"last, without a line feed\"}";
  const std::vector<json> expected = {
      step("one"), {{"message", "two"}, {"progress", 0.5}}, step("last, without a line feed")};
  // The whole output, then pieces of 1, 7 and 4097 bytes, so lines and CRLF pairs are split at
  // many places across feeds.
  for (const std::size_t piece :
       {output.size(), std::size_t{1}, std::size_t{7}, std::size_t{4097}}) {
    SCOPED_TRACE(piece);
    Recorder recorder;
    // All three lines are expected, so with an interval of 0 ms nothing is thinned.
    InstallProgressRelay relay([&recorder](const json& payload) { recorder(payload); }, 0ms);
    for (std::size_t at = 0; at < output.size(); at += piece)
      relay.feed(std::string_view(output).substr(at, piece));
    relay.finish();
    // Everything that waited was sent before finish returned.
    EXPECT_EQ(recorder.sent(), expected);
  }
}

TEST(InstallProgressRelay, AByteOrderMarkBeforeTheOutputIsNotPartOfTheFirstLine) {
  const std::string mark = "\xEF\xBB\xBF";
  // 15 bytes of object plus spaces make a line of exactly `kMaxProgressLineBytes`; with the mark
  // before it, it must still pass.
  const std::string longest = R"({"message":"m"})" + std::string(kMaxProgressLineBytes - 15, ' ');
  struct Case {
    std::string output;
    std::vector<json> sent;
  };
  const std::vector<Case> cases = {
      {mark + "{\"message\":\"one\"}\r\n{\"message\":\"two\"}\n", {step("one"), step("two")}},
      {mark + "{\"message\":\"only\"}", {step("only")}},
      // The mark does not count against the bound of the line it starts.
      {mark + longest + "\n", {step("m")}},
      // Only where the output starts: anywhere else it makes the line no progress line.
      {"{\"message\":\"one\"}\n" + mark + "{\"message\":\"two\"}\n", {step("one")}},
      {mark + mark + "{\"message\":\"one\"}\n", {}},
  };
  for (const auto& expected : cases) {
    // Pieces of 1 and 2 bytes split the three-byte mark across feeds.
    for (const std::size_t piece : {expected.output.size(), std::size_t{1}, std::size_t{2}}) {
      SCOPED_TRACE(expected.output.substr(0, 40) + " in pieces of " + std::to_string(piece));
      Recorder recorder;
      InstallProgressRelay relay([&recorder](const json& payload) { recorder(payload); }, 0ms);
      for (std::size_t at = 0; at < expected.output.size(); at += piece)
        relay.feed(std::string_view(expected.output).substr(at, piece));
      relay.finish();
      // With two marks, the second is part of the first line, which is then no progress line, so
      // nothing is sent.
      EXPECT_EQ(recorder.sent(), expected.sent);
    }
  }
}

}  // namespace
}  // namespace velmora
