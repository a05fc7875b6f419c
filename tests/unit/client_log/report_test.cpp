// The crash reporter against a loopback HTTP server of the test's own: which records become
// reports, what a report holds, the pending files, and what a start does with the files that
// earlier runs left behind. Also the stack trimming of fault records.
#include "client_log/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client_log/panic.h"
#include "platform/locked_file.h"
#include "tests/support/loopback_http_server.h"

namespace client_log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::LoopbackHttpServer;

constexpr auto kDeadline = 20s;

LogRecord fatal(const std::string& message) {
  return build_record(kFatal, "app", "Panic.", "main",
                      {{"error", {{"name", "Panic"}, {"message", message}}}}, "1.2.3", "session");
}

LogRecord info(const std::string& message, std::size_t padding = 0) {
  return build_record(kInfo, "app", message, "main", {{"pad", std::string(padding, 'p')}}, "1.2.3",
                      "session");
}

std::vector<std::string> file_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    names.push_back(entry->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The record on the last line of a report.
nlohmann::json last_record(const std::string& report) {
  const auto end = report.find_last_not_of('\n');
  const auto start = report.rfind('\n', end);
  return nlohmann::json::parse(report.substr(start == std::string::npos ? 0 : start + 1), nullptr,
                               /*allow_exceptions=*/false);
}

// Polls until `done` holds or the deadline passes; the result is `done`'s last answer.
template <typename Condition>
bool eventually(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class ReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("reporter-" + std::to_string(std::random_device()()));
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  fs::path reports() const { return folder_ / "logs" / "reports"; }

  std::shared_ptr<Reporter> reporter_for(const std::string& endpoint) {
    return new_reporter(endpoint, "velmora", "1.2.3+abc", folder_ / "logs", "s1");
  }

  fs::path folder_;
};

TEST_F(ReporterTest, ReportsEachFingerprintOnceAndTenAtMostWithPendingFilesUntilSent) {
  LoopbackHttpServer server;
  server.hold_answers(true);
  auto reporter = reporter_for(server.url());
  for (char letter = 'a'; letter <= 'k'; ++letter)
    reporter->take(fatal(std::string("fault ") + letter));
  reporter->take(fatal("fault a"));  // the same fingerprint again
  reporter->take(fatal("fault k"));  // one past the limit, again

  // Every upload is waiting for its answer: the pending files are all there.
  std::vector<std::string> expected;
  for (int n = 1; n <= 10; ++n)
    expected.push_back("s1-" + std::to_string(n) + ".jsonl");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(file_names(reports()), expected);

  server.hold_answers(false);
  EXPECT_TRUE(reporter->wait_uploads(kDeadline));
  const auto requests = server.received();
  ASSERT_EQ(requests.size(), 10u);
  // Each report ends with its fatal record: the first ten faults, each once, never the eleventh.
  std::multiset<std::string> messages;
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/reports?product=velmora");
    EXPECT_EQ(request.content_type, "text/plain");
    messages.insert(last_record(request.body)["error"].value("message", ""));
  }
  std::multiset<std::string> expected_messages;
  for (char letter = 'a'; letter <= 'j'; ++letter)
    expected_messages.insert(std::string("fault ") + letter);
  EXPECT_EQ(messages, expected_messages);
  EXPECT_TRUE(file_names(reports()).empty());  // each pending file went with its upload
}

TEST_F(ReporterTest, AReportIsTheRecentLinesThatFitWithTheFatalLineLast) {
  LoopbackHttpServer server;
  auto reporter = reporter_for(server.url());
  const LogRecord start = info("Session started.");
  const LogRecord one = info("One.");
  const LogRecord fault = fatal("early");
  for (const LogRecord* record : {&start, &one, &fault})
    reporter->take(*record);
  ASSERT_TRUE(reporter->wait_uploads(kDeadline));
  ASSERT_EQ(server.received().size(), 1u);
  EXPECT_EQ(server.received()[0].body, start.line + one.line + fault.line);

  // 60 lines of 1,500 bytes: only the newest of the last 50 that fit in 60,000 bytes.
  std::vector<std::string> lines;
  for (int n = 0; n < 60; ++n) {
    const LogRecord record{std::to_string(n) + std::string(1500 - 3, '.') + "\n", std::nullopt};
    lines.push_back(record.line);
    reporter->take(record);
  }
  const LogRecord second = fatal("late");
  reporter->take(second);
  ASSERT_TRUE(reporter->wait_uploads(kDeadline));
  ASSERT_EQ(server.received().size(), 2u);
  std::string expected = second.line;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (expected.size() + line->size() > kMaxReportBytes)
      break;
    expected.insert(0, *line);
  }
  EXPECT_TRUE(server.received()[1].body == expected);
  EXPECT_LE(expected.size(), kMaxReportBytes);
  EXPECT_GT(expected.size() + lines.front().size(), kMaxReportBytes);

  // A fatal line longer than the limit goes alone.
  const LogRecord huge{std::string(kMaxReportBytes + 10, 'x') + "\n", "huge"};
  reporter->take(huge);
  ASSERT_TRUE(reporter->wait_uploads(kDeadline));
  ASSERT_EQ(server.received().size(), 3u);
  EXPECT_TRUE(server.received()[2].body == huge.line);
}

TEST_F(ReporterTest, StartSendsLeftReportsOnceDeletesUnfinishedOnesAndSkipsLockedOnes) {
  fs::create_directories(reports());
  std::ofstream(reports() / "old-1.jsonl", std::ios::binary) << "left behind\n";
  std::ofstream(reports() / "old-2.tmp", std::ios::binary) << "unfinished\n";
  std::ofstream(reports() / "old-3.jsonl", std::ios::binary) << "";
  std::ofstream(reports() / "notes.txt", std::ios::binary) << "not a report\n";
  // Another holder of a running process's report keeps it locked.
  auto busy = platform::LockedFile::create_new(reports() / "running-1.jsonl");
  ASSERT_TRUE(busy) << busy.error();
  ASSERT_TRUE(busy->write_all("still running\n"));

  LoopbackHttpServer server;
  reporter_for(server.url())->start();
  ASSERT_TRUE(eventually([&] {
    return file_names(reports()) == std::vector<std::string>{"notes.txt", "running-1.jsonl"};
  })) << file_names(reports()).size();
  server.wait_for(2, 300ms);  // room for a second, wrong upload to show up
  const auto requests = server.received();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "left behind\n");
  EXPECT_EQ(requests[0].target, "/v1/reports?product=velmora");
}

TEST_F(ReporterTest, AReportLeftBehindGoesEvenWhenItsUploadFails) {
  std::string refused_url;
  {
    LoopbackHttpServer gone;  // its port is closed once it is destroyed
    refused_url = gone.url();
  }
  fs::create_directories(reports());
  std::ofstream(reports() / "old-1.jsonl", std::ios::binary) << "left behind\n";
  reporter_for(refused_url)->start();
  EXPECT_TRUE(eventually([&] { return file_names(reports()).empty(); }));
}

// A pending file is read only up to what a report can hold: a larger one is deleted unsent
// instead of being read whole at every start (the integration suite tries a 2 GiB one under an
// address-space limit).
TEST_F(ReporterTest, AStartDeletesAPendingFileLargerThanAReportUnsent) {
  struct Case {
    std::uintmax_t size;
    bool sent;
  };
  const Case cases[] = {
      {kMaxPendingReportBytes, true},
      {kMaxPendingReportBytes + 1, false},
      {std::uintmax_t{64} << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    fs::remove_all(reports());
    fs::create_directories(reports());
    std::ofstream(reports() / "old-1.jsonl", std::ios::binary) << "left behind\n";
    fs::resize_file(reports() / "old-1.jsonl", c.size);
    LoopbackHttpServer server;
    reporter_for(server.url())->start();
    // The file goes only after its upload was answered, so what the server has is final.
    ASSERT_TRUE(eventually([&] { return file_names(reports()).empty(); }));
    const auto requests = server.received();
    ASSERT_EQ(requests.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(requests[0].body.size(), c.size);
    }
  }
}

// An uploader that fails with an exception must neither end the process nor keep the other
// pending files from going, nor leave the wait for uploads hanging.
TEST_F(ReporterTest, AFaultingUploadEndsNothing) {
  fs::create_directories(reports());
  std::ofstream(reports() / "old-1.jsonl", std::ios::binary) << "first\n";
  std::ofstream(reports() / "old-2.jsonl", std::ios::binary) << "second\n";
  std::mutex lock;
  std::vector<std::string> tried;
  Reporter reporter("https://unused.invalid/", reports(), "s1",
                    [&](const std::string&, const std::string& report) {
                      {
                        const std::lock_guard guard(lock);
                        tried.push_back(report);
                      }
                      throw std::runtime_error("upload fault");
                    });
  reporter.start();
  EXPECT_TRUE(eventually([&] {
    const std::lock_guard guard(lock);
    return tried.size() == 2;
  }));
  reporter.take(fatal("boom"));
  EXPECT_TRUE(reporter.wait_uploads(kDeadline));
  const std::lock_guard guard(lock);
  EXPECT_EQ(tried.size(), 3u);
}

// A report whose upload is always cut short (the process ends before the answer) must still
// end: each start counts its try in the file's name before making it, and a report that had its
// third try (the first was its own process's) is deleted unsent.
TEST_F(ReporterTest, AStartCountsEachTryInTheNameAndDeletesAReportAfterItsThird) {
  struct Case {
    std::string left;                   // the pending file a start finds
    std::optional<std::string> trying;  // its name while its upload waits, or sent no more
  };
  const Case cases[] = {
      {"old-1.jsonl", "old-1.2.jsonl"},
      {"old-1.2.jsonl", "old-1.3.jsonl"},
      {"old-1.3.jsonl", std::nullopt},
      {"old-1.9.jsonl", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left);
    fs::remove_all(reports());
    fs::create_directories(reports());
    std::ofstream(reports() / c.left, std::ios::binary) << "left behind\n";
    LoopbackHttpServer server;
    server.hold_answers(true);  // every upload waits, as one cut short by the process's end
    reporter_for(server.url())->start();
    if (c.trying) {
      ASSERT_EQ(server.wait_for(1, kDeadline).size(), 1u);
      EXPECT_EQ(server.received()[0].body, "left behind\n");
      EXPECT_EQ(file_names(reports()), std::vector<std::string>{*c.trying});
      server.hold_answers(false);
    } else {
      EXPECT_TRUE(server.wait_for(1, 300ms).empty());
    }
    EXPECT_TRUE(eventually([&] { return file_names(reports()).empty(); }));
  }
}

// Records that upload threads log, a fault among them, never cause a report: the upload of that
// report would log again, without end.
TEST_F(ReporterTest, RecordsOfUploadThreadsNeverReport) {
  for (const bool left_behind : {false, true}) {
    SCOPED_TRACE(left_behind ? "a start's upload" : "a report's own upload");
    fs::remove_all(reports());
    LoopbackHttpServer server;
    std::shared_ptr<Reporter> reporter;
    reporter =
        std::make_shared<Reporter>(server.url(), reports(), "s1",
                                   [&reporter](const std::string& url, const std::string& text) {
                                     reporter->take(fatal("while uploading"));
                                     (void)upload(url, text);
                                   });
    if (left_behind) {
      fs::create_directories(reports());
      std::ofstream(reports() / "old-1.jsonl", std::ios::binary) << "left behind\n";
      reporter->start();
      ASSERT_TRUE(eventually([&] { return file_names(reports()).empty(); }));
    } else {
      reporter->take(fatal("fault"));
    }
    ASSERT_TRUE(reporter->wait_uploads(kDeadline));
    const auto requests = server.wait_for(2, 300ms);  // room for a wrong second one
    ASSERT_EQ(requests.size(), 1u);
    if (left_behind) {
      EXPECT_EQ(requests[0].body, "left behind\n");
    } else {
      EXPECT_EQ(last_record(requests[0].body)["error"]["message"], "fault");
    }
  }
}

TEST(ReportsCrashes, NotForTheZeroVersion) {
  const std::pair<std::string_view, bool> cases[] = {
      {"0.0.0", false},  {"0.0.0+abc", false}, {"0.0.0+", false}, {"0.4.10+9d0780e8", true},
      {"0.0.0.1", true}, {"0.0", true},        {"10.0.0", true},  {"", true},
  };
  for (const auto& [version, reports] : cases)
    EXPECT_EQ(reports_crashes(version), reports) << version;
  EXPECT_EQ(new_reporter(kReportEndpoint, "velmora", "0.0.0+abc", "logs", "s"), nullptr);
  ASSERT_NE(new_reporter(kReportEndpoint, "velmora", "0.4.10", "logs", "s"), nullptr);
  EXPECT_EQ(new_reporter(kReportEndpoint, "velmora", "0.4.10", "logs", "s")->url(),
            "https://logs.velmora.app/v1/reports?product=velmora");
}

TEST(Upload, OnlyOverHttpsOrToTheLoopbackAddress) {
  for (const char* url : {"http://example.com/v1/reports", "ftp://127.0.0.1/x",
                          "http://127.0.0.10/v1/reports", "file:///etc/passwd"}) {
    const auto sent = upload(url, "x");
    ASSERT_FALSE(sent) << url;
    EXPECT_EQ(sent.error(), "Reports are only sent over HTTPS.");
  }
  LoopbackHttpServer server;
  const auto sent = upload(server.url(), "report\n");
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, 200);
  EXPECT_EQ(server.received().at(0).body, "report\n");
}

// The loopback exception holds for the host the connection goes to, not for a text that only
// begins like it: with user information the host is what follows the "@".
TEST(Upload, RefusesPlainHttpWhoseHostOnlyLooksLikeTheLoopbackAddress) {
  LoopbackHttpServer server;
  const std::string port = server.url("").substr(server.url("").rfind(':') + 1);
  const std::string elsewhere = "localhost:" + port;
  const std::vector<std::string> refused{"http://127.0.0.1:1@" + elsewhere,
                                         "http://127.0.0.1@" + elsewhere + "/v1",
                                         "http://127.0.0.1:1@127.0.0.1:" + port,
                                         "http://127.0.0.1:1\\@" + elsewhere + "/",
                                         "http://127.0.0.1.nip.io:" + port + "/",
                                         "http://127.0.0.1:/x",
                                         "http://127.0.0.1:x/",
                                         "http://127.0.0.1:1234567/"};
  for (const std::string& url : refused) {
    const auto sent = upload(url, "x");
    ASSERT_FALSE(sent) << url;
    EXPECT_EQ(sent.error(), "Reports are only sent over HTTPS.") << url;
  }
  EXPECT_TRUE(server.received().empty());
  for (const std::string& url :
       std::vector<std::string>{"http://127.0.0.1:" + port, "http://127.0.0.1:" + port + "?q=1",
                                "http://127.0.0.1:" + port + "#f"}) {
    const auto sent = upload(url, "y");
    ASSERT_TRUE(sent) << url << ": " << sent.error();
  }
}

TEST(TrimStackTrace, StartsAfterTheLastFaultMachineryFrameAmongTheFirstThirty) {
  const std::string throw_site =
      "   2: app::load_settings()\n             at app.cpp:12\n   3: main\n";
  const std::string thrown =
      "   0: platform::capture_stack_trace()\n   1: __cxa_throw\n             at lib+0x10\n" +
      throw_site;
  EXPECT_EQ(trim_stack_trace(thrown), throw_site);

  const std::string plain = "   0: app::run()\n   1: main\n";
  EXPECT_EQ(trim_stack_trace(plain), plain);

  // A machinery frame past the thirtieth is not looked at.
  std::ostringstream deep;
  for (int n = 0; n < 30; ++n)
    deep << "  " << n << ": app::level" << n << "()\n";
  deep << "  30: std::terminate()\n  31: main\n";
  EXPECT_EQ(trim_stack_trace(deep.str()), deep.str());

  // The last machinery frame counts: terminate called from inside the throw.
  const std::string nested =
      "   0: client_log::run_panic_hook(x)\n   1: velmora::report_fault(y)\n"
      "   2: std::terminate()\n   3: __cxa_throw\n   4: app::parse()\n";
  EXPECT_EQ(trim_stack_trace(nested), "   4: app::parse()\n");
}

}  // namespace
}  // namespace client_log
