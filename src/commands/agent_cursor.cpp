#include "src/commands/agent_cursor.h"

#include "src/client/client.h"

namespace velmora {

CommandResult set_agent_cursor(const std::string& cursor,
                               const std::optional<std::filesystem::path>& local_app_data) {
  const auto client = find_client(local_app_data);
  if (!client)
    return std::unexpected(std::string(kNotInstalled));

  auto command = client_command(*client);
  command.arguments = {"agent-cursor", cursor};
  const auto output = run_client(command);
  if (!output)
    return std::unexpected(output.error());
  if (output->exit_code != 0)
    return std::unexpected(trimmed_text(output->stderr_bytes));
  return Json(nullptr);
}

}  // namespace velmora
