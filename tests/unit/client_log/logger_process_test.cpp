// The logger as whole processes see it: init runs once per process, so each case runs the
// log-writer helper with its own data root and reads what it left on disk.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const char* const kWriter = VELMORA_BINARY_DIR "/tests/log_writer/velmora-log-writer";

std::string quoted(const std::string& text) {
  std::string result = "'";
  for (const char c : text)
    result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

class LoggerProcess : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "logger-process-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    fs::create_directory(root_ / "cwd");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path log_dir() const { return root_ / "data" / "velmora" / "logs"; }

  // The writer with these arguments, `copies` at once; true when every copy exited with 0.
  bool run_writer(const std::string& arguments, int copies = 1,
                  const std::string& environment = "") const {
    const std::string data = "XDG_DATA_HOME=" + quoted((root_ / "data").string());
    std::string command = "cd " + quoted((root_ / "cwd").string()) + " && status=0";
    for (int copy = 0; copy < copies; ++copy) {
      // A writer that blocks (on a FIFO in a log's place, say) fails the case, not the suite.
      command += "; env " + (environment.empty() ? data : environment) + " timeout 60 " + kWriter +
                 " " + arguments + " & pid" + std::to_string(copy) + "=$!";
    }
    for (int copy = 0; copy < copies; ++copy) {
      command += "; wait $pid" + std::to_string(copy) + " || status=1";
    }
    command += "; exit $status";
    return std::system(command.c_str()) == 0;
  }

  // Every line of one log file; each must be a whole JSON object.
  static std::vector<json> read_lines(const fs::path& path) {
    std::vector<json> lines;
    std::ifstream file(path, std::ios::binary);
    std::string text;
    while (std::getline(file, text)) {
      json line = json::parse(text, nullptr, /*allow_exceptions=*/false);
      EXPECT_TRUE(line.is_object()) << path.filename() << ": " << text.substr(0, 200);
      lines.push_back(std::move(line));
    }
    return lines;
  }

  std::vector<json> own_lines() const { return read_lines(log_dir() / "gui.jsonl"); }

  fs::path root_;
};

// The members a caller's fields become, after the record's fixed ones.
std::vector<std::string> caller_keys(const json& line) {
  static const std::set<std::string> fixed = {"t",      "level",   "msg",    "scope",
                                              "source", "version", "session"};
  std::vector<std::string> keys;
  for (const auto& [key, value] : line.items()) {
    if (!fixed.contains(key))
      keys.push_back(key);
  }
  return keys;
}

TEST_F(LoggerProcess, SessionStartIsTheFirstLineThenTheCallersRecords) {
  ASSERT_TRUE(run_writer("--fields '{\"status\":1}'"));

  EXPECT_TRUE(fs::exists(log_dir() / "gui.lock"));
  const auto lines = own_lines();
  ASSERT_EQ(lines.size(), 2u) << "a record logged before init must be dropped";

  const json& start = lines[0];
  EXPECT_EQ(start["msg"], "Session started.");
  EXPECT_EQ(start["level"], 3);
  EXPECT_EQ(start["scope"], "app");
  EXPECT_EQ(start["source"], "main");
  EXPECT_EQ(start["version"], "0.4.10+9d0780e8");
  EXPECT_EQ(start["commit"], "9d0780e8");
  EXPECT_EQ(start["product"], "velmora");
  EXPECT_EQ(start["platform"], "linux");
  EXPECT_TRUE(start["pid"].is_number_integer());
  EXPECT_TRUE(start["arch"].is_string());
  const auto session = start["session"].get<std::string>();
  EXPECT_EQ(session.size(), 32u);
  EXPECT_EQ(session.find_first_not_of("0123456789abcdef"), std::string::npos) << session;

  const json& failure = lines[1];
  EXPECT_EQ(failure["msg"], "Install failed.");
  EXPECT_EQ(failure["level"], 1);
  EXPECT_EQ(failure["session"], session);
  EXPECT_EQ(failure["status"], 1);
  // The location is the caller's file name and line, never the build machine's path.
  const auto source = failure["source"].get<std::string>();
  EXPECT_TRUE(source.starts_with("main tests/log_writer/main.cpp:")) << source;
  EXPECT_GT(std::stoi(source.substr(source.find(':') + 1)), 0) << source;
}

TEST_F(LoggerProcess, ConcurrentAndRepeatedInitBuildOneSession) {
  // Eight threads call init at once and log right after it returns; then a ninth call comes.
  // Each thread's line arriving shows that init waited for the one building the logger.
  ASSERT_TRUE(run_writer("--init-threads 8"));
  const auto lines = own_lines();
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0]["msg"], "Session started.");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["msg"], "After init.");
    EXPECT_EQ(lines[i]["session"], lines[0]["session"]);
  }
}

TEST_F(LoggerProcess, CommitIsTheVersionAfterItsFirstPlus) {
  const std::tuple<const char*, json> cases[] = {
      {"0.4.10", json()},
      {"0.4.10+", ""},
      {"1.0+abc+def", "abc+def"},
  };
  for (const auto& [version, commit] : cases) {
    fs::remove_all(log_dir());
    ASSERT_TRUE(run_writer(std::string("--version ") + quoted(version)));
    const auto lines = own_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["version"], version);
    EXPECT_EQ(lines[0].value("commit", json()), commit) << version;
  }
}

TEST_F(LoggerProcess, SessionFieldsAddToAndReplaceTheBuiltInOnes) {
  ASSERT_TRUE(run_writer("--session-fields '{\"platform\":\"tested\",\"channel\":\"stable\"}'"));
  const auto lines = own_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["platform"], "tested");
  EXPECT_EQ(lines[0]["channel"], "stable");
  EXPECT_EQ(lines[0]["product"], "velmora");
}

TEST_F(LoggerProcess, OnlyAnObjectGivesCallerFields) {
  const std::tuple<const char*, std::vector<std::string>> cases[] = {
      {"[1,2]", {}},
      {"'\"text\"'", {}},
      {"7", {}},
      {"'{\"attempt\":2,\"path\":\"x\"}'", {"attempt", "path"}},
  };
  for (const auto& [fields, keys] : cases) {
    fs::remove_all(log_dir());
    ASSERT_TRUE(run_writer(std::string("--fields ") + fields));
    const auto lines = own_lines();
    ASSERT_EQ(lines.size(), 2u) << fields;
    EXPECT_EQ(lines[1]["msg"], "Install failed.");
    EXPECT_EQ(caller_keys(lines[1]), keys) << fields;
  }
}

TEST_F(LoggerProcess, NoDataRootMeansNothingIsWritten) {
  ASSERT_TRUE(run_writer("--fields '{\"status\":1}' --threads 2 --lines 10", 1,
                         "-u XDG_DATA_HOME -u HOME"));
  ASSERT_TRUE(run_writer("--fields '{}'", 1, "-u XDG_DATA_HOME HOME="));
  // A relative HOME would put the log under the working folder.
  ASSERT_TRUE(run_writer("--fields '{}'", 1, "-u XDG_DATA_HOME HOME=home"));
  ASSERT_TRUE(run_writer("--fields '{}'", 1, "XDG_DATA_HOME=data HOME=."));
  std::vector<fs::path> written;
  for (const auto& entry : fs::recursive_directory_iterator(root_))
    written.push_back(entry);
  EXPECT_EQ(written, std::vector<fs::path>{root_ / "cwd"});
}

static std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// With one configured file, or none (the process's own file then), the export is that file's
// lines as they are, oldest generation first, in a plain JSON-lines file.
TEST_F(LoggerProcess, OneOrNoConfiguredFileExportsAPlainJsonLinesFile) {
  struct Case {
    std::string files;
    bool own;  // the file exported is the process's own, led by its session-start line
  };
  const Case cases[] = {{"gui.jsonl", true}, {"-", true}, {"desktop.jsonl", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    fs::remove_all(root_ / "data");
    const std::string file = c.own ? "gui" : "desktop";
    fs::create_directories(log_dir());
    std::ofstream(log_dir() / (file + ".1.jsonl"), std::ios::binary) << "{\"older\":1}\n\n";
    std::ofstream(log_dir() / (file + ".jsonl"), std::ios::binary) << "{\"earlier\":1}\n";
    const fs::path exported = root_ / "export.out";
    ASSERT_TRUE(run_writer("--files " + c.files + " --export " + quoted(exported.string())));

    std::string expected = "{\"older\":1}\n{\"earlier\":1}\n";
    const auto own = own_lines();
    ASSERT_GE(own.size(), 2u);
    if (c.own) {
      // This session's start line as written, after the line the file held before.
      const std::string written = read_text(log_dir() / "gui.jsonl");
      const auto start = written.find('\n') + 1;
      expected = written.substr(start, written.find('\n', start) + 1 - start) + expected;
    }
    EXPECT_EQ(read_text(exported), expected);
    EXPECT_EQ(own.back()["msg"], "Logs exported.");
    EXPECT_EQ(own.back()["count"], 1);
  }
}

// A FIFO in place of the log or its lock file must not hold the process (its opening would
// wait for a peer): the lines are not written, the process goes on, and an export that meets
// the FIFO says it is not a regular file.
TEST_F(LoggerProcess, AFifoInPlaceOfTheLogOrLockHoldsNothing) {
  struct Case {
    std::string name;
    std::string export_error;  // standard error of the export, empty when it succeeds
  };
  const Case cases[] = {{"gui.jsonl", "Not a regular file\n"}, {"gui.lock", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "data");
    fs::create_directories(log_dir());
    ASSERT_EQ(::mkfifo((log_dir() / c.name).c_str(), 0644), 0);
    const fs::path error = root_ / "error.txt";
    const std::string command = "cd " + quoted((root_ / "cwd").string()) +
                                " && env XDG_DATA_HOME=" + quoted((root_ / "data").string()) +
                                " timeout 60 " + kWriter + " --fields '{}' --files - --export " +
                                quoted((root_ / "export.out").string()) + " 2> " +
                                quoted(error.string());
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.export_error.empty() ? 0 : 1) << "124: it blocked";
    EXPECT_EQ(read_text(error), c.export_error);
    EXPECT_TRUE(fs::is_fifo(log_dir() / c.name));
    // Without its lock file the process has no log of its own.
    if (c.name == "gui.lock") {
      EXPECT_FALSE(fs::exists(log_dir() / "gui.jsonl"));
    }
  }
}

// A data folder variable naming a file leaves no log folder to write, but the export still
// gives what there is: this session's start line.
TEST_F(LoggerProcess, ADataFolderThatIsAFileStillExportsWhatThereIs) {
  const fs::path not_a_folder = root_ / "not-a-folder";
  std::ofstream(not_a_folder, std::ios::binary) << "plain file\n";
  const fs::path exported = root_ / "export.out";
  ASSERT_TRUE(run_writer("--files - --export " + quoted(exported.string()), 1,
                         "XDG_DATA_HOME=" + quoted(not_a_folder.string())));
  const json line = json::parse(read_text(exported), nullptr, /*allow_exceptions=*/false);
  ASSERT_TRUE(line.is_object()) << read_text(exported);
  EXPECT_EQ(line["msg"], "Session started.");
  EXPECT_EQ(read_text(not_a_folder), "plain file\n");
}

// Several processes with several threads each append while the file rotates. Lines are sized so
// that the total rotates at least once but fits the three generations kept: then every line
// logged must be found whole in one of them.
TEST_F(LoggerProcess, ProcessesAndThreadsNeverLoseOrSplitALineAcrossRotation) {
  constexpr int kProcesses = 4;
  constexpr int kThreads = 2;
  constexpr int kLines = 1500;
  // About 220 bytes a line: some 2.5 MiB in all, two rotations and nothing past gui.2.jsonl.
  ASSERT_TRUE(run_writer("--threads " + std::to_string(kThreads) + " --lines " +
                             std::to_string(kLines) + " --padding 20",
                         kProcesses));

  std::set<std::tuple<std::string, int, int>> seen;
  std::set<std::string> sessions;
  std::size_t session_starts = 0;
  std::size_t total = 0;
  for (const char* name : {"gui.jsonl", "gui.1.jsonl", "gui.2.jsonl"}) {
    const auto path = log_dir() / name;
    if (!fs::exists(path))
      continue;
    EXPECT_LE(fs::file_size(path), 0x100000u) << name;
    for (const json& line : read_lines(path)) {
      ++total;
      if (line.value("msg", "") == "Session started.") {
        ++session_starts;
        continue;
      }
      ASSERT_EQ(line.value("msg", ""), "Line.");
      sessions.insert(line["session"]);
      const bool fresh =
          seen.emplace(line["session"], line["thread"].get<int>(), line["n"].get<int>()).second;
      EXPECT_TRUE(fresh) << line.dump();
    }
  }
  EXPECT_TRUE(fs::exists(log_dir() / "gui.1.jsonl")) << "the test data never rotated the file";
  EXPECT_EQ(session_starts, std::size_t{kProcesses});
  EXPECT_EQ(sessions.size(), std::size_t{kProcesses});
  EXPECT_EQ(seen.size(), std::size_t{kProcesses * kThreads * kLines});
  EXPECT_EQ(total, seen.size() + session_starts);
}

}  // namespace

#endif  // _WIN32
