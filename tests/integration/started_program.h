// A program that a test starts directly, with no shell between: its arguments reach it exactly
// as given, its standard input is a file or a pipe the test writes, its standard output goes to
// a file, and its error output is the test's own. It inherits the test's environment and
// working directory. A shell would add a second program that can fail on its own (a command
// line refused, a word split differently) and hide the started program's own id.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::testing {

struct ProgramLaunch {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  // Read as standard input; when empty, the input is a pipe that `send` writes.
  std::filesystem::path input_file;
  // Receives standard output; created, or emptied, first.
  std::filesystem::path output_file;
};

// The system's empty input, for a program that is to read nothing.
std::filesystem::path null_device();

// Long enough that only a program that never ends reaches it, also under Wine.
inline constexpr std::chrono::seconds kProgramDeadline{120};

class StartedProgram {
 public:
  // Fails with the OS error text when the program cannot be started.
  static std::expected<StartedProgram, std::string> start(const ProgramLaunch& launch);

  StartedProgram(StartedProgram&& other) noexcept;
  StartedProgram& operator=(StartedProgram&& other) noexcept;
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;
  // Ends the input and waits for the program as `wait` does.
  ~StartedProgram();

  // Writes `bytes` to the input pipe; false when there is none or the program stopped reading.
  bool send(std::string_view bytes);

  // Ends the input, so that the program reads to its end.
  void close_input();

  // Ends the input and waits for the program to end: the status it gave to exit (on POSIX -1
  // when a signal ended it), or none when it still ran at `limit`; it is then killed. Once the
  // program has been waited for, gives the same again.
  std::optional<int> wait(std::chrono::seconds limit = kProgramDeadline);

  // The system's process id.
  long id() const;

  struct State;  // the platform's process record

 private:
  explicit StartedProgram(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace velmora::testing
