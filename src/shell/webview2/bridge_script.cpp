#include "src/shell/webview2/bridge_script.h"

#include <string_view>

#include "platform/windows/wide_text.h"
#include "src/shell/page_bridge_script.h"

namespace velmora::webview2 {
namespace {

// The runtime's message port is captured now, before any page script runs, so a page script
// that replaces window.chrome later cannot redirect calls. Only messages that carry the id of
// a pending call settle a promise, each once.
constexpr std::string_view kTransport = R"JS((deliver) => {
    if (window.top !== window) return undefined;
    const port = window.chrome.webview;
    const post = port.postMessage.bind(port);
    const pending = new Map();
    let nextId = 1;

    port.addEventListener('message', (message) => {
      const data = message.data;
      if (data === null || typeof data !== 'object') return;
      if (typeof data.event === 'string') {
        deliver(data.event, data.payload);
        return;
      }
      const call = pending.get(data.id);
      if (call === undefined) return;
      pending.delete(data.id);
      if ('error' in data) call.reject(data.error);
      else call.resolve(data.ok);
    });

    return (name, args) => new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      try {
        post({ id, name: String(name), args: args === undefined ? {} : args });
      } catch (error) {
        pending.delete(id);
        reject(error instanceof Error ? error.message : String(error));
      }
    });
  })JS";

}  // namespace

const std::wstring& bridge_script() {
  static const std::wstring script =
      platform::windows::utf8_to_wide(shell::page_bridge_script(kTransport));
  return script;
}

}  // namespace velmora::webview2
