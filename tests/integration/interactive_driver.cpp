#include "tests/integration/interactive_driver.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/environment.h"
#include "platform/utf8_path.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/wide_text.h"
#else
#include <sys/wait.h>
#endif

namespace velmora::testing {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

}  // namespace

InteractiveDriver::InteractiveDriver(const std::vector<std::string>& options,
                                     const fs::path& output)
    : output_(output.empty() ? scratch_.path() / "output.jsonl" : output),
      pid_file_(scratch_.path() / "driver.pid") {
  std::ofstream(output_).close();
  fs::path program = fs::path(VELMORA_BINARY_DIR) / "velmora-headless";
#ifdef _WIN32
  program += ".exe";
#endif
  std::string command = quoted(platform::utf8_from_path(program));
  for (const auto& option : options)
    command += " " + quoted(option);
#ifdef _WIN32
  if (const auto folder = platform::environment_variable("LOCALAPPDATA"))
    command += " --local-app-data " + quoted(*folder);
  command += " > " + quoted(platform::utf8_from_path(output_));
  // cmd /c drops the outer pair of quotes; see run_headless. The wide call: the narrow one
  // would take UTF-8 for the ANSI code page.
  input_ = _wpopen(platform::windows::utf8_to_wide("\"" + command + "\"").c_str(), L"wb");
#else
  // The shell writes its own id and then becomes the driver, so the id is the driver's.
  command = "echo $$ > " + quoted(pid_file_.string()) + "; exec " + command + " > " +
            quoted(output_.string());
  input_ = popen(command.c_str(), "w");
#endif
}

InteractiveDriver::~InteractiveDriver() {
  finish();
}

void InteractiveDriver::send(const std::string& request_line) {
  if (input_ == nullptr)
    return;
  std::fputs((request_line + "\n").c_str(), input_);
  std::fflush(input_);
}

std::optional<json> InteractiveDriver::wait_for_reply(const json& id, std::chrono::seconds limit) {
  std::optional<json> reply;
  eventually(
      [&] {
        for (const auto& line : lines()) {
          if (line.is_object() && line.contains("id") && line["id"] == id &&
              (line.contains("ok") || line.contains("error"))) {
            reply = line;
            return true;
          }
        }
        return false;
      },
      limit);
  return reply;
}

std::vector<json> InteractiveDriver::lines() const {
  std::ifstream in(output_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::vector<json> parsed;
  std::istringstream stream(text.str());
  for (std::string line; std::getline(stream, line);) {
    if (stream.eof())
      break;  // a line still being written
    parsed.push_back(json::parse(line, nullptr, false));
  }
  return parsed;
}

int InteractiveDriver::finish() {
  if (input_ == nullptr)
    return exit_status_;
#ifdef _WIN32
  exit_status_ = _pclose(input_);
#else
  const int status = pclose(input_);
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  input_ = nullptr;
  return exit_status_;
}

long InteractiveDriver::process_id() const {
  long id = 0;
  eventually([&] {
    std::ifstream in(pid_file_);
    return static_cast<bool>(in >> id);
  });
  return id;
}

bool process_has_ended(long id) {
#ifdef _WIN32
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (process == nullptr)
    return true;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
#else
  std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
  std::string text;
  std::getline(stat, text);
  const auto end_of_name = text.rfind(") ");
  return end_of_name == std::string::npos || text.substr(end_of_name + 2, 1) == "Z";
#endif
}

}  // namespace velmora::testing
