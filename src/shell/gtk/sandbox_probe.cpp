#include "src/shell/gtk/sandbox_probe.h"

#include <glib.h>

#include <array>

#include "src/shell/gtk/glib_ptr.h"

namespace velmora::gtk {

bool web_process_sandbox_available() {
  GCharPtr bubblewrap(g_find_program_in_path("bwrap"));
  if (!bubblewrap)
    return false;
  std::array<gchar*, 8> argv{bubblewrap.get(),
                             const_cast<gchar*>("--ro-bind"),
                             const_cast<gchar*>("/"),
                             const_cast<gchar*>("/"),
                             const_cast<gchar*>("--unshare-all"),
                             const_cast<gchar*>("--die-with-parent"),
                             const_cast<gchar*>("true"),
                             nullptr};
  gint wait_status = 0;
  const gboolean ran = g_spawn_sync(
      nullptr, argv.data(), nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
      nullptr, nullptr, nullptr, &wait_status, nullptr);
  return ran && g_spawn_check_wait_status(wait_status, nullptr);
}

}  // namespace velmora::gtk
