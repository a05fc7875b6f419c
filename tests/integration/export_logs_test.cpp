// "Export logs" through the headless app: the log files and their generations gathered into
// one archive in the Downloads folder, that folder handed to the opener, and the errors the
// page can get. The opener is the fake client, which records what it was given.
#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/integration/headless_driver.h"
#include "tests/integration/test_files.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#endif

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

struct Archive {
  std::vector<std::string> names;
  std::map<std::string, std::string> contents;
  std::vector<int> methods;
  std::uint16_t first_dos_time = 0;
  std::uint16_t first_dos_date = 0;
};

std::uint16_t little_endian_16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// The archive read back with libzip (checked for consistency), plus the first local header's
// DOS time, which libzip would only give converted to local time.
Archive read_archive(const fs::path& path) {
  Archive archive;
  const std::string bytes = read_text(path);
  if (bytes.size() >= 14) {
    archive.first_dos_time = little_endian_16(bytes, 10);
    archive.first_dos_date = little_endian_16(bytes, 12);
  }
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* reader = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (reader == nullptr) {
    ADD_FAILURE() << path << ": " << zip_error_strerror(&error);
    zip_source_free(source);
    return archive;
  }
  for (zip_int64_t index = 0; index < zip_get_num_entries(reader, 0); ++index) {
    zip_stat_t stat;
    zip_stat_index(reader, static_cast<zip_uint64_t>(index), 0, &stat);
    std::string content(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(reader, static_cast<zip_uint64_t>(index), 0);
    zip_fread(file, content.data(), content.size());
    zip_fclose(file);
    archive.names.push_back(stat.name);
    archive.methods.push_back(stat.comp_method);
    archive.contents[stat.name] = content;
  }
  zip_close(reader);
  return archive;
}

// DOS date and time as whole seconds since 1970, read as UTC.
std::chrono::sys_seconds from_dos(std::uint16_t date, std::uint16_t time) {
  using namespace std::chrono;
  const year_month_day day{year((date >> 9) + 1980), month((date >> 5) & 0xF),
                           std::chrono::day(date & 0x1F)};
  return sys_days(day) + hours(time >> 11) + minutes((time >> 5) & 0x3F) +
         seconds((time & 0x1F) * 2);
}

class ExportLogs : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(downloads());
    opener_record_ = scratch_.path() / "opened.jsonl";
    const json script = {{"record", opener_record_.string()},
                         {"responses", {{downloads().string(), {{"exit", 0}}}}}};
    write_text(scratch_.path() / "opener.json", script.dump());
  }

  fs::path log_dir() const { return data_.path() / "velmora" / "logs"; }
  fs::path downloads() const { return scratch_.path() / "Downloads"; }

  static std::string fake_client() {
    fs::path program = fs::path(VELMORA_BINARY_DIR) / "velmora-fake-client";
#ifdef _WIN32
    program += ".exe";
#endif
    return program.string();
  }

  // One export_logs call; gives its reply.
  json export_once(std::vector<std::string> options = {}) {
    options.insert(options.end(), {"--opener", fake_client()});
    const HeadlessRun run = run_headless({R"({"id":1,"cmd":"export_logs"})"}, options);
    EXPECT_EQ(run.exit_status, 0) << run.raw_output;
    const auto reply = reply_for(run, 1);
    EXPECT_TRUE(reply) << run.raw_output;
    return reply.value_or(json());
  }
  json export_to_downloads() {
    return export_once({"--downloads", downloads().string()});
  }

  // What the opener was asked to open, one entry per call.
  std::vector<json> opened() const {
    std::vector<json> calls;
    for (const auto& line : lines_of(read_text(opener_record_)))
      calls.push_back(json::parse(line));
    return calls;
  }

  // The log's records after the run, and this run's session-start line among them.
  std::vector<std::string> own_log() const {
    return lines_of(read_text(log_dir() / "gui.jsonl"));
  }
  static std::string session_start_of_last_session(const std::vector<std::string>& lines) {
    const std::string session = json::parse(lines.back())["session"];
    for (const auto& line : lines) {
      const json record = json::parse(line, nullptr, /*allow_exceptions=*/false);
      if (record.is_object() && record.value("session", "") == session &&
          record["msg"] == "Session started.")
        return line;
    }
    return {};
  }

  TemporaryFolder data_;
  TemporaryFolder scratch_;
  ScopedDataFolder data_folder_{data_.path()};
  ScopedEnvironment fake_script_{"VELMORA_FAKE_CLIENT_SCRIPT",
                                 (scratch_.path() / "opener.json").string()};
  fs::path opener_record_;
};

TEST_F(ExportLogs, OnlyTheOwnFileGivesAOneEntryArchiveLedByThisSessionsStartLine) {
  const std::string earlier = R"({"msg":"Earlier session."})";
  write_text(log_dir() / "gui.jsonl", earlier + "\n\n");
  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());

  const json reply = export_once({"--downloads", downloads().string()});
  const auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(reply.contains("ok")) << reply;
  const fs::path exported = reply["ok"].get<std::string>();
  EXPECT_EQ(exported.parent_path(), downloads());
  const std::string name = exported.filename().string();
  EXPECT_TRUE(name.starts_with("velmora-logs-") && name.ends_with("Z.zip")) << name;
  EXPECT_EQ(opened(), std::vector<json>{json::array({downloads().string()})});

  const Archive archive = read_archive(exported);
  EXPECT_EQ(archive.names, std::vector<std::string>{"gui.jsonl"});
  EXPECT_EQ(archive.methods, std::vector<int>{ZIP_CM_DEFLATE});
  const auto stamped = from_dos(archive.first_dos_date, archive.first_dos_time);
  EXPECT_GE(stamped + std::chrono::seconds(1), before);
  EXPECT_LE(stamped, after);

  const auto log = own_log();
  const std::string start = session_start_of_last_session(log);
  ASSERT_FALSE(start.empty());
  // This session's start line once, first; the file's other lines, without the empty one.
  EXPECT_EQ(archive.contents.at("gui.jsonl"), start + "\n" + earlier + "\n");
  const json exported_record = json::parse(log.back());
  EXPECT_EQ(exported_record["msg"], "Logs exported.");
  EXPECT_EQ(exported_record["level"], 3);
  EXPECT_EQ(exported_record["count"], 1);
  EXPECT_EQ(exported_record["source"], "main");
}

TEST_F(ExportLogs, EachFileComesWithItsGenerationsOldestFirstInTheConfiguredOrder) {
  write_text(log_dir() / "desktop.2.jsonl", "d2a\nd2b\n");
  write_text(log_dir() / "desktop.1.jsonl", "\nd1\r\n\n");
  write_text(log_dir() / "desktop.jsonl", "d0");  // cut mid-line: gains its line feed
  write_text(log_dir() / "vexa.1.jsonl", "v1\n");
  write_text(log_dir() / "gui.1.jsonl", "g1\n");

  const json reply = export_to_downloads();
  ASSERT_TRUE(reply.contains("ok")) << reply;
  const Archive archive = read_archive(reply["ok"].get<std::string>());
  EXPECT_EQ(archive.names, (std::vector<std::string>{"desktop.jsonl", "vexa.jsonl", "gui.jsonl"}));
  EXPECT_EQ(archive.contents.at("desktop.jsonl"), "d2a\nd2b\nd1\r\nd0\n");
  EXPECT_EQ(archive.contents.at("vexa.jsonl"), "v1\n");
  const std::string start = session_start_of_last_session(own_log());
  EXPECT_EQ(archive.contents.at("gui.jsonl"), start + "\ng1\n");
  EXPECT_EQ(json::parse(own_log().back())["count"], 3);
}

// The names an export can get from a second ago to `seconds` from now.
std::vector<std::string> upcoming_export_names(int seconds) {
  std::vector<std::string> names;
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  for (int second = -1; second < seconds; ++second) {
    const auto moment = now + std::chrono::seconds(second);
    const std::chrono::sys_days day = std::chrono::floor<std::chrono::days>(moment);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss time(moment - day);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02d-%02d-%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    names.push_back("velmora-logs-" + std::string(stamp) + ".zip");
  }
  return names;
}

TEST_F(ExportLogs, AnExportReplacesAFileOfTheSameName) {
  // Every name the export can get in the next while already holds something else.
  for (const std::string& name : upcoming_export_names(30))
    write_text(downloads() / name, std::string(100000, 'x'));
  const json reply = export_to_downloads();
  ASSERT_TRUE(reply.contains("ok")) << reply;
  EXPECT_EQ(read_archive(reply["ok"].get<std::string>()).names,
            std::vector<std::string>{"gui.jsonl"});
}

// A link planted at the export's name is replaced by the export, never written through: the
// file it names keeps its content, and nothing is left beside the export.
TEST_F(ExportLogs, ALinkAtTheExportsNameIsReplacedNotFollowed) {
  const fs::path target = scratch_.path() / "precious.txt";
  write_text(target, "keep\n");
  const auto names = upcoming_export_names(30);
  for (const std::string& name : names) {
    std::error_code error;
    fs::create_symlink(target, downloads() / name, error);
    if (error)
      GTEST_SKIP() << "this system cannot make symbolic links here: " << error.message();
  }
  const json reply = export_to_downloads();
  ASSERT_TRUE(reply.contains("ok")) << reply;
  const fs::path exported = reply["ok"].get<std::string>();
  EXPECT_EQ(read_text(target), "keep\n");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(exported)));
  EXPECT_EQ(read_archive(exported).names, std::vector<std::string>{"gui.jsonl"});
  EXPECT_EQ(std::distance(fs::directory_iterator(downloads()), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(names.size()));
}

// A data folder variable that names a file leaves the app no log folder to write, yet the
// export still gives what there is: this session's start line.
TEST_F(ExportLogs, ADataFolderThatIsAFileStillExportsTheSessionStart) {
  const fs::path not_a_folder = scratch_.path() / "not-a-folder";
  write_text(not_a_folder, "plain file\n");
  ScopedDataFolder file_as_folder(not_a_folder);
  const json reply = export_to_downloads();
  ASSERT_TRUE(reply.contains("ok")) << reply;
  const Archive archive = read_archive(reply["ok"].get<std::string>());
  ASSERT_EQ(archive.names, std::vector<std::string>{"gui.jsonl"});
  const auto lines = lines_of(archive.contents.at("gui.jsonl"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(json::parse(lines[0])["msg"], "Session started.");
  EXPECT_EQ(read_text(not_a_folder), "plain file\n");
}

// What an export that never finished left behind (the app killed as it wrote) goes before the
// next export: only files of the export's own new-file form, and only once nothing has touched
// them for a minute, as another export may be writing one right now.
TEST_F(ExportLogs, AnExportSweepsOnlyItsOwnStaleNewFiles) {
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  struct Case {
    std::string name;
    bool stale;
    bool swept;
  };
  const std::vector<Case> cases = {
      {".velmora-logs-2026-12-14T02-05-07Z.zip.0123456789abcdef.tmp", true, true},
      {".velmora-logs-2026-12-14T02-05-07Z.jsonl.fedcba9876543210.tmp", true, true},
      // Still being written, as far as anyone can tell.
      {".velmora-logs-2026-12-14T02-05-08Z.zip.0123456789abcdef.tmp", false, false},
      // Not ours, or not of that form.
      {".other-logs-2026-12-14T02-05-07Z.zip.0123456789abcdef.tmp", true, false},
      {"velmora-logs-2026-12-14T02-05-07Z.zip.0123456789abcdef.tmp", true, false},
      {".velmora-logs-2026-12-14T02-05-06Z.zip.0123456789ABCDEF.tmp", true, false},
      {".velmora-logs-2026-12-14T02-05-07Z.zip.0123456789abcde.tmp", true, false},
      {".velmora-logs-2026-12-14T02-05-07Z.zip.0123456789abcdef.tmp.keep", true, false},
      {".velmora-logs-2026-12-14T02-05-07Z.pdf.0123456789abcdef.tmp", true, false},
      {".velmora-logs-latest.zip.0123456789abcdef.tmp", true, false},
      {".velmora-logs-2026-12-14T02-05-07Z.zip", true, false},
      {"velmora-logs-2026-12-14T02-05-07Z.zip", true, false},
      {"report.tmp", true, false},
  };
  for (const Case& file : cases) {
    write_text(downloads() / file.name, "partial");
    if (file.stale)
      fs::last_write_time(downloads() / file.name, an_hour_ago);
  }
  // A folder of our form is not a file we wrote. (The C runtime on Windows cannot set a
  // folder's time; there the folder is new, and only its kind keeps it.)
  const std::string folder_name = ".velmora-logs-2026-12-14T02-05-09Z.zip.0123456789abcdef.tmp";
  fs::create_directories(downloads() / folder_name / "inside");
  std::error_code folder_time_not_set;
  fs::last_write_time(downloads() / folder_name, an_hour_ago, folder_time_not_set);

  const json reply = export_to_downloads();
  ASSERT_TRUE(reply.contains("ok")) << reply;
  for (const Case& file : cases)
    EXPECT_EQ(fs::exists(downloads() / file.name), !file.swept) << file.name;
  EXPECT_TRUE(fs::exists(downloads() / folder_name / "inside"));
  EXPECT_TRUE(fs::exists(reply["ok"].get<std::string>()));
}

TEST_F(ExportLogs, TheErrorsThePageCanGet) {
  {
    // No log root: nothing names a data folder.
    ScopedEnvironment no_data("XDG_DATA_HOME", std::nullopt);
    ScopedEnvironment no_local("LOCALAPPDATA", std::nullopt);
    ScopedEnvironment no_home("HOME", std::nullopt);
    EXPECT_EQ(export_to_downloads(),
              json({{"id", 1}, {"error", "This platform has no log directory."}}));
  }
#ifndef _WIN32
  {
    // No Downloads folder: no home to find one in (Windows always has its known folders).
    ScopedEnvironment no_home("HOME", std::nullopt);
    ScopedEnvironment no_config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(export_once(), json({{"id", 1}, {"error", "No Downloads folder"}}));
  }
#endif
  EXPECT_TRUE(opened().empty());
  {
    // The opener fails: its text is the reply, and the export stays.
    const json script = {
        {"responses",
         {{downloads().string(), {{"stderr", "no file manager here\n"}, {"exit", 1}}}}}};
    write_text(scratch_.path() / "opener.json", script.dump());
    EXPECT_EQ(export_to_downloads(), json({{"id", 1}, {"error", "no file manager here"}}));
    EXPECT_EQ(std::distance(fs::directory_iterator(downloads()), fs::directory_iterator()), 1);
  }
}

#ifndef _WIN32
// A FIFO in place of a log file, with a deadline for the app that blocks on it all the same:
// after a while it opens the other end for writing (freeing a reader blocked in its open, which
// then meets the end of the stream) and keeps one reader open (freeing writers), and notes that
// it had to.
class FifoInPlace {
 public:
  explicit FifoInPlace(fs::path path) : path_(std::move(path)) {
    fs::create_directories(path_.parent_path());
    created_ = ::mkfifo(path_.c_str(), 0644) == 0;
    watcher_ = std::thread([this] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!done_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (std::chrono::steady_clock::now() < deadline)
          continue;
        if (reader_ < 0)
          reader_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
        if (const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0) {
          had_to_free_ = true;
          ::close(writer);
        }
      }
    });
  }
  ~FifoInPlace() {
    done_ = true;
    watcher_.join();
    if (reader_ >= 0)
      ::close(reader_);
  }
  FifoInPlace(const FifoInPlace&) = delete;
  FifoInPlace& operator=(const FifoInPlace&) = delete;

  bool created() const { return created_; }
  bool had_to_free() const { return had_to_free_; }

 private:
  fs::path path_;
  bool created_ = false;
  int reader_ = -1;
  std::atomic<bool> done_{false};
  std::atomic<bool> had_to_free_{false};
  std::thread watcher_;
};

// Anything but a regular file among the logs (a FIFO, a folder) is an error the page gets at
// once, never a wait; a FIFO in place of the app's own log does not hold its start either.
TEST_F(ExportLogs, ALogThatIsNotARegularFileIsRefusedAtOnce) {
  struct Case {
    std::string name;
    bool fifo;  // else a folder
  };
  const Case cases[] = {{"gui.jsonl", true}, {"desktop.1.jsonl", true}, {"vexa.jsonl", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(log_dir());
    std::optional<FifoInPlace> fifo;
    if (c.fifo) {
      fifo.emplace(log_dir() / c.name);
      ASSERT_TRUE(fifo->created());
    } else {
      fs::create_directories(log_dir() / c.name);
    }
    EXPECT_EQ(export_to_downloads(), json({{"id", 1}, {"error", "Not a regular file"}}));
    if (fifo) {
      EXPECT_FALSE(fifo->had_to_free()) << "the app blocked on the FIFO";
    }
    EXPECT_TRUE(fs::is_empty(downloads()));
  }
}
#endif

}  // namespace
}  // namespace velmora::testing
