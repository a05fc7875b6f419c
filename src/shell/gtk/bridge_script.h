// The page bridge's script for the Linux window (page_bridge_script.h), over WebKit's script
// message handler: calls are posted with this window's call key and answered by the handler's
// reply; events come in through one hidden function the native side calls.
#pragma once

#include <string>
#include <string_view>

namespace velmora::gtk {

// The script message handler the bridge posts command calls to (the name the script uses).
inline constexpr std::string_view kBridgeHandlerName = "velmora";

// The script that defines `window.bridge`; its invoke(name, args) posts {name, args, key}
// with `call_key` as key.
std::string bridge_script(std::string_view call_key);

// A function body run with the arguments `event` (text) and `payload` (JSON text) that hands
// one event to the page's listeners.
extern const char* const kDeliverEventBody;

}  // namespace velmora::gtk
