#include "src/shell/gtk/automation.h"

namespace velmora::gtk {

bool view_controlled_by_automation() {
  return false;
}

void allow_automation(WebKitWebContext* /*context*/, WebKitWebView* /*view*/) {}

}  // namespace velmora::gtk
