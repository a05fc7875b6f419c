#include "src/shell/gtk/page_view.h"

#include <string>
#include <utility>

#include "client_log/logger.h"
#include "src/shell/gtk/asset_scheme.h"
#include "src/shell/gtk/automation.h"
#include "src/shell/gtk/sandbox_probe.h"
#include "src/shell/gtk/scoped_variable.h"

namespace velmora::gtk {
namespace {

// Keeps the view on the page itself: links, scripts, dropped addresses and frames cannot take
// it to any other address, not even another path of the page's own scheme, and no second
// window is ever opened. `page_url` is the page's address.
gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer page_url) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    return FALSE;
  auto* navigation = reinterpret_cast<WebKitNavigationPolicyDecision*>(decision);
  WebKitURIRequest* request = webkit_navigation_action_get_request(
      webkit_navigation_policy_decision_get_navigation_action(navigation));
  const char* uri = webkit_uri_request_get_uri(request);
  if (uri != nullptr && *static_cast<const std::string*>(page_url) == uri)
    return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// WebKit would otherwise show a page of its own for a failed load, one that carries none of
// the page's policy. A failure of the page itself is logged: the window then stays empty.
gboolean on_load_failed(WebKitWebView* /*view*/, WebKitLoadEvent /*event*/, gchar* failing_uri,
                        GError* error, gpointer page_url) {
  const bool cancelled =
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
  if (failing_uri != nullptr && *static_cast<const std::string*>(page_url) == failing_uri &&
      !cancelled) {
    client_log::error(
        "app", "The page could not be loaded.",
        {{"error",
          {{"name", "PageLoadError"}, {"message", error != nullptr ? error->message : ""}}}});
  }
  return TRUE;
}

// No browser menu: its entries (reload, inspect, open link) are not the page's.
gboolean on_context_menu(WebKitWebView* /*view*/, WebKitContextMenu* /*menu*/, GdkEvent* /*event*/,
                         WebKitHitTestResult* /*hit*/, gpointer /*unused*/) {
  return TRUE;
}

// The first context WebKit makes in a process checks whether pages can be composited on the
// GPU, which loads the system's GL driver into this process before any web process starts:
// up to a second of start-up where that driver is a software renderer. With compositing
// turned off by WebKit's variable the context is made without that check (the page is drawn
// without compositing anyway, see create_settings); WebKit still sets up GL later, but then
// while the web process is already starting. The variable is set only while the context is
// made, so that no program the app starts later (the client, the browser) inherits it.
GObjectPtr<WebKitWebContext> new_context_without_gpu_check() {
  ScopedVariable no_compositing("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
  // Ephemeral: the page keeps nothing between runs, so nothing is written under the home
  // folder.
  return GObjectPtr<WebKitWebContext>(webkit_web_context_new_ephemeral());
}

GObjectPtr<WebKitWebContext> create_context(SandboxProbe& sandbox) {
  GObjectPtr<WebKitWebContext> context = new_context_without_gpu_check();
  // A single local page needs no page cache.
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Asked only now, after WebKit's own start-up, which the probe's run overlaps; the answer
  // must be in before the first web process starts. The window still opens without the
  // sandbox, but never silently.
  if (sandbox.available()) {
    webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
  } else {
    client_log::warn("app", "The page runs without the web process sandbox.",
                     {{"reason", sandbox.why_unavailable()}});
  }
  register_asset_scheme(context.get());
  return context;
}

GObjectPtr<WebKitSettings> create_settings() {
  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);

  // The page is one small static document. What a general browser view turns on for any site
  // costs start-up time and memory here and is never used. Drawing without the compositor
  // matters most: the page has no animation or video that would gain from it, and the
  // compositor costs the app's processes some 60 MB of memory and part of a second at
  // start-up. The page's pixels stay the same apart from text anti-aliasing.
  webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // No media, canvas 3D, audio, capture or peer connections: the page shows text and SVG.
  webkit_settings_set_enable_media(settings.get(), FALSE);
  webkit_settings_set_enable_mediasource(settings.get(), FALSE);
  webkit_settings_set_enable_encrypted_media(settings.get(), FALSE);
  webkit_settings_set_enable_media_capabilities(settings.get(), FALSE);
  webkit_settings_set_enable_media_stream(settings.get(), FALSE);
  webkit_settings_set_enable_webaudio(settings.get(), FALSE);
  webkit_settings_set_enable_webgl(settings.get(), FALSE);
  webkit_settings_set_enable_webrtc(settings.get(), FALSE);
  // One page that never navigates and stores nothing: no back-forward cache, no web storage,
  // no full screen, and no quirks meant for particular web sites.
  webkit_settings_set_enable_page_cache(settings.get(), FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
  webkit_settings_set_enable_html5_local_storage(settings.get(), FALSE);
  webkit_settings_set_enable_html5_database(settings.get(), FALSE);
  webkit_settings_set_enable_fullscreen(settings.get(), FALSE);
  webkit_settings_set_enable_site_specific_quirks(settings.get(), FALSE);
  return settings;
}

}  // namespace

PageView create_page_view(PageBridge& bridge, SandboxProbe& sandbox, std::string page_url) {
  PageView page;
  page.context = create_context(sandbox);
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  bridge.install(content.get());
  GObjectPtr<WebKitSettings> settings = create_settings();

  page.view = reinterpret_cast<WebKitWebView*>(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", page.context.get(), "user-content-manager",
                   content.get(), "settings", settings.get(), "is-controlled-by-automation",
                   view_controlled_by_automation() ? TRUE : FALSE, nullptr));
  // The view owns its copy of the address; both handlers read it.
  auto* address = new std::string(std::move(page_url));
  g_object_set_data_full(reinterpret_cast<GObject*>(page.view), "velmora-page-url", address,
                         [](gpointer owned) { delete static_cast<std::string*>(owned); });
  g_signal_connect(page.view, "decide-policy", as_callback(&on_decide_policy), address);
  g_signal_connect(page.view, "load-failed", as_callback(&on_load_failed), address);
  g_signal_connect(page.view, "context-menu", as_callback(&on_context_menu), nullptr);
  // Nothing dropped reaches the view: it is no drop site at all, so a dropped link or file
  // neither navigates nor reaches the page.
  gtk_drag_dest_unset(reinterpret_cast<GtkWidget*>(page.view));
  bridge.attach_view(page.view);
  allow_automation(page.context.get(), page.view);
  return page;
}

}  // namespace velmora::gtk
