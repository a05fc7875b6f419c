#include "src/commands/connect.h"

#include <exception>
#include <future>
#include <optional>
#include <string>
#include <utility>

#include "client_log/logger.h"
#include "platform/line_reader.h"
#include "platform/script_interpreter.h"
#include "src/client/client.h"
#include "src/commands/install_progress_relay.h"
#include "src/commands/install_script.h"
#include "src/commands/opener.h"
#include "src/commands/setup_line.h"
#include "src/core/settings.h"

namespace velmora {
namespace {

std::expected<void, std::string> run_install_step(AppHandle& app, const AppOptions& options) {
  auto interpreter = options.interpreter
                         ? std::expected<std::filesystem::path, std::string>(*options.interpreter)
                         : platform::script_interpreter();
  if (!interpreter)
    return std::unexpected(interpreter.error());

  // Progress is a courtesy to the user: a page that cannot be told does not stop the install,
  // and the next event that must reach it reports the failure.
  InstallProgressRelay progress(
      [&app](const Json& payload) { (void)app.emit(kSetupEvent, payload); });
  auto output = run_to_end(
      install_step_command(*interpreter, prepare_install_script(kDefaultCloudUrl, kReleaseChannel)),
      [&progress](std::string_view bytes) { progress.feed(bytes); });
  progress.finish();
  if (!output)
    return std::unexpected(output.error());
  if (output->exit_code != 0) {
    std::string message = trimmed_text(output->stderr_bytes);
    client_log::error("setup", "Install failed.",
                      failure_fields(output->exit_code, "InstallError", message));
    return std::unexpected(std::move(message));
  }
  return {};
}

// The result of the standard-error reader; a failure of the reader itself becomes its text.
std::expected<std::string, std::string> reader_result(std::future<std::string>& reader) {
  try {
    return reader.get();
  } catch (const std::exception& failure) {
    return std::unexpected(std::string(failure.what()));
  }
}

CommandResult relay_up(AppHandle& app, const AppOptions& options,
                       const std::filesystem::path& client) {
  auto command = client_command(client);
  command.arguments = {"up", "--cloud", std::string(kDefaultCloudUrl), "--json"};

  // On an early way out the reader is left to end by itself: the child, dropped, is killed
  // with what it started, and the reader stops at most a short grace after that.
  std::future<std::string> last_error_line;
  auto child = spawn_streaming(command);
  if (!child)
    return std::unexpected(child.error());
  auto output = child->take_stdout();
  if (!output)
    return std::unexpected(std::string(kNoSetupOutput));
  auto errors = child->take_stderr();
  if (!errors)
    return std::unexpected(std::string(kNoSetupErrorOutput));
  last_error_line = read_last_error_line(std::move(*errors));

  // One byte more than a line may hold tells a line that is too long from one that fits.
  platform::LineReader lines(std::move(*output), 8192, kMaxSetupLineBytes + 1);
  while (true) {
    auto line = lines.next_line();
    if (!line)
      return std::unexpected(line.error());
    if (!*line)
      break;
    if ((*line)->size() > kMaxSetupLineBytes)
      continue;
    auto decision = decide_setup_line(**line);
    switch (decision.action) {
      case SetupLineAction::kDrop:
        continue;
      case SetupLineAction::kRefuseEncoding:
        return std::unexpected(std::string(kSetupOutputNotUtf8));
      case SetupLineAction::kRefuseSignIn:
        return std::unexpected(std::string(kSignInMustUseHttps));
      case SetupLineAction::kOpenThenSend:
        if (auto opened = open_for_user(options, decision.sign_in_url); !opened)
          return std::unexpected(opened.error());
        break;
      case SetupLineAction::kSend:
        break;
    }
    if (auto sent = app.emit(kSetupEvent, decision.payload); !sent)
      return std::unexpected(sent.error());
  }

  auto exit_code = child->wait();
  if (!exit_code)
    return std::unexpected(exit_code.error());
  auto last = reader_result(last_error_line);
  if (!last)
    return std::unexpected(last.error());
  if (*exit_code == 0)
    return nullptr;
  client_log::error("setup", "Setup failed.", failure_fields(*exit_code, "SetupError", *last));
  if (last->empty())
    return std::unexpected(std::string(kSetupIncomplete));
  return std::unexpected(std::move(*last));
}

}  // namespace

CommandResult connect_computer(AppHandle& app, const AppOptions& options) {
  auto guard = setup_guard().try_take();
  if (!guard)
    return std::unexpected(guard.error());
  if (auto sent = app.emit(kSetupEvent, Json{{"message", kPreparingMessage}}); !sent)
    return std::unexpected(sent.error());
  if (auto installed = run_install_step(app, options); !installed)
    return std::unexpected(installed.error());
  const auto client = find_client(local_app_data_for(options));
  if (!client)
    return std::unexpected(std::string(kNoClientAfterInstall));
  return relay_up(app, options, *client);
}

}  // namespace velmora
