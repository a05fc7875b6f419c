#include "src/commands/setup_line.h"

#include <utility>

#include "client_log/utf8.h"
#include "src/commands/text_controls.h"
#include "src/core/json_input.h"

namespace velmora {
namespace {

// Whether the address names a user before its host (`https://name@host/`): a browser goes to
// the host after the `@`, while a reader sees the name first and takes it for the host. The
// authority ends where a browser ends it for https: at the first `/`, `\\`, `?` or `#`.
bool has_user_information(std::string_view address) {
  const std::string_view after_scheme = address.substr(std::string_view("https://").size());
  const std::string_view authority = after_scheme.substr(0, after_scheme.find_first_of("/\\?#"));
  return authority.find('@') != std::string_view::npos;
}

}  // namespace

std::optional<nlohmann::json> parse_client_line(std::string_view line) {
  auto value = parse_json_input(line);
  if (!value)
    return std::nullopt;
  return std::move(*value);
}

SetupLineDecision decide_setup_line(std::string_view line) {
  if (client_log::repair_utf8(line) != line)
    return {SetupLineAction::kRefuseEncoding, {}, {}};
  auto value = parse_client_line(line);
  if (!value)
    return {};

  // The JSON pointer /handoff/url, looked up by hand: only an object's members count.
  const nlohmann::json* url = nullptr;
  if (value->is_object()) {
    const auto handoff = value->find("handoff");
    if (handoff != value->end() && handoff->is_object()) {
      const auto found = handoff->find("url");
      if (found != handoff->end())
        url = &*found;
    }
  }
  if (url == nullptr || !url->is_string())
    return {SetupLineAction::kSend, std::move(*value), {}};

  std::string address = url->get<std::string>();
  // Exactly these eight bytes, in this case: the browser must reach the sign-in page over TLS.
  // A control character (a NUL above all) would reach the opener as another address than the
  // page shows, cut or split, a separator or a bidirectional control would show it in another
  // shape than it has, and user information hides the host the browser goes to, so each is
  // refused the same way. So is an address no sign-in needs that long, which an opener's
  // command line may not even hold.
  if (!address.starts_with("https://") || address.size() > kMaxSignInAddressBytes ||
      has_text_control(address) || has_user_information(address)) {
    return {SetupLineAction::kRefuseSignIn, {}, {}};
  }
  return {SetupLineAction::kOpenThenSend, std::move(*value), std::move(address)};
}

}  // namespace velmora
