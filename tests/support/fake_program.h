// What the test's fake programs (the client and the interpreter stand-ins) share: how each is
// called, the script file that tells it what to do, paths inside that script, and the shim
// that names an installed client.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::fake_program {

// The program's own absolute path and the arguments after it, as UTF-8. On Windows it also
// puts the standard outputs into binary mode: the scripted bytes go out unaltered, and a test
// that wants CR LF line ends writes them itself.
struct Call {
  std::filesystem::path program;
  std::vector<std::string> arguments;
};
Call read_call(int argc, char** argv);

// The script: the file named by the environment variable `variable`, or else `file_name` next
// to `program`. An empty object when there is none or it is not a JSON object, so a fake
// without a script still does its default.
nlohmann::json read_script(const std::filesystem::path& program, std::string_view variable,
                           std::string_view file_name);

// A path given in the script: every text there is UTF-8, the names of files included.
std::filesystem::path path_in(const nlohmann::json& text);

// This process's id.
long process_id();

// Points the shim in `product`/bin at `client`, in the platform's form (a .cmd file or a
// shell script), as the real client's install and update do. False when it cannot be written.
bool write_shim(const std::filesystem::path& product, const std::filesystem::path& client);

}  // namespace velmora::fake_program
