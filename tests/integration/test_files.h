// What the integration tests read back from disk: a program this build made, a file's bytes,
// and a file of JSON lines such as a fake program's record.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::testing {

// The program `name` in the build's top folder, with the platform's suffix.
std::filesystem::path built_program(std::string_view name);

// The file's bytes unaltered; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);

// Each line of the file parsed as JSON, in order; a line that is not JSON gives a discarded
// value, so a test sees it instead of losing it.
std::vector<nlohmann::json> json_lines(const std::filesystem::path& path);

}  // namespace velmora::testing
