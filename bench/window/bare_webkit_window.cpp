// The baseline: the least a WebKitGTK window needs to show the same page from disk. A
// 420x520 window, a view with the default context and settings, and a stub `window.bridge`
// whose `invoke` posts the command name to one script message handler. Prints the
// steady-clock time (ns) of the first "status" call as "status <ns>".
// Usage: bare_webkit_window PAGE_FILE_URL
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr const char* kStubBridge =
    "window.bridge = {"
    "  invoke: (name) => {"
    "    window.webkit.messageHandlers.bench.postMessage(String(name));"
    "    return Promise.reject('Command ' + name + ' not found.');"
    "  },"
    "  listen: () => Promise.resolve(() => {}),"
    "  unlisten: () => Promise.resolve(),"
    "};";

bool status_seen = false;

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  if (status_seen)
    return;
  std::unique_ptr<char, decltype(&g_free)> name(
      jsc_value_to_string(webkit_javascript_result_get_js_value(result)), g_free);
  if (std::strcmp(name.get(), "status") != 0)
    return;
  status_seen = true;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  std::printf("status %lld\n", static_cast<long long>(std::chrono::nanoseconds(now).count()));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  gtk_init(nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(kStubBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  g_signal_connect(content, "script-message-received::bench",
                   reinterpret_cast<GCallback>(&on_message), nullptr);

  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(reinterpret_cast<GtkWindow*>(window), 420, 520);
  gtk_container_add(reinterpret_cast<GtkContainer*>(window), view);
  g_signal_connect(window, "destroy", reinterpret_cast<GCallback>(&gtk_main_quit), nullptr);
  webkit_web_view_load_uri(reinterpret_cast<WebKitWebView*>(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
