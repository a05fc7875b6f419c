/*
 * Updates the installed client under the setup guard: it tells the page, runs the client's update,
 * and on success may hand off to a newer setup app and request exit.
 */
#include "src/commands/update_command.h"

#include <string>

#include "client_log/logger.h"
#include "src/client/client.h"
#include "src/client/install_layout.h"

namespace velmora {

CommandResult run_update(AppHandle& app,
                         const std::optional<std::filesystem::path>& local_app_data) {
  // Held until return, so every way out below frees the guard again.
  auto guard = setup_guard().try_take();
  if (!guard)
    return std::unexpected(guard.error());

  const auto client = find_client(local_app_data);
  if (!client)
    return std::unexpected(std::string(kNoClientToUpdate));

  if (auto sent = app.emit("setup", Json{{"message", kUpdatingMessage}}); !sent)
    return std::unexpected(sent.error());

  auto command = client_command(*client);
  command.arguments = {"update", "--json"};
  const auto output = run_client(command);
  if (!output)
    return std::unexpected(output.error());

  if (output->exit_code == 0) {
    // The shim now names the release the client installed; its setup app may be newer.
    if (hand_off_to_newer_setup_app(local_app_data))
      app.request_exit(0);
    // Success replies with JSON null.
    return Json(nullptr);
  }

  std::string line = last_line(output->stderr_bytes);
  client_log::error("update", "Update failed.",
                    failure_fields(output->exit_code, "UpdateError", line));
  // An empty last line of error output falls back to the fixed text.
  if (line.empty())
    return std::unexpected(std::string(kUpdateDidNotFinish));
  return std::unexpected(std::move(line));
}

}  // namespace velmora
