// The web view that shows the page: its own web context serving the embedded assets, the
// bridge installed, navigation kept to the page itself, no drops, no context menu, no error
// pages of WebKit's own, developer tools off, and the web process sandboxed where this
// machine allows it (a warn record says so where it does not).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "src/shell/gtk/glib_ptr.h"
#include "src/shell/gtk/page_bridge.h"
#include "src/shell/gtk/sandbox_probe.h"

namespace velmora::gtk {

struct PageView {
  GObjectPtr<WebKitWebContext> context;
  // A floating widget until a window takes it; the window then owns it.
  WebKitWebView* view = nullptr;
};

// Builds the context and the view and wires `bridge` into it; nothing is loaded yet. The view
// may show `page_url` and nothing else. The web process is sandboxed when `sandbox` says it
// can be.
PageView create_page_view(PageBridge& bridge, SandboxProbe& sandbox, std::string page_url);

}  // namespace velmora::gtk
