// WebDriver automation of the real window, for tests only. The shipped program links the
// "off" unit, in which both calls do nothing; a separate test build links the "on" unit.
#pragma once

#include <webkit2/webkit2.h>

namespace velmora::gtk {

// Whether the view is built as one an automation session may drive.
bool view_controlled_by_automation();

// Lets a WebDriver session drive `view` in `context` (test build only).
void allow_automation(WebKitWebContext* context, WebKitWebView* view);

}  // namespace velmora::gtk
