// The page bridge's script for the Windows window (page_bridge_script.h), added to every
// document before the page's own scripts, over the runtime's web messages (page_messages.h has
// their shapes): calls are posted with an id and settled by the reply that carries it; events
// come as messages of their own. Frames get no bridge.
#pragma once

#include <string>

namespace velmora::webview2 {

// The script that defines `window.bridge`, built once.
const std::wstring& bridge_script();

}  // namespace velmora::webview2
