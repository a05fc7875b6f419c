#include "src/shell/gtk/bridge_script.h"

#include <nlohmann/json.hpp>

namespace velmora::gtk {
namespace {

constexpr std::string_view kCallKeyPlaceholder = "__VELMORA_CALL_KEY__";

// Written for the page's strict policy: no eval, no inline handlers. The handler's
// postMessage is captured now, before any page script runs, so a page script that replaces
// window.webkit later cannot redirect calls. The call key lives only in this closure: every
// call carries it, and a post that does not come through this bridge lacks it. Events reach
// listeners through one non-writable hidden function; it lets the page call its own listeners
// and nothing more.
constexpr std::string_view kBridgeScriptTemplate = R"JS((() => {
  'use strict';
  const key = __VELMORA_CALL_KEY__;
  const channel = window.webkit.messageHandlers.velmora;
  const post = channel.postMessage.bind(channel);
  const listeners = new Map();

  // WebKit rejects with an Error carrying the native text; the page wants the text itself.
  const plainError = (error) => {
    throw error instanceof Error ? error.message : error;
  };

  const invoke = (name, args) => {
    try {
      return post({ name: String(name), args: args === undefined ? {} : args, key })
        .then(undefined, plainError);
    } catch (error) {
      return Promise.reject(error instanceof Error ? error.message : String(error));
    }
  };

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

  const deliver = (event, payloadText) => {
    const handlers = listeners.get(event);
    if (handlers === undefined) return;
    const payload = JSON.parse(payloadText);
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

  Object.defineProperty(window, 'bridge', {
    value: Object.freeze({ invoke, listen, unlisten }),
    enumerable: true,
  });
  Object.defineProperty(window, '__velmoraDeliverEvent', { value: deliver });
})();
)JS";

}  // namespace

std::string bridge_script(std::string_view call_key) {
  std::string script(kBridgeScriptTemplate);
  // A JSON string is a JavaScript string literal: the key is never spliced in as code.
  const std::string literal = nlohmann::json(std::string(call_key)).dump();
  script.replace(script.find(kCallKeyPlaceholder), kCallKeyPlaceholder.size(), literal);
  return script;
}

const char* const kDeliverEventBody =
    "const deliver = window.__velmoraDeliverEvent;\n"
    "if (deliver !== undefined) deliver(event, payload);\n";

}  // namespace velmora::gtk
