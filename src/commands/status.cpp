#include "src/commands/status.h"

#include <string>

#include "client_log/logger.h"
#include "client_log/utf8.h"
#include "src/client/client.h"

namespace velmora {
namespace {

CommandResult no_client_document() {
  auto name = platform::host_name();
  if (!name)
    return std::unexpected(name.error());
  return Json{{"name", client_log::repair_utf8(*name)},
              {"signed_in", false},
              {"running", false},
              {"connected", false}};
}

}  // namespace

CommandResult query_status(const std::optional<std::filesystem::path>& local_app_data) {
  const auto client = find_client(local_app_data);
  if (!client)
    return no_client_document();

  auto command = client_command(*client);
  command.arguments = {"status", "--json"};
  auto output = run_client(command);
  if (!output)
    return std::unexpected(output.error());

  if (output->exit_code != 0) {
    // The client's own outputs are not read here: an old client may print anything, and the
    // page offers Connect, which updates it.
    client_log::error("setup", "Status failed.", Json{{"status", output->exit_code}});
    return std::unexpected(std::string(kStatusFailed));
  }
  return read_document(*output);
}

}  // namespace velmora
