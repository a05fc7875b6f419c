// One line of the client's `up --json` output, as the connect command meets it: whatever the
// bytes, the decision is made without a fault, an address is only ever opened when it starts
// with "https://", and what is passed to the page can be written as a reply line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/commands/setup_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto decision = velmora::decide_setup_line(line);
  switch (decision.action) {
    case velmora::SetupLineAction::kOpenThenSend:
      if (!decision.sign_in_url.starts_with("https://"))
        std::abort();
      [[fallthrough]];
    case velmora::SetupLineAction::kSend:
      (void)decision.payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
      break;
    case velmora::SetupLineAction::kDrop:
    case velmora::SetupLineAction::kRefuseSignIn:
    case velmora::SetupLineAction::kRefuseEncoding:
      break;
  }
  return 0;
}
