#include "src/core/termination.h"

#include <cstdio>
#include <utility>

#include "platform/termination_requests.h"
#include "src/core/app_exit.h"

namespace velmora {

void end_on_termination_requests(LastWords last_words) {
  const auto watched = platform::watch_termination_requests(
      [last_words = std::move(last_words)] { end_process(last_words ? last_words() : 0); });
  if (!watched)
    std::fprintf(stderr, "velmora: termination requests are not watched: %s\n",
                 watched.error().c_str());
}

}  // namespace velmora
