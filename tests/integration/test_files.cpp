/*
 * Builds program paths from the build folder fixed at compile time, and reads files in binary mode
 * so their bytes reach the tests unchanged.
 */
#include "tests/integration/test_files.h"

#include <fstream>
#include <iterator>

namespace velmora::testing {
namespace fs = std::filesystem;
using nlohmann::json;

fs::path built_program(std::string_view name) {
  fs::path program = fs::path(VELMORA_BINARY_DIR) / name;
#ifdef _WIN32
  program += ".exe";
#endif
  return program;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<json> json_lines(const fs::path& path) {
  std::vector<json> lines;
  std::ifstream in(path, std::ios::binary);
  // Binary mode keeps a carriage return at a line's end; the JSON parser treats it as white space.
  for (std::string line; std::getline(in, line);)
    lines.push_back(json::parse(line, nullptr, false));
  return lines;
}

}  // namespace velmora::testing
