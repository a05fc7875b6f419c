#include "src/app/command_bodies.h"

#include "src/commands/agent_cursor.h"
#include "src/commands/connect.h"
#include "src/commands/export_logs.h"
#include "src/commands/open_screens.h"
#include "src/commands/status.h"
#include "src/commands/update_command.h"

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
