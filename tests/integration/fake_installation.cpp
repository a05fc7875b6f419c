#include "tests/integration/fake_installation.h"

#include <fstream>

#include <gtest/gtest.h>

#include "tests/integration/test_files.h"
#include "tests/support/fake_program.h"

namespace velmora::testing {
namespace fs = std::filesystem;
using nlohmann::json;

fs::path place_fake_program(const fs::path& directory, const std::string& name,
                            const json& script) {
  fs::create_directories(directory);
  fs::path source = fs::path(VELMORA_BINARY_DIR) / "velmora-fake-client";
  fs::path program = directory / name;
#ifdef _WIN32
  source += ".exe";
  program += ".exe";
#endif
  fs::copy_file(source, program, fs::copy_options::overwrite_existing);
  std::ofstream(directory / "fake-client.json", std::ios::binary) << script.dump();
  return program;
}

fs::path place_fake_client(const fs::path& local_app_data, const json& script,
                           const std::string& version) {
  return place_fake_program(local_app_data / "velmora" / "versions" / version, "velmora", script);
}

fs::path install_fake_client(const fs::path& local_app_data, const json& script,
                             const std::string& version) {
  const fs::path client = place_fake_client(local_app_data, script, version);
  EXPECT_TRUE(fake_program::write_shim(local_app_data / "velmora", client));
  return client;
}

std::vector<json> log_records(const fs::path& local_app_data, const std::string& message) {
  std::vector<json> records;
  std::ifstream in(local_app_data / "velmora" / "logs" / "gui.jsonl");
  for (std::string line; std::getline(in, line);) {
    const json record = json::parse(line, nullptr, false);
    if (record.is_object() && record.value("msg", "") == message)
      records.push_back(record);
  }
  return records;
}

std::vector<json> recorded_calls(const fs::path& record_file) {
  return json_lines(record_file);
}

}  // namespace velmora::testing
