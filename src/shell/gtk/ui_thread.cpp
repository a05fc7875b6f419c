#include "src/shell/gtk/ui_thread.h"

#include <glib.h>

#include <memory>

namespace velmora::gtk {
namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy_work(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void post_to_ui_thread(std::function<void()> work) {
  // Always queued rather than g_main_context_invoke: that may run the work on the calling
  // thread whenever no loop holds the context, which would put GTK calls on a worker.
  // Default priority keeps replies and events ahead of idle redraw work, in posting order.
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, owned.release(), destroy_work);
}

}  // namespace velmora::gtk
