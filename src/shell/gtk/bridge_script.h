// The script side of the page bridge, injected before the page's own scripts: it defines
// `window.bridge` with `invoke`, `listen` and `unlisten`, and nothing else of the native side
// is offered to the page.
#pragma once

#include <string>
#include <string_view>

namespace velmora::gtk {

// The script message handler the bridge posts command calls to (the name the script uses).
inline constexpr std::string_view kBridgeHandlerName = "velmora";

// The script that defines `window.bridge`:
//  invoke(name, args)   → a promise of the command's value, rejected with its error text;
//                         posts {name, args, key} with `call_key` as key
//  listen(event, fn)    → registers fn, called as fn({event, payload}); a promise of a
//                         function that ends the listening
//  unlisten(event, fn)  → ends fn's listening to event
std::string bridge_script(std::string_view call_key);

// A function body run with the arguments `event` (text) and `payload` (JSON text) that hands
// one event to the page's listeners.
extern const char* const kDeliverEventBody;

}  // namespace velmora::gtk
