#include "src/shell/page_bridge_script.h"

namespace velmora::shell {
namespace {

constexpr std::string_view kTransportPlaceholder = "__VELMORA_BRIDGE_TRANSPORT__";

// Written for the page's strict policy: no eval, no inline handlers. The transport captures
// what it posts through now, before any page script runs, so a page script that replaces the
// window's objects later cannot redirect calls.
constexpr std::string_view kBridgeScriptTemplate = R"JS((() => {
  'use strict';
  const listeners = new Map();

  const unlistenNow = (event, handler) => {
    const handlers = listeners.get(event);
    if (handlers === undefined) return;
    handlers.delete(handler);
    if (handlers.size === 0) listeners.delete(event);
  };

  const listen = (event, handler) => {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(handler);
    return Promise.resolve(() => unlistenNow(name, handler));
  };

  const unlisten = (event, handler) => {
    unlistenNow(String(event), handler);
    return Promise.resolve();
  };

  const deliver = (event, payload) => {
    const handlers = listeners.get(event);
    if (handlers === undefined) return;
    for (const handler of [...handlers]) {
      // One failing listener must not keep the event from the others; its error still
      // reaches the console.
      try {
        handler({ event, payload });
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  };

  const invoke = (__VELMORA_BRIDGE_TRANSPORT__)(deliver);
  if (invoke === undefined) return;

  Object.defineProperty(window, 'bridge', {
    value: Object.freeze({ invoke, listen, unlisten }),
    enumerable: true,
  });
})();
)JS";

}  // namespace

std::string page_bridge_script(std::string_view transport) {
  std::string script(kBridgeScriptTemplate);
  script.replace(script.find(kTransportPlaceholder), kTransportPlaceholder.size(), transport);
  return script;
}

}  // namespace velmora::shell
