// What the app reads from outside cannot hang it, end it or take its memory, and its log
// survives its folder being deleted, all through the headless driver: a client that prints a
// huge document, a pending crash report larger than a report can be, a FIFO or a link where the
// installation's shim or the user-dirs file should be. POSIX only: the FIFOs and links are
// planted with POSIX calls, and the address-space limit is set by the shell's `ulimit -v` in
// front of the driver.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "src/core/settings.h"
#include "tests/integration/fake_installation.h"
#include "tests/integration/headless_driver.h"
#include "tests/integration/interactive_driver.h"
#include "tests/integration/started_program.h"
#include "tests/integration/test_files.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Room for the program, its threads' stacks and its allocator's arenas, but far from the
// gigabytes that a 64 MiB document of empty objects, or a 2 GiB file, costs when read whole.
constexpr long kAddressSpaceKiB = 1L << 20;  // 1 GiB

// Runs the driver as run_headless does, under the address-space limit. With `input_open_while`,
// the driver's input stays open after the request lines while that file exists (for at most
// 30 s), so that work the app does in the background, which its end does not wait for, gets
// its time.
HeadlessRun run_headless_limited(const std::vector<std::string>& request_lines,
                                 const std::vector<std::string>& options = {},
                                 const fs::path& input_open_while = {}) {
  TemporaryFolder scratch;
  const fs::path input = scratch.path() / "input.jsonl";
  {
    std::ofstream out(input, std::ios::binary);
    for (const auto& line : request_lines)
      out << line << '\n';
  }
  std::string script = "ulimit -v " + std::to_string(kAddressSpaceKiB) + " && ";
  if (!input_open_while.empty()) {
    script += "{ cat; i=0; while [ -e '" + input_open_while.string() +
              "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done; } | ";
  }
  script += "exec \"$0\" \"$@\"";
  std::vector<std::string> arguments = {"-c", script, headless_program().string()};
  for (const auto& option : headless_arguments(options))
    arguments.push_back(option);
  const ProgramLaunch launch{"/bin/sh", arguments, input, scratch.path() / "output.jsonl"};

  HeadlessRun run;
  auto driver = StartedProgram::start(launch);
  if (!driver) {
    run.raw_output = "the driver did not start: " + driver.error();
    return run;
  }
  run.exit_status = driver->wait().value_or(-1);
  run.raw_output = read_text(launch.output_file);
  std::istringstream lines(run.raw_output);
  for (std::string line; std::getline(lines, line);)
    run.lines.push_back(json::parse(line, nullptr, false));
  return run;
}

class OutsideInput : public ::testing::Test {
 protected:
  fs::path root() const { return home_.path() / "data"; }
  fs::path calls() const { return home_.path() / "calls.jsonl"; }
  fs::path log_dir() const { return root() / "velmora" / "logs"; }

  // What the fake client prints: 64 MiB of `[{},{},…`, which a reader that keeps and builds
  // it all turns into gigabytes of values.
  json huge_array_of_empty_objects() const {
    const fs::path opening = home_.path() / "opening.bin";
    std::ofstream(opening, std::ios::binary) << "[";
    std::string chunk;
    for (int index = 0; index < 21845; ++index)
      chunk += "{},";
    return {{"stdout_file", opening.string()}, {"stdout", chunk}, {"stdout_repeat", 1024}};
  }

  TemporaryFolder home_;
  ScopedEnvironment home_variable_{"HOME", home_.path().string()};
  ScopedEnvironment config_home_{"XDG_CONFIG_HOME", std::nullopt};
  ScopedDataFolder data_folder_{root()};
};

TEST_F(OutsideInput, AHugeStatusDocumentIsAnErrorReply) {
  install_fake_client(root(), {{"responses", {{"status --json", huge_array_of_empty_objects()}}}});
  const HeadlessRun run = run_headless_limited({R"({"id":1,"cmd":"status"})"});
  EXPECT_EQ(run.exit_status, 0) << run.raw_output;
  EXPECT_EQ(
      reply_for(run, 1),
      json({{"id", 1}, {"error", "The program wrote more than 256 KiB to its standard output."}}))
      << run.raw_output;
}

// The background check is the one reader nobody waits for: a failure there is a warn record,
// and the app goes on.
TEST_F(OutsideInput, AHugeUpdateCheckDocumentIsAWarnRecord) {
  install_fake_client(root(),
                      {{"record", calls().string()},
                       {"responses", {{"update --check --json", huge_array_of_empty_objects()}}}});
  // The app is kept running by an opener that returns once a second check has started, so the
  // first one has finished.
  const fs::path opener =
      place_fake_program(home_.path() / "opener", "opener",
                         {{"responses",
                           {{std::string(kDefaultCloudUrl),
                             {{"wait_for_lines", {{"file", calls().string()}, {"count", 2}}}}}}}});
  const HeadlessRun run =
      run_headless_limited({R"({"id":1,"cmd":"open_screens"})"},
                           {"--update-delays", "0.1,0.1", "--opener", opener.string()});
  EXPECT_EQ(run.exit_status, 0) << run.raw_output;
  EXPECT_EQ(reply_for(run, 1), json({{"id", 1}, {"ok", nullptr}})) << run.raw_output;
  const auto warnings = log_records(root(), "Update check failed.");
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings[0]["error"]["message"],
            "The program wrote more than 256 KiB to its standard output.");
}

// A pending report far larger than a report can be (sparse, so it costs no disk) was read
// whole at every start, and under the limit ended every start the same way.
TEST_F(OutsideInput, APendingReportLargerThanAReportIsDeletedUnsent) {
  const fs::path pending = log_dir() / "reports" / "old-1.jsonl";
  fs::create_directories(pending.parent_path());
  std::ofstream(pending, std::ios::binary) << "{}\n";
  fs::resize_file(pending, std::uintmax_t{2} << 30);

  // The sender works in the background and the app's end does not wait for it: the app runs
  // until the file is gone (the record is written before it goes).
  const HeadlessRun run = run_headless_limited({R"({"id":1,"cmd":"status"})"}, {}, pending);
  EXPECT_EQ(run.exit_status, 0) << run.raw_output;
  EXPECT_TRUE(reply_for(run, 1)) << run.raw_output;
  EXPECT_FALSE(fs::exists(pending));
  const auto warnings = log_records(root(), "Pending crash report too large; deleted unsent.");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0]["level"], 2);
  EXPECT_EQ(warnings[0]["file"], "old-1.jsonl");
}

// A FIFO at the shim held start-up (and status) for good; a link to an endless device read
// until memory ran out. Each is no installation now, with a warn record.
TEST_F(OutsideInput, AShimThatIsNotARegularFileIsNoInstallation) {
  const fs::path shim = root() / "velmora" / "bin" / "velmora";
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(shim.c_str(), 0600), 0); }},
      {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", shim); }},
  };
  for (const auto& [name, plant] : cases) {
    SCOPED_TRACE(name);
    fs::remove_all(root());
    install_fake_client(root(), json::object());
    fs::remove(shim);
    plant();
    const HeadlessRun run = run_headless_limited({R"({"id":1,"cmd":"status"})"});
    EXPECT_EQ(run.exit_status, 0) << run.raw_output;
    const auto reply = reply_for(run, 1);
    ASSERT_TRUE(reply) << run.raw_output;
    EXPECT_EQ((*reply)["ok"]["signed_in"], false) << *reply;
    EXPECT_FALSE(log_records(root(), "The installation's shim cannot be read.").empty());
  }
}

// A FIFO at the user-dirs file held the export, and every request after it, for good.
TEST_F(OutsideInput, AUserDirsFileThatIsAFifoIsNotWaitedOn) {
  const fs::path downloads = home_.path() / "Downloads";
  fs::create_directories(downloads);
  fs::create_directories(home_.path() / ".config");
  ASSERT_EQ(::mkfifo((home_.path() / ".config" / "user-dirs.dirs").c_str(), 0600), 0);
  const fs::path opener = place_fake_program(
      home_.path() / "opener", "opener", {{"responses", {{downloads.string(), {{"exit", 0}}}}}});

  const HeadlessRun run =
      run_headless_limited({R"({"id":1,"cmd":"export_logs"})", R"({"id":2,"cmd":"status"})"},
                           {"--opener", opener.string()});
  EXPECT_EQ(run.exit_status, 0) << run.raw_output;
  EXPECT_TRUE(reply_for(run, 1)) << run.raw_output;
  EXPECT_TRUE(reply_for(run, 2)) << run.raw_output;
  std::size_t exported = 0;
  for (const auto& entry : fs::directory_iterator(downloads))
    exported += entry.path().extension() == ".zip" ? 1u : 0u;
  EXPECT_EQ(exported, 1u);
}

// Deleting the whole log folder while the app runs used to lose every later record.
TEST_F(OutsideInput, TheLogFolderDeletedWhileRunningIsMadeAgain) {
  install_fake_client(root(), {{"responses", {{"status --json", {{"exit", 3}}}}}});
  InteractiveDriver driver;
  driver.send(R"({"id":1,"cmd":"status"})");
  ASSERT_TRUE(driver.wait_for_reply(1));
  ASSERT_EQ(log_records(root(), "Status failed.").size(), 1u);

  fs::remove_all(log_dir());
  driver.send(R"({"id":2,"cmd":"status"})");
  ASSERT_TRUE(driver.wait_for_reply(2));
  EXPECT_EQ(driver.finish(), 0);
  EXPECT_EQ(log_records(root(), "Status failed.").size(), 1u) << "the record after the deletion";
}

}  // namespace
}  // namespace velmora::testing

#endif  // _WIN32
