// WebKit opens its remote inspector to whatever the environment names: with
// WEBKIT_INSPECTOR_HTTP_SERVER or WEBKIT_INSPECTOR_SERVER set to an address, the first web
// context listens there and lists the page as a target, so any local process that reaches the
// address can run script in the page, the bridge included. The shipped window takes neither;
// the automation build keeps them, as its WebDriver session comes in through one.
#pragma once

namespace velmora::gtk {

// Removes both variables from this process's environment. Call at start-up, before any thread
// that may read the environment and before the first web context is made.
void refuse_remote_inspector();

}  // namespace velmora::gtk
