#include "src/shell/gtk/main_window.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "src/core/assets.h"
#include "src/shell/gtk/glib_ptr.h"

namespace velmora::gtk {
namespace {

constexpr int kIconSize = 128;

// The page's own icon rendered for the window and task bar; none when it cannot be drawn
// (no SVG loader), and the desktop then shows its generic icon.
GObjectPtr<GdkPixbuf> render_application_icon() {
  std::optional<Asset> svg = find_asset("/icon.svg");
  if (!svg)
    return nullptr;
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("svg", nullptr));
  if (!loader)
    return nullptr;
  gdk_pixbuf_loader_set_size(loader.get(), kIconSize, kIconSize);
  const bool written = gdk_pixbuf_loader_write(
      loader.get(), reinterpret_cast<const guchar*>(svg->body.data()), svg->body.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (!written || !closed)
    return nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  return pixbuf != nullptr ? add_ref(pixbuf) : nullptr;
}

void set_size(GtkWindow* window, const WindowSettings& settings, GtkWidget* content) {
  if (settings.resizable) {
    gtk_window_set_default_size(window, settings.width, settings.height);
    GdkGeometry minimum{};
    minimum.min_width = settings.min_width;
    minimum.min_height = settings.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &minimum, GDK_HINT_MIN_SIZE);
    return;
  }
  // A fixed window takes its content's size request, and GTK tells the window manager
  // min = max = that size, so no border drag can change it. The minimum size only matters
  // for a window that can be resized.
  gtk_widget_set_size_request(content, settings.width, settings.height);
  gtk_window_set_resizable(window, FALSE);
}

}  // namespace

GtkWindow* create_main_window(const WindowSettings& settings, GtkWidget* content) {
  auto* window = reinterpret_cast<GtkWindow*>(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_widget_set_name(reinterpret_cast<GtkWidget*>(window), settings.label.c_str());
  gtk_window_set_role(window, settings.label.c_str());
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_decorated(window, settings.decorated ? TRUE : FALSE);
  gtk_window_set_deletable(window, settings.closable ? TRUE : FALSE);
  set_size(window, settings, content);
  if (GObjectPtr<GdkPixbuf> icon = render_application_icon()) {
    gtk_window_set_icon(window, icon.get());
  }
  gtk_container_add(reinterpret_cast<GtkContainer*>(window), content);
  return window;
}

void present_main_window(GtkWindow* window, const WindowSettings& settings) {
  if (!settings.visible)
    return;
  gtk_widget_show_all(reinterpret_cast<GtkWidget*>(window));
  if (settings.focused)
    gtk_window_present(window);
}

}  // namespace velmora::gtk
