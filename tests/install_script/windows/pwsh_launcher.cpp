// velmora-test-pwsh.exe: starts PowerShell for Windows (under Wine, in the tests' prefix) with
// this program's arguments, relays its two outputs to this program's own and ends with its exit
// code. PowerShell prints nothing when Wine starts it straight from a Unix shell; started by a
// Windows parent that gives it pipes, as the app's runner does, it works. So every PowerShell
// run of the tests goes through here.
//
//   velmora-test-pwsh.exe ARGUMENTS...
//
// The program started is VELMORA_WINDOWS_PWSH, or C:\Program Files\PowerShell\7\pwsh.exe where
// scripts/install-windows-pwsh.sh puts it.
//
// Given as the app's install-step interpreter (its last two arguments are -Command SCRIPT) with
// VELMORA_TEST_INSTALL_SETTINGS naming a JSON file {"downloads", "identity", "roots": [two]},
// it replaces the script's three release settings at its top with those, as the tests' Linux
// interpreter does, and nothing else; a script whose settings are not where expected is refused
// with exit code 96, so that no test run reaches the real release server.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <io.h>

#include <nlohmann/json.hpp>

#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/program_arguments.h"
#include "platform/utf8_path.h"

namespace {

using nlohmann::json;

constexpr int kRefused = 96;

std::string single_quoted(const std::string& text) {
  std::string quoted = "'";
  for (char character : text) {
    quoted += character;
    if (character == '\'')
      quoted += '\'';
  }
  return quoted + "'";
}

// The script with its release settings replaced, or a text on why it cannot be.
bool replace_settings(std::string& script, const json& settings, std::string& why) {
  if (!settings.contains("downloads") || !settings.contains("identity") ||
      !settings.contains("roots") || !settings["roots"].is_array()) {
    why = "the settings file lacks downloads, identity or roots";
    return false;
  }
  std::string roots = "$roots = @(\r\n";
  for (std::size_t index = 0; index < settings["roots"].size(); ++index) {
    roots += "  " + single_quoted(settings["roots"][index].get<std::string>());
    roots += index + 1 < settings["roots"].size() ? ",\r\n" : "\r\n";
  }
  roots += ")";
  const std::vector<std::pair<std::regex, std::string>> replacements = {
      {std::regex(R"(^\$downloads = '[^'\r\n]*')", std::regex::multiline),
       "$downloads = " + single_quoted(settings["downloads"].get<std::string>())},
      {std::regex(R"(^\$identity = '[0-9.]*')", std::regex::multiline),
       "$identity = " + single_quoted(settings["identity"].get<std::string>())},
      {std::regex(R"(^\$roots = @\(\r?\n(  '[0-9A-F]{40}',?\r?\n)+\))", std::regex::multiline),
       roots},
  };
  for (const auto& [pattern, value] : replacements) {
    const auto matches = std::distance(std::sregex_iterator(script.begin(), script.end(), pattern),
                                       std::sregex_iterator());
    std::smatch found;
    if (matches != 1 || !std::regex_search(script, found, pattern)) {
      why = "the script has " + std::to_string(matches) + " places for one of its settings";
      return false;
    }
    // The value as it is: a replacement text would read "$" in it as a group.
    script.replace(static_cast<std::size_t>(found.position(0)),
                   static_cast<std::size_t>(found.length(0)), value);
  }
  return true;
}

void relay(platform::PipeReader reader, std::FILE* to) {
  char buffer[65536];
  while (true) {
    auto count = reader.read(buffer);
    if (!count || *count == 0)
      return;
    std::fwrite(buffer, 1, *count, to);
    std::fflush(to);
  }
}

}  // namespace

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> arguments = platform::program_arguments(argc, argv);
  arguments.erase(arguments.begin());

  if (auto settings_file = platform::environment_variable("VELMORA_TEST_INSTALL_SETTINGS")) {
    std::ifstream in(platform::path_from_utf8(*settings_file), std::ios::binary);
    const json settings = json::parse(in, nullptr, false);
    std::string why = "the settings file is not JSON";
    if (arguments.size() < 2 || arguments[arguments.size() - 2] != "-Command") {
      why = "expected -Command SCRIPT last";
    } else if (settings.is_object() && replace_settings(arguments.back(), settings, why)) {
      why.clear();
    }
    if (!why.empty()) {
      std::fprintf(stderr, "velmora-test-pwsh: %s\n", why.c_str());
      return kRefused;
    }
  }

  const auto named = platform::environment_variable("VELMORA_WINDOWS_PWSH");
  const std::string pwsh =
      named ? *named : std::string(R"(C:\Program Files\PowerShell\7\pwsh.exe)");
  auto child = platform::spawn_child({platform::path_from_utf8(pwsh), arguments});
  if (!child) {
    std::fprintf(stderr, "velmora-test-pwsh: cannot start %s: %s\n", pwsh.c_str(),
                 child.error().c_str());
    return kRefused;
  }
  std::thread errors(relay, std::move(*child->take_stderr()), stderr);
  relay(std::move(*child->take_stdout()), stdout);
  errors.join();
  auto code = child->wait();
  return code ? *code : kRefused;
}
