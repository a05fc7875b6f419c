// The native side of the page bridge. Each command call the page posts becomes a
// `CommandCall` for the dispatcher; its one reply, from whatever thread, is handed back to the
// page on the UI thread. Events go to the page's listeners as JSON text, never spliced into
// script. Only the command calls are taken from the page: listening is the bridge's own.
//
// Only the page may call: the bridge script is injected into the main frame of the page's own
// address and nowhere else, and it alone knows this window's call key. A call is served only
// when it carries that key and the view shows the page (its address without query and
// fragment is the page's); any other runs nothing, is answered with the refusal error
// (`shell::kRefusedCall`), and the first of them is logged.
#pragma once

#include <webkit2/webkit2.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "src/core/command_surface.h"
#include "src/shell/gtk/glib_ptr.h"

namespace velmora::gtk {

class PageBridge {
 public:
  // `dispatcher` and `app` must outlive the bridge; `page_url` is the page's address.
  PageBridge(const CommandDispatcher& dispatcher, AppHandle& app, std::string page_url);
  // Stops taking calls: the content manager may outlive the bridge inside WebKit.
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Adds the bridge script (main frame of the page's address, document start) and the command
  // handler to `manager`. Once per bridge.
  void install(WebKitUserContentManager* manager);

  // The view whose address every call is checked against; calls before it is known, or after
  // it is gone, are ignored. UI thread only.
  void attach_view(WebKitWebView* view);

  // Sends one event to the page's listeners. UI thread only.
  void deliver_event(WebKitWebView* view, std::string_view event, const Json& payload) const;

 private:
  static gboolean on_command_call(WebKitUserContentManager* manager, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer self);
  void handle_command_call(JSCValue* message, WebKitScriptMessageReply* reply);
  // Why a call that reached the bridge is not the page's own; none when it is.
  std::optional<std::string_view> refusal(JSCValue* message) const;
  void ignore_call(std::string_view why);

  const CommandDispatcher& dispatcher_;
  AppHandle& app_;
  const std::string page_url_;
  // Random per window; empty when no random bytes could be had, and then nothing is served.
  const std::string call_key_;
  WebKitWebView* view_ = nullptr;  // a weak pointer: cleared when the view goes
  bool ignored_call_logged_ = false;
  GObjectPtr<WebKitUserContentManager> manager_;
  gulong handler_id_ = 0;
};

// JSON text as the page may receive it: compact, invalid UTF-8 replaced rather than failing.
std::string to_page_json(const Json& value);

}  // namespace velmora::gtk
