// velmora-fake-client: honours every call the setup app makes to the installed client, and
// does what a script tells it. The script is `fake-client.json` next to the program, or the
// file named by VELMORA_FAKE_CLIENT_SCRIPT:
//
//   {
//     "record": "/path/calls.jsonl",   appends each call's arguments as one JSON array line
//     "pid_file": "/path",             each call writes its process id there first
//     "done_file": "/path",            each call that ends by itself (not killed) touches it
//     "responses": {
//       "status --json": {             the arguments joined by spaces, or the first alone
//         "stdout_file": "/path",      its bytes written unaltered before "stdout"
//         "stderr_file": "/path",      its bytes written unaltered before "stderr"
//         "leave_behind": {            (POSIX) before the outputs, start a process that holds
//           "pid_file": "/path",       both outputs open, writes its id here and sleeps
//           "ms": 30000,               this long, or
//           "new_session": false },    in a session of its own, as a detached helper is
//         "stdout": "text", "stderr": "text",
//         "stdout_repeat": 1, "stderr_repeat": 1,   each text written this many times
//         "line_delay_ms": 0,          pause after each standard-output line
//         "sleep_ms": 0,               pause before exiting
//         "hang": false,               never exit
//         "wait_for_lines": {          before exiting, wait until a file has this many lines
//           "file": "/path", "count": 3, "timeout_ms": 60000 },   (or the time is up)
//         "switch_to": "0.4.11",       before exiting, point the shim at that version's
//                                      client, as an update that installed it does
//         "exit": 0
//       }
//     }
//   }
//
// Without a matching response each call gets a plausible answer of its own (see
// `built_in_response`); a call outside the client's interface fails with exit code 2.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/known_folders.h"
#include "platform/utf8_path.h"
#include "tests/support/fake_program.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velmora::fake_program::path_in;
using velmora::fake_program::process_id;

void record_call(const json& script, const std::vector<std::string>& arguments) {
  if (!script.contains("record") || !script["record"].is_string())
    return;
  std::ofstream out(path_in(script["record"]), std::ios::binary | std::ios::app);
  out << json(arguments).dump() << '\n';
}

// The installed layout is <root>/velmora/versions/<version>/<this program's name>; `install`
// rewrites the shim in <root>/velmora/bin to name this copy, in the platform's form (the
// Windows app reads bin\velmora.cmd), as the real client's install does.
json install(const fs::path& program) {
  const fs::path product = program.parent_path().parent_path().parent_path();
  if (!velmora::fake_program::write_shim(product, program))
    return {{"stderr", "could not write the shim\n"}, {"exit", 1}};
  return {{"stdout", platform::utf8_from_path(program) + "\n"}};
}

// `install ARCHIVE` run by the install script on the client it took out of a release archive
// (the bootstrap, in a work folder): installs that release as the real client does, here by
// copying itself to versions/<release_version>/velmora.exe under the script's "install_root"
// (else the system's Local AppData folder + velmora), writing the shim, and printing the
// installed client's path last. The archive itself is only checked to exist.
json install_release(const json& script, const fs::path& program, const fs::path& archive) {
  std::error_code error;
  if (!fs::is_regular_file(archive, error))
    return {{"stderr", "fake client: no archive at " + platform::utf8_from_path(archive) + "\n"},
            {"exit", 3}};
  if (!script.contains("release_version") || !script["release_version"].is_string())
    return {{"stderr", "fake client: the script names no release_version\n"}, {"exit", 3}};
  fs::path product;
  if (script.contains("install_root") && script["install_root"].is_string()) {
    product = path_in(script["install_root"]);
  } else if (auto local = platform::local_app_data_dir()) {
    product = *local / "velmora";
  } else {
    return {{"stderr", "fake client: no Local AppData folder\n"}, {"exit", 3}};
  }
  const fs::path directory =
      product / "versions" / platform::path_from_utf8(script["release_version"].get<std::string>());
  const fs::path client = directory / program.filename();
  fs::create_directories(directory, error);
  if (error || !fs::copy_file(program, client, fs::copy_options::overwrite_existing, error))
    return {
        {"stderr", "fake client: cannot copy itself to " + platform::utf8_from_path(client) + "\n"},
        {"exit", 6}};
  if (!velmora::fake_program::write_shim(product, client))
    return {{"stderr", "could not write the shim\n"}, {"exit", 6}};
  return {{"stdout", "installed " + platform::utf8_from_path(client) + "\n" +
                         platform::utf8_from_path(client) + "\n"}};
}

// Points the shim at the client in `version`'s directory beside this copy's own, as the real
// client's `update` does after installing a release.
bool switch_shim_to(const fs::path& program, const std::string& version) {
  const fs::path product = program.parent_path().parent_path().parent_path();
  return velmora::fake_program::write_shim(product,
                                           product / "versions" / version / program.filename());
}

json built_in_response(const json& script, const fs::path& program,
                       const std::vector<std::string>& arguments) {
  const std::string version = platform::utf8_from_path(program.parent_path().filename());
  auto is = [&arguments](std::initializer_list<std::string_view> expected) {
    return std::equal(arguments.begin(), arguments.end(), expected.begin(), expected.end());
  };
  if (is({"status", "--json"})) {
    return {{"stdout", json{{"name", "fake-computer"},
                            {"signed_in", false},
                            {"running", true},
                            {"connected", false}}
                               .dump() +
                           "\n"}};
  }
  if (is({"update", "--check", "--json"})) {
    return {{"stdout", json{{"update", false}, {"latest", version}}.dump() + "\n"}};
  }
  if (is({"update", "--json"}))
    return json::object();
  if (arguments.size() == 2 && arguments[0] == "agent-cursor") {
    if (arguments[1] == "retro" || arguments[1] == "cartoon")
      return json::object();
    return {{"stderr", "unknown cursor style\n"}, {"exit", 2}};
  }
  if (arguments.size() == 4 && arguments[0] == "up" && arguments[1] == "--cloud" &&
      arguments[3] == "--json") {
    return {{"stdout", json{{"message", "Connected."}}.dump() + "\n"}};
  }
  if (arguments.size() >= 3 && arguments[0] == "up" && arguments[1] == "--cloud") {
    return json::object();  // the install script's own pass-through arguments
  }
  if (arguments.size() == 1 && arguments[0] == "install")
    return install(program);
  if (arguments.size() == 2 && arguments[0] == "install")
    return install_release(script, program, platform::path_from_utf8(arguments[1]));
  return {{"stderr", "fake client: unknown call\n"}, {"exit", 2}};
}

json find_response(const json& script, const fs::path& program,
                   const std::vector<std::string>& arguments) {
  std::string joined;
  for (const auto& argument : arguments)
    joined += (joined.empty() ? "" : " ") + argument;
  const json responses = script.value("responses", json::object());
  if (responses.contains(joined))
    return responses[joined];
  if (!arguments.empty() && responses.contains(arguments[0]))
    return responses[arguments[0]];
  return built_in_response(script, program, arguments);
}

void write_repeated(std::FILE* stream, const std::string& text, long repeat) {
  for (long count = 0; count < repeat; ++count)
    std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void sleep_ms(long milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

long count_lines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return static_cast<long>(
      std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

// Lets a test keep the app busy until something it waits for has happened often enough, such
// as another program's recorded calls, instead of guessing how long that takes.
void wait_for_lines(const json& wait) {
  if (!wait.is_object() || !wait.contains("file") || !wait["file"].is_string())
    return;
  const fs::path file = path_in(wait["file"]);
  const long count = wait.value("count", 1L);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(wait.value("timeout_ms", 60'000L));
  while (count_lines(file) < count && std::chrono::steady_clock::now() < deadline)
    sleep_ms(10);
}

// A background helper that the client leaves behind, holding both outputs open.
void leave_behind(const json& helper) {
#ifndef _WIN32
  if (!helper.is_object())
    return;
  // The client goes on only once the helper is set up, so that a kill of the client's group
  // right after cannot come first.
  int ready[2];
  if (::pipe(ready) != 0)
    return;
  const pid_t pid = ::fork();
  if (pid != 0) {
    ::close(ready[1]);
    char byte = 0;
    (void)!::read(ready[0], &byte, 1);
    ::close(ready[0]);
    return;
  }
  ::close(ready[0]);
  if (helper.value("new_session", false))
    ::setsid();
  if (helper.contains("pid_file") && helper["pid_file"].is_string())
    std::ofstream(helper["pid_file"].get<std::string>()) << ::getpid();
  (void)!::write(ready[1], "r", 1);
  ::close(ready[1]);
  sleep_ms(helper.value("ms", 30'000L));
  std::_Exit(0);
#else
  (void)helper;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const auto [program, arguments] = velmora::fake_program::read_call(argc, argv);
  const json script =
      velmora::fake_program::read_script(program, "VELMORA_FAKE_CLIENT_SCRIPT", "fake-client.json");
  record_call(script, arguments);
  if (script.contains("pid_file") && script["pid_file"].is_string())
    std::ofstream(path_in(script["pid_file"])) << process_id();
  const json response = find_response(script, program, arguments);
  leave_behind(response.value("leave_behind", json()));

  if (response.contains("stdout_file")) {
    std::ifstream in(path_in(response["stdout_file"]), std::ios::binary);
    write_repeated(stdout, std::string(std::istreambuf_iterator<char>(in), {}), 1);
  }
  const std::string out = response.value("stdout", "");
  const long line_delay = response.value("line_delay_ms", 0L);
  const long out_repeat = response.value("stdout_repeat", 1L);
  if (line_delay > 0) {
    for (long count = 0; count < out_repeat; ++count) {
      std::size_t start = 0;
      while (start < out.size()) {
        const std::size_t end = std::min(out.find('\n', start), out.size() - 1) + 1;
        write_repeated(stdout, out.substr(start, end - start), 1);
        sleep_ms(line_delay);
        start = end;
      }
    }
  } else {
    write_repeated(stdout, out, out_repeat);
  }
  if (response.contains("stderr_file")) {
    std::ifstream in(response["stderr_file"].get<std::string>(), std::ios::binary);
    write_repeated(stderr, std::string(std::istreambuf_iterator<char>(in), {}), 1);
  }
  write_repeated(stderr, response.value("stderr", ""), response.value("stderr_repeat", 1L));

  if (response.contains("switch_to") && response["switch_to"].is_string() &&
      !switch_shim_to(program, response["switch_to"].get<std::string>())) {
    std::fputs("fake client: could not write the shim\n", stderr);
    return 1;
  }
  if (response.value("hang", false)) {
    while (true)
      sleep_ms(60'000);
  }
  wait_for_lines(response.value("wait_for_lines", json()));
  sleep_ms(response.value("sleep_ms", 0L));
  if (script.contains("done_file") && script["done_file"].is_string())
    std::ofstream(path_in(script["done_file"])) << "done\n";
  return response.value("exit", 0);
}
