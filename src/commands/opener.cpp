/*
 * Without a configured opener, the desktop's own opener handles the target; otherwise the named
 * program runs to its end with the target as its sole argument.
 */
#include "src/commands/opener.h"

#include "platform/child_process.h"
#include "platform/desktop_opener.h"
#include "src/client/client.h"

namespace velmora {

std::expected<void, std::string> open_for_user(const AppOptions& options, std::string_view target) {
  if (!options.opener)
    return platform::open_with_desktop(target);
  auto run = platform::run_to_end({*options.opener, {std::string(target)}});
  if (!run)
    return std::unexpected(run.error());
  // A nonzero exit fails with the trimmed error output, or with a message naming the exit code
  // when that output is empty.
  if (run->exit_code != 0) {
    std::string message = trimmed_text(run->stderr_bytes);
    if (message.empty())
      message = "The opener ended with exit code " + std::to_string(run->exit_code) + ".";
    return std::unexpected(message);
  }
  return {};
}

}  // namespace velmora
