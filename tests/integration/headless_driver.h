// Runs build/velmora-headless as a whole process: feeds it request lines on standard input,
// closes the input, and gives back what it wrote and how it ended (exit status -1 when it did
// not start, was ended by a signal, or still ran at its deadline and was killed). The
// environment is the test process's own, so a test points the app's data folder somewhere first
// (ScopedDataFolder).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::testing {

struct HeadlessRun {
  int exit_status = -1;
  std::vector<nlohmann::json> lines;  // every output line, parsed
  std::string raw_output;
};

// With `through_pipe` the input arrives through a pipe, as from another program, rather than
// from a file: the driver then reads while it writes replies.
HeadlessRun run_headless(const std::vector<std::string>& request_lines,
                         const std::vector<std::string>& options = {}, bool through_pipe = false);

// The driver program, and its arguments for `options`: on Windows with the data folder named
// (see ScopedDataFolder).
std::filesystem::path headless_program();
std::vector<std::string> headless_arguments(const std::vector<std::string>& options);

// The reply to request `id` among the output lines, if there is exactly one.
std::optional<nlohmann::json> reply_for(const HeadlessRun& run, const nlohmann::json& id);

// Sets (or, with no value, unsets) one variable for the life of the object.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, std::optional<std::string> value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Points the app's per-user data folder at `root` for the life of the object: XDG_DATA_HOME on
// POSIX, LOCALAPPDATA on Windows. The installation is looked up in the Local AppData known
// folder on Windows, which no variable moves, so there run_headless also names the folder
// with the driver's --local-app-data option.
class ScopedDataFolder {
 public:
  explicit ScopedDataFolder(const std::filesystem::path& root);

 private:
  ScopedEnvironment variable_;
};

// A fresh empty folder, removed with everything in it when the object goes.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace velmora::testing
