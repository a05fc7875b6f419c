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

TEST(ProgressPayload, KeepsExactlyTheMembersOfAProgressLine) {
  struct Case {
    std::string line;
    std::optional<json> payload;
  };
  const std::string padded_object = R"({"message":"m"})";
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
      {std::string(R"({"message":"x"})") + '\0', std::nullopt},
      {"{\"message\":\"caf\xE9\"}", std::nullopt},
      {"\xEF\xBB\xBF{\"message\":\"m\"}", std::nullopt},
      {R"({"message":"m"} {"message":"n"})", std::nullopt},
      {R"({"message":"m"}x)", std::nullopt},
      {padded_object + std::string(kMaxProgressLineBytes + 1 - padded_object.size(), ' '),
       std::nullopt},
      {R"({"message":"m","deep":[[[[[[[[]]]]]]]]})", std::nullopt},
  };
  for (const auto& expected : cases) {
    SCOPED_TRACE(expected.line.substr(0, 80));
    EXPECT_EQ(progress_payload(expected.line), expected.payload);
  }
  // One level less deep than the case above is still a progress line.
  EXPECT_TRUE(progress_payload(R"({"message":"m","deep":[[[[[[[]]]]]]]})"));
}

json step(const std::string& message) {
  return {{"message", message}};
}
json downloading(double fraction) {
  return {{"message", "Downloading"}, {"progress", fraction}};
}

// Offers each line at its time and takes whatever is due, every millisecond, up to `end`.
std::vector<std::pair<long, json>> pace(const std::vector<std::pair<long, json>>& offers,
                                        long end) {
  ProgressPacer pacer(200ms);
  const auto start = ProgressPacer::Clock::time_point{} + 1h;
  std::vector<std::pair<long, json>> taken;
  auto next_offer = offers.begin();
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
  std::vector<std::pair<long, json>> burst = {{0, step("Checking")}};
  for (int percent = 0; percent <= 100; percent += 5)
    burst.emplace_back(0, downloading(percent / 100.0));
  burst.emplace_back(0, step("Installing"));

  std::vector<std::pair<long, json>> flood;
  std::vector<std::pair<long, json>> flood_kept;
  for (int index = 0; index < 20; ++index)
    flood.emplace_back(0, step("step " + std::to_string(index)));
  for (int index = 20 - static_cast<int>(ProgressPacer::kMaxWaiting); index < 20; ++index)
    flood_kept.emplace_back((index - 12) * 200, step("step " + std::to_string(index)));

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
      {"a flood of steps keeps only the newest few", flood, flood_kept},
  };
  for (const auto& expected : cases) {
    SCOPED_TRACE(expected.name);
    EXPECT_EQ(pace(expected.offers, 5000), expected.taken);
  }
}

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
  const std::string long_line = R"({"message":"long","pad":")" + std::string(3 << 20, 'x') + "\"}";
  const std::string output =
      "Installing velmora 1.2.3...\r\n"
      "{\"message\":\"one\"}\r\n" +
      long_line + "\n{\"message\":\"two\",\"progress\":0.5}\n\n" +
      std::string(R"({"message":"three"})") + '\0' +
      "\n{\"message\":\"last, without a line feed\"}";
  const std::vector<json> expected = {
      step("one"), {{"message", "two"}, {"progress", 0.5}}, step("last, without a line feed")};
  for (const std::size_t piece :
       {output.size(), std::size_t{1}, std::size_t{7}, std::size_t{4097}}) {
    SCOPED_TRACE(piece);
    Recorder recorder;
    InstallProgressRelay relay([&recorder](const json& payload) { recorder(payload); }, 0ms);
    for (std::size_t at = 0; at < output.size(); at += piece)
      relay.feed(std::string_view(output).substr(at, piece));
    relay.finish();
    // Everything that waited was sent before finish returned.
    EXPECT_EQ(recorder.sent(), expected);
  }
}

}  // namespace
}  // namespace velmora
