#include "src/commands/install_script.h"

#include <utility>

#include "src/client/client.h"
#include "src/commands/install_progress.h"

namespace velmora {
namespace {

void replace_every(std::string& text, std::string_view placeholder, std::string_view value) {
  for (auto at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

}  // namespace

std::string prepare_install_script(std::string_view cloud_url, std::string_view channel) {
  std::string script(install_script_template());
  replace_every(script, kCloudPlaceholder, cloud_url);
  replace_every(script, kChannelPlaceholder, channel);
  return script;
}

platform::ProcessCommand install_step_command(const std::filesystem::path& interpreter,
                                              std::string script) {
  auto command = client_command(interpreter);
  command.arguments.assign(kInterpreterArguments.begin(), kInterpreterArguments.end());
  command.arguments.push_back(std::move(script));
  command.environment.push_back({std::string(kSetupProgressVariable), "1"});
  return command;
}

}  // namespace velmora
