/*
 * Runs the headless driver as a live process that a test feeds one request at a time. The
 * constructor starts it with a pipe for input and a file for output, and `send` writes
 * newline-ended requests into that pipe. `wait_for_reply` polls `lines`, which rereads the whole
 * output file each time, until a reply with the wanted id appears. `finish` closes the input,
 * waits and keeps the exit status, and the destructor calls it so every run is waited for.
 * `process_has_ended` asks the OS about any process id.
 */
#include "tests/integration/interactive_driver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#endif

#include "tests/integration/test_files.h"

namespace velmora::testing {
namespace fs = std::filesystem;
using nlohmann::json;

// `scratch_` is declared before `output_`, so it already exists when its path is used here.
InteractiveDriver::InteractiveDriver(const std::vector<std::string>& options,
                                     const fs::path& output)
    : output_(output.empty() ? scratch_.path() / "output.jsonl" : output) {
  auto started = StartedProgram::start(
      {headless_program(), headless_arguments(options), /*input_file=*/{}, output_});
  if (started) {
    driver_.emplace(std::move(*started));
  } else {
    // With no program started, `send` does nothing, `process_id` gives 0 and `finish` returns -1.
    ADD_FAILURE() << "the driver did not start: " << started.error();
  }
}

InteractiveDriver::~InteractiveDriver() {
  finish();
}

void InteractiveDriver::send(const std::string& request_line) {
  if (driver_)
    driver_->send(request_line + "\n");
}

std::optional<json> InteractiveDriver::wait_for_reply(const json& id, std::chrono::seconds limit) {
  std::optional<json> reply;
  eventually(
      [&] {
        for (const auto& line : lines()) {
          // A line that has the id but neither `ok` nor `error` is not taken as the reply.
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
  std::vector<json> parsed;
  std::istringstream stream(read_text(output_));
  for (std::string line; std::getline(stream, line);) {
    // A final line that ends with its newline does not set eof on that read, so every finished
    // line is kept; only an unterminated tail is dropped.
    if (stream.eof())
      break;  // a line still being written
    // With exceptions off, an unparsable line becomes a discarded value instead of throwing;
    // `wait_for_reply` skips it through `is_object`.
    parsed.push_back(json::parse(line, nullptr, false));
  }
  return parsed;
}

int InteractiveDriver::finish() {
  if (driver_)
    exit_status_ = driver_->wait().value_or(-1);
  return exit_status_;
}

long InteractiveDriver::process_id() const {
  return driver_ ? driver_->id() : 0;
}

bool process_has_ended(long id) {
#ifdef _WIN32
  // A process that cannot be opened, as when the id no longer exists, counts as ended.
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (process == nullptr)
    return true;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
#else
  // A missing file, as for a reaped process, leaves `text` empty, so `rfind` gives npos and the
  // process counts as ended.
  std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The last ") " is used because the name in parentheses may itself contain one; in "12 (a) b) Z
  // 1", the letter after it is 'Z'.
  const auto end_of_name = text.rfind(") ");
  return end_of_name == std::string::npos || text.substr(end_of_name + 2, 1) == "Z";
#endif
}

}  // namespace velmora::testing
