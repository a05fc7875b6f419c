#include "src/shell/gtk/remote_inspector.h"

#include "platform/environment.h"

namespace velmora::gtk {

void refuse_remote_inspector() {
  platform::remove_environment_variable("WEBKIT_INSPECTOR_HTTP_SERVER");
  platform::remove_environment_variable("WEBKIT_INSPECTOR_SERVER");
}

}  // namespace velmora::gtk
