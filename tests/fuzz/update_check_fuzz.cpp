// What one update check document leads to. The input is what the client printed on standard
// output; bytes after a first NUL, if any, are its error output. Each input is decided twice,
// as a run that ended well and as one that failed, and whatever is offered or recorded must
// be fit to send to the page and the log.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "src/commands/update_check.h"

namespace {

// The event payload and the record fields are written strictly: a text that is not valid
// UTF-8 would make writing them fail.
void check_fit_to_send(const velmora::UpdateCheckOutcome& outcome, std::int32_t exit_code) {
  if (const auto* offered = std::get_if<velmora::UpdateAvailable>(&outcome)) {
    if (exit_code != 0)
      std::abort();
    (void)velmora::Json{{"version", offered->version}}.dump();
  } else if (const auto* failed = std::get_if<velmora::UpdateCheckFailed>(&outcome)) {
    if (failed->status != exit_code)
      std::abort();
    (void)velmora::failure_fields(failed->status, "UpdateCheckError", failed->message).dump();
  } else if (exit_code != 0) {
    std::abort();  // a failed run is never "no update"
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto separator = input.find('\0');
  velmora::RunOutput run;
  run.stdout_bytes = std::string(input.substr(0, separator));
  if (separator != std::string_view::npos)
    run.stderr_bytes = std::string(input.substr(separator + 1));
  for (const std::int32_t exit_code : {0, 1}) {
    run.exit_code = exit_code;
    check_fit_to_send(velmora::decide_update_check(run), exit_code);
  }
  return 0;
}
