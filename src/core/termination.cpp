#include "src/core/termination.h"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/child_process.h"
#include "platform/termination_requests.h"
#include "platform/thread.h"
#include "src/core/app_exit.h"

namespace velmora {
namespace {

// The status the last words gave, once they have given it.
struct Outcome {
  std::mutex mutex;
  std::condition_variable given;
  std::optional<int> status;
};

// Runs `last_words` on a thread of its own and waits for them at most `kLastWordsTime`: a
// write they make may block for good.
int say_within_bound(const LastWords& last_words) {
  auto outcome = std::make_shared<Outcome>();
  auto said = platform::start_detached_thread([outcome, last_words] {
    const int status = last_words();
    std::lock_guard lock(outcome->mutex);
    outcome->status = status;
    outcome->given.notify_all();
  });
  if (!said)
    return 0;  // no thread to say them on: ending matters more than the words
  std::unique_lock lock(outcome->mutex);
  outcome->given.wait_for(lock, kLastWordsTime, [&] { return outcome->status.has_value(); });
  return outcome->status.value_or(0);
}

}  // namespace

void end_on_termination_requests(LastWords last_words) {
  if (auto adopted = platform::adopt_orphans(); !adopted)
    std::fprintf(stderr, "velmora: what children leave behind is not adopted: %s\n",
                 adopted.error().c_str());
  const auto watched = platform::watch_termination_requests([last_words = std::move(last_words)] {
    end_process(last_words ? say_within_bound(last_words) : 0);
  });
  if (!watched)
    std::fprintf(stderr, "velmora: termination requests are not watched: %s\n",
                 watched.error().c_str());
}

}  // namespace velmora
