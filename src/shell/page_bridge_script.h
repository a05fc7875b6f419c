// The script side of the page bridge that every window injects before the page's own scripts:
// it defines `window.bridge` with `invoke`, `listen` and `unlisten`, and nothing else of the
// native side is offered to the page. Listening is the script's own; how calls reach the
// native side and how events come back is each window's transport.
#pragma once

#include <string>
#include <string_view>

namespace velmora::shell {

// The script that defines `window.bridge`:
//  invoke(name, args)   → a promise of the command's value, rejected with its error text
//  listen(event, fn)    → registers fn, called as fn({event, payload}); a promise of a
//                         function that ends the listening
//  unlisten(event, fn)  → ends fn's listening to event
//
// `transport` is the text of a JavaScript function expression. It is called once, before any
// page script runs, with `deliver(event, payload)`, which hands one event to the page's
// listeners. It returns the `invoke` function, or undefined where this document is to get no
// bridge. It runs in strict mode, inside the bridge's closure: what it keeps there (a port, a
// key) stays out of the page's reach.
std::string page_bridge_script(std::string_view transport);

}  // namespace velmora::shell
