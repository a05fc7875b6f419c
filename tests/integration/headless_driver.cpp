#include "tests/integration/headless_driver.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/environment.h"
#include "platform/known_folders.h"
#include "platform/utf8_path.h"
#include "tests/integration/started_program.h"
#include "tests/integration/test_files.h"

#ifdef _WIN32
#include <stdlib.h>

#include "platform/windows/wide_text.h"
#endif

namespace velmora::testing {
namespace fs = std::filesystem;
namespace {

#ifdef _WIN32
constexpr const char* kDataFolderVariable = "LOCALAPPDATA";
#else
constexpr const char* kDataFolderVariable = "XDG_DATA_HOME";
#endif

// Sets the variable, or with no value removes it (Windows has no empty variables: setting one
// to "" removes it).
void set_variable(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // The wide call: the narrow one would take UTF-8 for the ANSI code page.
  using platform::windows::utf8_to_wide;
  _wputenv_s(utf8_to_wide(name).c_str(), value ? utf8_to_wide(*value).c_str() : L"");
#else
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
#endif
}

}  // namespace

HeadlessRun run_headless(const std::vector<std::string>& request_lines,
                         const std::vector<std::string>& options, bool through_pipe) {
  TemporaryFolder scratch;
  std::string input_bytes;
  for (const auto& line : request_lines)
    input_bytes += line + '\n';
  ProgramLaunch launch{
      headless_program(), headless_arguments(options), {}, scratch.path() / "output.jsonl"};
  if (!through_pipe) {
    launch.input_file = scratch.path() / "input.jsonl";
    std::ofstream(launch.input_file, std::ios::binary) << input_bytes;
  }

  HeadlessRun run;
  auto driver = StartedProgram::start(launch);
  if (!driver) {
    run.raw_output = "the driver did not start: " + driver.error();
    return run;
  }
  if (through_pipe)
    driver->send(input_bytes);
  run.exit_status = driver->wait().value_or(-1);
  run.raw_output = read_text(launch.output_file);
  std::istringstream lines(run.raw_output);
  for (std::string line; std::getline(lines, line);) {
    run.lines.push_back(nlohmann::json::parse(line, nullptr, false));
  }
  return run;
}

fs::path headless_program() {
  return built_program("velmora-headless");
}

std::vector<std::string> headless_arguments(const std::vector<std::string>& options) {
  std::vector<std::string> arguments = options;
#ifdef _WIN32
  // The Local AppData known folder cannot be moved by a variable: name the folder that
  // ScopedDataFolder chose, as its variable already does for the log.
  if (const auto folder = platform::environment_variable(kDataFolderVariable)) {
    arguments.push_back("--local-app-data");
    arguments.push_back(*folder);
  }
#endif
  return arguments;
}

std::optional<nlohmann::json> reply_for(const HeadlessRun& run, const nlohmann::json& id) {
  std::optional<nlohmann::json> found;
  for (const auto& line : run.lines) {
    if (!line.is_object() || !line.contains("id") || line["id"] != id)
      continue;
    if (found)
      return std::nullopt;  // two replies to one call is a fault of its own
    found = line;
  }
  return found;
}

ScopedEnvironment::ScopedEnvironment(std::string name, std::optional<std::string> value)
    : name_(std::move(name)) {
  previous_ = platform::environment_variable(name_);
  set_variable(name_, value);
}

ScopedEnvironment::~ScopedEnvironment() {
  set_variable(name_, previous_);
}

ScopedDataFolder::ScopedDataFolder(const fs::path& root)
    : variable_(kDataFolderVariable, platform::utf8_from_path(root)) {}

TemporaryFolder::TemporaryFolder() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  path_ = fs::temp_directory_path() /
          ("velmora-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
  fs::create_directories(path_);
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace velmora::testing
