// The native side of the page bridge. Each command call the page posts becomes a
// `CommandCall` for the dispatcher; its one reply, from whatever thread, is handed back to the
// page on the UI thread. Events go to the page's listeners as JSON text, never spliced into
// script. Only the command calls are taken from the page: listening is the bridge's own.
#pragma once

#include <webkit2/webkit2.h>

#include <expected>
#include <string>
#include <string_view>

#include "src/commands.h"
#include "src/shell/gtk/glib_ptr.h"

namespace velmora::gtk {

class PageBridge {
 public:
  // `dispatcher` and `app` must outlive the bridge.
  PageBridge(const CommandDispatcher& dispatcher, AppHandle& app);
  // Stops taking calls: the content manager may outlive the bridge inside WebKit.
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Adds the bridge script (top frame, document start) and the command handler to `manager`.
  // Once per bridge.
  void install(WebKitUserContentManager* manager);

  // Sends one event to the page's listeners. UI thread only.
  void deliver_event(WebKitWebView* view, std::string_view event, const Json& payload) const;

 private:
  static gboolean on_command_call(WebKitUserContentManager* manager, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer self);
  void handle_command_call(JSCValue* message, WebKitScriptMessageReply* reply) const;

  const CommandDispatcher& dispatcher_;
  AppHandle& app_;
  GObjectPtr<WebKitUserContentManager> manager_;
  gulong handler_id_ = 0;
};

// JSON text as the page may receive it: compact, invalid UTF-8 replaced rather than failing.
std::string to_page_json(const Json& value);

}  // namespace velmora::gtk
