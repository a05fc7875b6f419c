// Windows users as they are: every program of the project carries the manifest that makes its
// narrow texts UTF-8 and lets it use long paths; a profile whose folders are named in any
// script gets status, connect and export like any other; an installation too deep for Windows
// to start the client from gets a clear error instead of "file not found".
#ifdef _WIN32
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/utf8_path.h"
#include "src/client/client.h"
#include "src/core/settings.h"
#include "tests/integration/fake_installation.h"
#include "tests/integration/headless_driver.h"
#include "tests/integration/interactive_driver.h"
#include "tests/integration/test_files.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::path_from_utf8;
using platform::utf8_from_path;

fs::path own_program() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

std::string manifest_of(const fs::path& program) {
  HMODULE module = LoadLibraryExW(program.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr)
    return {};
  std::string text;
  if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
    const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
    text.assign(bytes, SizeofResource(module, found));
  }
  FreeLibrary(module);
  return text;
}

TEST(WindowsPrograms, EachCarriesTheManifestForUtf8TextAndLongPaths) {
  const fs::path built = VELMORA_BINARY_DIR;
  const std::vector<fs::path> programs = {
      built / "velmora-headless.exe",
      built / "velmora-fake-client.exe",
      built / "velmora-fake-interpreter.exe",
      built / "tests" / "fault_app" / "velmora-fault-app.exe",
      built / "tests" / "log_writer" / "velmora-log-writer.exe",
      own_program(),
  };
  for (const auto& program : programs) {
    const std::string manifest = manifest_of(program);
    ASSERT_FALSE(manifest.empty()) << utf8_from_path(program) << " has no manifest";
    for (const char* request :
         {">UTF-8</activeCodePage>", ">true</longPathAware>", R"(level="asInvoker")"}) {
      EXPECT_NE(manifest.find(request), std::string::npos)
          << utf8_from_path(program) << " lacks " << request;
    }
  }
}

// Local AppData and Downloads inside a profile folder named with an accent, Chinese and an
// apostrophe, as the system gives them for such a user.
class WindowsUserFolders : public ::testing::Test {
 protected:
  fs::path profile() const {
    return home_.path() / path_from_utf8("Zo\xC3\xAB \xE7\x94\xA8\xE6\x88\xB7 O'Brien");
  }
  fs::path local_app_data() const { return profile() / "AppData" / "Local"; }
  fs::path downloads() const { return profile() / "Downloads"; }
  fs::path file(const char* name) const { return profile() / name; }

  TemporaryFolder home_;
  ScopedDataFolder data_folder_{local_app_data()};
  ScopedEnvironment interpreter_script_{"VELMORA_FAKE_INTERPRETER_SCRIPT",
                                        utf8_from_path(file("interpreter.json"))};
};

TEST_F(WindowsUserFolders, StatusConnectAndExportWorkUnderTheirNames) {
  fs::create_directories(downloads());
  const json client_script = {{"record", utf8_from_path(file("client-calls.jsonl"))}};
  std::ofstream(file("interpreter.json"), std::ios::binary) << json{
      {"install",
       {{"local_app_data", utf8_from_path(local_app_data())},
        {"version", "0.4.10"},
        {"client_script", client_script}}}}.dump();
  const fs::path opener =
      place_fake_program(profile() / "opener", "opener",
                         {{"record", utf8_from_path(file("opened.jsonl"))},
                          {"responses", {{utf8_from_path(downloads()), json::object()}}}});
  const fs::path interpreter = fs::path(VELMORA_BINARY_DIR) / "velmora-fake-interpreter.exe";

  InteractiveDriver driver({"--interpreter", utf8_from_path(interpreter), "--opener",
                            utf8_from_path(opener), "--downloads", utf8_from_path(downloads())},
                           file("driver-output.jsonl"));
  driver.send(R"({"id":1,"cmd":"status"})");
  const auto before = driver.wait_for_reply(1);
  ASSERT_TRUE(before);
  EXPECT_EQ((*before)["ok"]["running"], false) << *before << ": no client is installed yet";

  driver.send(R"({"id":2,"cmd":"connect"})");
  EXPECT_EQ(driver.wait_for_reply(2), (json{{"id", 2}, {"ok", nullptr}}));

  driver.send(R"({"id":3,"cmd":"status"})");
  const auto after = driver.wait_for_reply(3);
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["ok"]["name"], "fake-computer") << *after << ": the installed client answers";

  driver.send(R"({"id":4,"cmd":"export_logs"})");
  const auto exported = driver.wait_for_reply(4);
  ASSERT_TRUE(exported && exported->contains("ok")) << exported.value_or(json());
  const fs::path archive = path_from_utf8((*exported)["ok"].get<std::string>());
  EXPECT_EQ(archive.parent_path(), downloads());
  EXPECT_TRUE(fs::is_regular_file(archive));
  EXPECT_EQ(driver.finish(), 0);

  EXPECT_EQ(json_lines(file("client-calls.jsonl")),
            (std::vector<json>{json{"up", "--cloud", std::string(kDefaultCloudUrl), "--json"},
                               json{"status", "--json"}}));
  EXPECT_EQ(json_lines(file("opened.jsonl")),
            std::vector<json>{json::array({utf8_from_path(downloads())})});
  EXPECT_TRUE(fs::is_regular_file(local_app_data() / "velmora" / "logs" / "gui.jsonl"));
}

// The client installed as usual, under a Local AppData folder whose depth makes the client's
// path exactly `length` characters long.
fs::path install_client_at_length(const fs::path& base, std::size_t length) {
  const std::wstring tail = L"\\velmora\\versions\\0.4.10\\velmora.exe";
  // Each folder added costs its name and one separator; names stay under the 255 characters
  // a name may have, and no single character is left over for a last folder.
  std::size_t left = length - base.native().size() - tail.size();
  fs::path local_app_data = base;
  while (left > 0) {
    std::size_t step = std::min<std::size_t>(left, 201);
    if (left - step == 1)
      --step;
    local_app_data /= std::wstring(step - 1, L'd');
    left -= step;
  }
  const fs::path client = install_fake_client(local_app_data, json::object());
  EXPECT_EQ(client.native().size(), length);
  return local_app_data;
}

TEST(WindowsLongPaths, AClientTooDeepForWindowsToStartGetsAClearError) {
  struct Case {
    std::size_t length;
    bool starts;
  };
  for (const auto& [length, starts] :
       {Case{200, true}, Case{259, true}, Case{260, false}, Case{300, false}}) {
    SCOPED_TRACE("a client path of " + std::to_string(length) + " characters");
    TemporaryFolder home;
    const fs::path local_app_data = install_client_at_length(home.path(), length);
    ScopedDataFolder data_folder(local_app_data);
    const HeadlessRun run =
        run_headless({R"({"id":1,"cmd":"status"})",
                      R"({"id":2,"cmd":"set_agent_cursor","args":{"cursor":"retro"}})"});
    const auto status = reply_for(run, 1);
    const auto cursor = reply_for(run, 2);
    ASSERT_TRUE(status && cursor) << run.raw_output;
    if (starts) {
      EXPECT_EQ((*status)["ok"]["name"], "fake-computer") << *status;
      EXPECT_EQ(*cursor, (json{{"id", 2}, {"ok", nullptr}}));
    } else {
      EXPECT_EQ(*status, (json{{"id", 1}, {"error", std::string(kClientPathTooLong)}}));
      EXPECT_EQ(*cursor, (json{{"id", 2}, {"error", std::string(kClientPathTooLong)}}));
    }
  }
}

}  // namespace
}  // namespace velmora::testing
#endif
