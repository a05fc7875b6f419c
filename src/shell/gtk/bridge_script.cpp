#include "src/shell/gtk/bridge_script.h"

#include <nlohmann/json.hpp>

#include "src/shell/page_bridge_script.h"

namespace velmora::gtk {
namespace {

constexpr std::string_view kCallKeyPlaceholder = "__VELMORA_CALL_KEY__";

// The handler's postMessage is captured now, before any page script runs, so a page script
// that replaces window.webkit later cannot redirect calls. The call key lives only in this
// closure: every call carries it, and a post that does not come through this bridge lacks it.
// Events reach listeners through one non-writable hidden function; it lets the page call its
// own listeners and nothing more.
constexpr std::string_view kTransport = R"JS((deliver) => {
    const key = __VELMORA_CALL_KEY__;
    const channel = window.webkit.messageHandlers.velmora;
    const post = channel.postMessage.bind(channel);

    // WebKit rejects with an Error carrying the native text; the page wants the text itself.
    const plainError = (error) => {
      throw error instanceof Error ? error.message : error;
    };

    Object.defineProperty(window, '__velmoraDeliverEvent', {
      value: (event, payloadText) => deliver(event, JSON.parse(payloadText)),
    });

    return (name, args) => {
      try {
        return post({ name: String(name), args: args === undefined ? {} : args, key })
          .then(undefined, plainError);
      } catch (error) {
        return Promise.reject(error instanceof Error ? error.message : String(error));
      }
    };
  })JS";

}  // namespace

std::string bridge_script(std::string_view call_key) {
  std::string script = shell::page_bridge_script(kTransport);
  // A JSON string is a JavaScript string literal: the key is never spliced in as code.
  const std::string literal = nlohmann::json(std::string(call_key)).dump();
  script.replace(script.find(kCallKeyPlaceholder), kCallKeyPlaceholder.size(), literal);
  return script;
}

const char* const kDeliverEventBody =
    "const deliver = window.__velmoraDeliverEvent;\n"
    "if (deliver !== undefined) deliver(event, payload);\n";

}  // namespace velmora::gtk
