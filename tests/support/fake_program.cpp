#include "tests/support/fake_program.h"

#include <fstream>

#include "platform/environment.h"
#include "platform/program_arguments.h"
#include "platform/utf8_path.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

namespace velmora::fake_program {
namespace fs = std::filesystem;
using nlohmann::json;

Call read_call(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  const std::vector<std::string> command_line = platform::program_arguments(argc, argv);
  return {fs::absolute(platform::path_from_utf8(command_line[0])),
          std::vector<std::string>(command_line.begin() + 1, command_line.end())};
}

json read_script(const fs::path& program, std::string_view variable, std::string_view file_name) {
  const auto named = platform::environment_variable(variable);
  const fs::path path =
      named ? platform::path_from_utf8(*named) : program.parent_path() / file_name;
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return json::object();
  json script = json::parse(in, nullptr, false);
  return script.is_object() ? script : json::object();
}

fs::path path_in(const json& text) {
  return platform::path_from_utf8(text.get<std::string>());
}

long process_id() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<long>(::getpid());
#endif
}

bool write_shim(const fs::path& product, const fs::path& client) {
  std::error_code error;
  fs::create_directories(product / "bin", error);
#ifdef _WIN32
  std::ofstream shim(product / "bin" / "velmora.cmd", std::ios::binary | std::ios::trunc);
  shim << "@\"" << platform::utf8_from_path(client) << "\" %*\r\n";
#else
  std::ofstream shim(product / "bin" / "velmora", std::ios::binary | std::ios::trunc);
  shim << "#!/bin/sh\nexec \"" << platform::utf8_from_path(client) << "\" \"$@\"\n";
#endif
  return static_cast<bool>(shim.flush());
}

}  // namespace velmora::fake_program
