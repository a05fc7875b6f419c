// The one top-level window: title, fixed inner size in logical pixels, decorations and the
// application icon, with the page's view as its only content. Placed by the window manager.
#pragma once

#include <gtk/gtk.h>

#include "src/app/startup.h"

namespace velmora::gtk {

// A new, not yet shown window holding `content`. Owned by GTK's toplevel list until destroyed.
GtkWindow* create_main_window(const WindowSettings& settings, GtkWidget* content);

// Shows the window and asks for focus, as settings say.
void present_main_window(GtkWindow* window, const WindowSettings& settings);

}  // namespace velmora::gtk
