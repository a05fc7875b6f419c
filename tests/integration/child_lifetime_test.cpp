// No client outlives the app, even when the app is killed outright while a client runs.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/integration/headless_driver.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#ifndef _WIN32
// Waits until `path` holds a process id.
long wait_for_pid(const fs::path& path) {
  while (true) {
    std::ifstream in(path);
    long pid = 0;
    if (in >> pid)
      return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The fields of /proc/<pid>/stat after the command name: state, parent, ...; empty once gone.
std::string stat_after_name(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const auto end_of_name = text.rfind(") ");
  return end_of_name == std::string::npos ? "" : text.substr(end_of_name + 2);
}

// Gone: no such process, or a zombie that only waits for its reaper.
bool is_gone(long pid) {
  const std::string fields = stat_after_name(pid);
  return fields.empty() || fields[0] == 'Z';
}

// Waits until `parent` has a child process, and gives its id.
long wait_for_child_of(long parent) {
  while (true) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos)
        continue;
      std::istringstream fields(stat_after_name(std::stol(name)));
      char state = 0;
      long parent_of_entry = 0;
      if (fields >> state >> parent_of_entry && parent_of_entry == parent)
        return std::stol(name);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

#endif

TEST(ChildLifetime, AKilledAppTakesItsRunningClientWithIt) {
#ifdef _WIN32
  GTEST_SKIP() << "this form finds processes through /proc; on Windows the Job Object that "
                  "kills a dropped app's children is tested by the platform suite";
#else
  TemporaryFolder home;
  const fs::path root = home.path() / "data";
  ScopedEnvironment home_variable("HOME", home.path().string());
  ScopedDataFolder data_folder(root);
  const fs::path directory = root / "velmora/versions/0.4.10";
  fs::create_directories(directory);
  fs::create_directories(root / "velmora/bin");
  fs::copy_file(fs::path(VELMORA_BINARY_DIR) / "velmora-fake-client", directory / "velmora");
  std::ofstream(root / "velmora/bin/velmora") << "exec " << (directory / "velmora").string();
  const fs::path client_pid_file = home.path() / "client.pid";
  std::ofstream(directory / "fake-client.json") << json{
      {"pid_file", client_pid_file.string()},
      {"responses",
       {{"status --json", {{"hang", true}}}}}}.dump();

  // The shell writes its own id, then becomes the driver.
  const fs::path driver_pid_file = home.path() / "driver.pid";
  const std::string command = "echo $$ > '" + driver_pid_file.string() + "'; exec '" +
                              VELMORA_BINARY_DIR + "/velmora-headless' > /dev/null";
  std::FILE* driver = popen(command.c_str(), "w");
  ASSERT_NE(driver, nullptr);
  std::fputs("{\"id\":1,\"cmd\":\"status\"}\n", driver);
  std::fflush(driver);

  const long driver_pid = wait_for_pid(driver_pid_file);
  const long client = wait_for_child_of(driver_pid);
  ASSERT_FALSE(is_gone(client));
  ::kill(static_cast<pid_t>(driver_pid), SIGKILL);
  pclose(driver);
  while (!is_gone(client))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
#endif
}

}  // namespace
}  // namespace velmora::testing
