// Crash reports: the reporter keeps the last 50 record lines, and for a fatal record whose
// fingerprint it has not reported yet (10 at most per process) sends the recent lines with the
// fatal one as one report to the maker's log-report endpoint. Each report first waits in the
// log directory's "reports" folder as `<session>-<n>.jsonl`, held open and locked until its
// upload has been tried, so that a report whose process ended during the upload is sent by the
// next start; a report is sent at least once and at most three times, the tries counted in its
// file's name. Uploads run on their own named threads; nothing here reports a failure.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "client_log/record.h"

namespace client_log {

// The maker's log-report endpoint, compiled in.
inline constexpr std::string_view kReportEndpoint = "https://logs.velmora.app/v1/reports";

inline constexpr std::string_view kUploadThreadName = "client-log-report";
inline constexpr std::size_t kRecentLines = 50;
inline constexpr std::size_t kMaxReports = 10;
inline constexpr std::size_t kMaxReportBytes = 60000;
// The most a pending report file can hold that this library wrote: the recent lines that fit
// kMaxReportBytes and one fatal line, whose texts are cut to a few hundred characters each,
// with room to spare. A start deletes a larger file unsent, with a warn record, without reading
// more of it than this: what a report cannot be is not sent, nor held in memory.
inline constexpr std::size_t kMaxPendingReportBytes = std::size_t{256} << 10;
inline constexpr auto kUploadTimeout = std::chrono::seconds(10);
// Uploads a pending report gets, its own process's included, before a start deletes it unsent.
inline constexpr int kTriesPerReport = 3;

class Reporter {
 public:
  // Sends one report to a URL; its outcome goes nowhere. `upload` below, unless a test watches.
  using Uploader = std::function<void(const std::string& url, const std::string& report)>;

  // `url` is the endpoint with "?product=" and the product; pending files go to `reports_dir`.
  Reporter(std::string url, std::optional<std::filesystem::path> reports_dir,
           std::string session_id, Uploader uploader = {});

  // Called for every record after it was written. May write a pending file and start an
  // upload thread; never fails.
  void take(const LogRecord& record) noexcept;

  // Sends, on one background thread, the pending reports that earlier runs left behind, and
  // deletes their unfinished ones, those that had their last try and those larger than
  // kMaxPendingReportBytes. Files another running process holds locked are left alone.
  void start() noexcept;

  // Waits until no upload is in flight or `limit` has passed; true when none is in flight.
  bool wait_uploads(std::chrono::milliseconds limit) noexcept;

  const std::string& url() const { return url_; }

 private:
  struct InFlight {
    std::mutex lock;
    std::condition_variable changed;
    std::size_t count = 0;
  };

  std::optional<std::string> report_for(const LogRecord& record, std::size_t& number);
  void start_upload(std::string report, std::size_t number) noexcept;

  const std::string url_;
  const std::optional<std::filesystem::path> reports_dir_;
  const std::string session_id_;
  const Uploader upload_;

  std::mutex lock_;  // guards the two below
  std::deque<std::string> recent_lines_;
  std::set<std::string> reported_fingerprints_;

  const std::shared_ptr<InFlight> in_flight_ = std::make_shared<InFlight>();
};

// Whether a build of `version` reports crashes: not when the version, up to its first "+",
// is exactly "0.0.0".
bool reports_crashes(std::string_view version);

// The reporter for `endpoint`, or none for a version that does not report crashes.
std::shared_ptr<Reporter> new_reporter(std::string_view endpoint, std::string_view product,
                                       std::string_view version,
                                       const std::optional<std::filesystem::path>& log_dir,
                                       std::string session_id);

// One POST of `report` as text/plain with a 10-second time-out; no retry. Only https URLs, and
// plain http to the loopback address 127.0.0.1 (where tests listen),
// are posted to: an address whose host part holds anything else (user information before an
// "@", a backslash) is refused like any other plain http. Gives the response status or the error
// text; the reporter ignores both.
std::expected<int, std::string> upload(std::string_view url, std::string_view report);

}  // namespace client_log
