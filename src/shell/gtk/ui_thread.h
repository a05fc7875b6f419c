// Runs work on the thread that owns the window. Command replies and events may start on any
// worker thread, but GTK and WebKit may only be touched from the main loop's thread.
#pragma once

#include <functional>

namespace velmora::gtk {

// Queues `work` on the default main context; it runs on the next turn of the main loop, in
// the order posted, never on the calling thread. Work still queued when the loop stops is
// dropped with the process.
void post_to_ui_thread(std::function<void()> work);

}  // namespace velmora::gtk
