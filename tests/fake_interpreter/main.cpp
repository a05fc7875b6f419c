// velmora-fake-interpreter: stands in for Windows PowerShell in the install step of `connect`
// (the headless driver's --interpreter names it). It first checks that it got exactly the
// call the app makes:
//
//   -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command <script>
//
// with a script that has no placeholder left, names the app's cloud URL and channel, and ends
// its lines with CR LF only. A call that fails a check writes "fake interpreter: <why>" to
// standard error and exits with 97, so a test sees it as the install's error text.
//
// Then it does what a script tells it. The script is the file named by
// VELMORA_FAKE_INTERPRETER_SCRIPT, or `fake-interpreter.json` next to the program; without
// one, the call only exits 0 after its checks. Members, each optional, applied in this order:
//
//   {
//     "record": "/path/runs.jsonl",   appends {"arguments": [the five], "script_bytes": N,
//                                     "progress_variable": VELMORA_SETUP_PROGRESS or null}
//     "pid_file": "/path",            writes this process's id
//     "wait_for_file": "/path",       waits until that file exists (at most "wait_ms",
//     "wait_ms": 30000,               default 30000; then exits 98)
//     "install": {                    installs the fake client (velmora-fake-client next to
//       "local_app_data": "/path",    this program) as version "version" under that folder,
//       "version": "0.4.10",          with the shim that names it, and writes "client_script"
//       "client_script": {...}        beside it as its fake-client.json
//     },
//     "stdout": ["text", 250, ...],   written to standard output in order: a text unaltered
//                                     (and flushed), a number is a pause of that many ms,
//                                     {"file": "/path"} that file's bytes, {"wait_for_file":
//                                     "/path"} a wait as above
//     "stderr": "text",               written to standard error unaltered
//     "hang": false,                  never exits (until killed)
//     "exit": 0                       the exit code
//   }
//
// A test sets the variable for the driver it starts (children inherit it), writes the file,
// and finds in "record" how often and how the install step ran.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/utf8_path.h"
#include "src/core/settings.h"
#include "tests/support/fake_program.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velmora::fake_program::path_in;

constexpr int kWrongCall = 97;
constexpr int kWaitExpired = 98;

const std::vector<std::string> kExpectedArguments = {"-NoProfile", "-NonInteractive",
                                                     "-ExecutionPolicy", "Bypass", "-Command"};

#ifdef _WIN32
constexpr const char* kExecutableSuffix = ".exe";
#else
constexpr const char* kExecutableSuffix = "";
#endif

[[noreturn]] void fail(int code, const std::string& why) {
  std::fprintf(stderr, "fake interpreter: %s\n", why.c_str());
  std::fflush(stderr);
  std::exit(code);
}

// Why the call is not the one the app makes, or empty when it is.
std::string check_call(const std::vector<std::string>& arguments) {
  if (arguments.size() != kExpectedArguments.size() + 1)
    return "expected 6 arguments, got " + std::to_string(arguments.size());
  for (std::size_t index = 0; index < kExpectedArguments.size(); ++index) {
    if (arguments[index] != kExpectedArguments[index])
      return "argument " + std::to_string(index + 1) + " is " + arguments[index];
  }
  const std::string& script = arguments.back();
  for (const std::string_view placeholder : {"__CLOUD__", "__CHANNEL__"}) {
    if (script.find(placeholder) != std::string::npos)
      return "the script still holds " + std::string(placeholder);
  }
  const std::string cloud = "$cloud = '" + std::string(velmora::kDefaultCloudUrl) + "'";
  const std::string channel = "$channel = '" + std::string(velmora::kReleaseChannel) + "'";
  if (script.find(cloud) == std::string::npos)
    return "the script lacks " + cloud;
  if (script.find(channel) == std::string::npos)
    return "the script lacks " + channel;
  for (std::size_t at = script.find('\n'); at != std::string::npos;
       at = script.find('\n', at + 1)) {
    if (at == 0 || script[at - 1] != '\r')
      return "the script has a line feed without a carriage return before it";
  }
  return "";
}

void append_line(const fs::path& path, const std::string& line) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << line << '\n';
}

void wait_for_file(const fs::path& path, long limit_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  std::error_code error;
  while (!fs::exists(path, error)) {
    if (std::chrono::steady_clock::now() > deadline)
      fail(kWaitExpired, "waited too long for " + platform::utf8_from_path(path));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// What the real script leaves behind: the client in its version folder, and the shim in the
// platform's form that names it.
void install_fake_client(const fs::path& program, const json& install) {
  const fs::path product = path_in(install.value("local_app_data", "")) / "velmora";
  const fs::path directory = product / "versions" / install.value("version", "0.4.10");
  fs::create_directories(directory);
  const fs::path client = directory / (std::string("velmora") + kExecutableSuffix);
  fs::copy_file(program.parent_path() / (std::string("velmora-fake-client") + kExecutableSuffix),
                client, fs::copy_options::overwrite_existing);
  if (!velmora::fake_program::write_shim(product, client))
    fail(1, "cannot install the fake client: could not write the shim");
  std::ofstream(directory / "fake-client.json", std::ios::binary)
      << install.value("client_script", json::object()).dump();
}

}  // namespace

int main(int argc, char** argv) {
  const auto [program, arguments] = velmora::fake_program::read_call(argc, argv);
  if (const std::string why = check_call(arguments); !why.empty())
    fail(kWrongCall, why);

  const json script = velmora::fake_program::read_script(program, "VELMORA_FAKE_INTERPRETER_SCRIPT",
                                                         "fake-interpreter.json");
  if (script.contains("record")) {
    const char* progress = std::getenv("VELMORA_SETUP_PROGRESS");
    const json run = {
        {"arguments", std::vector<std::string>(arguments.begin(), arguments.end() - 1)},
        {"script_bytes", arguments.back().size()},
        {"progress_variable", progress != nullptr ? json(progress) : json(nullptr)}};
    append_line(path_in(script["record"]), run.dump());
  }
  if (script.contains("pid_file"))
    std::ofstream(path_in(script["pid_file"])) << velmora::fake_program::process_id();
  if (script.contains("wait_for_file"))
    wait_for_file(path_in(script["wait_for_file"]), script.value("wait_ms", 30000L));
  if (script.contains("install")) {
    try {
      install_fake_client(program, script["install"]);
    } catch (const std::exception& error) {
      fail(1, std::string("cannot install the fake client: ") + error.what());
    }
  }

  for (const json& piece : script.value("stdout", json::array())) {
    if (piece.is_number()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(piece.get<long>()));
      continue;
    }
    if (piece.contains("wait_for_file")) {
      wait_for_file(piece["wait_for_file"].get<std::string>(), script.value("wait_ms", 30000L));
      continue;
    }
    std::string text;
    if (piece.is_object()) {
      std::ifstream in(piece.value("file", ""), std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), {});
    } else {
      text = piece.get<std::string>();
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  const std::string error_text = script.value("stderr", "");
  std::fwrite(error_text.data(), 1, error_text.size(), stderr);
  std::fflush(stderr);
  if (script.value("hang", false)) {
    while (true)
      std::this_thread::sleep_for(std::chrono::seconds(60));
  }
  return script.value("exit", 0);
}
