#include "src/command_bodies.h"

#include "src/agent_cursor.h"
#include "src/connect.h"
#include "src/export_logs.h"
#include "src/open_screens.h"
#include "src/status.h"
#include "src/update_command.h"

namespace velmora {

CommandBodies make_command_bodies(const AppOptions& options) {
  // Every command the page may call has its body. Each body holds its own copy of the
  // options, so it stays valid on whatever thread the dispatcher runs it.
  CommandBodies bodies;
  bodies.status = [options](AppHandle& /*app*/) {
    return query_status(local_app_data_for(options));
  };
  bodies.connect = [options](AppHandle& app) { return connect_computer(app, options); };
  bodies.update = [options](AppHandle& app) {
    return run_update(app, local_app_data_for(options));
  };
  bodies.set_agent_cursor = [options](AppHandle& /*app*/, const std::string& cursor) {
    return set_agent_cursor(cursor, local_app_data_for(options));
  };
  bodies.open_screens = [options](AppHandle& /*app*/) { return open_screens(options); };
  bodies.export_logs = [options](AppHandle& /*app*/) { return export_logs_to_downloads(options); };
  return bodies;
}

}  // namespace velmora
