#include "src/shell/gtk/page_view.h"

#include <string>

#include "src/shell/gtk/asset_scheme.h"
#include "src/shell/gtk/automation.h"
#include "src/shell/gtk/sandbox_probe.h"

namespace velmora::gtk {
namespace {

// Keeps the view on the page's own origin: links and scripts cannot take the window to any
// other address, and no second window is ever opened.
gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer /*unused*/) {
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
  if (uri != nullptr && is_asset_url(uri))
    return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GObjectPtr<WebKitWebContext> create_context() {
  // Ephemeral: the page keeps nothing between runs, so nothing is written under the home
  // folder. A single local page needs no page cache either.
  GObjectPtr<WebKitWebContext> context(webkit_web_context_new_ephemeral());
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (web_process_sandbox_available()) {
    webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
  }
  register_asset_scheme(context.get());
  return context;
}

GObjectPtr<WebKitSettings> create_settings() {
  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  return settings;
}

}  // namespace

PageView create_page_view(PageBridge& bridge) {
  PageView page;
  page.context = create_context();
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  bridge.install(content.get());
  GObjectPtr<WebKitSettings> settings = create_settings();

  page.view = reinterpret_cast<WebKitWebView*>(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", page.context.get(), "user-content-manager",
                   content.get(), "settings", settings.get(), "is-controlled-by-automation",
                   view_controlled_by_automation() ? TRUE : FALSE, nullptr));
  g_signal_connect(page.view, "decide-policy", as_callback(&on_decide_policy), nullptr);
  allow_automation(page.context.get(), page.view);
  return page;
}

}  // namespace velmora::gtk
