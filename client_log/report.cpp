#include "client_log/report.h"

#include <system_error>
#include <utility>
#include <vector>

#include "client_log/logger.h"
#include "platform/http_post.h"
#include "platform/locked_file.h"
#include "platform/thread.h"
#include "platform/thread_name.h"

namespace client_log {
namespace {

// Set on upload threads: records they log (a fault there included) never cause a report.
thread_local bool on_upload_thread = false;

void become_upload_thread() {
  platform::set_current_thread_name(kUploadThreadName);
  on_upload_thread = true;
}

// The pending file of one report, `<session>-<n>.jsonl`, kept open and locked; none when the
// reporter has no folder or any step fails (a failed step leaves no file behind).
std::optional<platform::LockedFile> write_pending(const std::filesystem::path& folder,
                                                  const std::string& session_id, std::size_t number,
                                                  std::string_view report) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error)
    return std::nullopt;
  const std::string stem = session_id + "-" + std::to_string(number);
  auto file = platform::LockedFile::create_new(folder / (stem + ".tmp"));
  if (!file)
    return std::nullopt;
  if (!file->write_all(report) || !file->rename_to(folder / (stem + ".jsonl"))) {
    (void)file->remove();
    return std::nullopt;
  }
  return std::move(*file);
}

// The tries a pending report has had, kept in its name: `<session>-<n>.jsonl` was written by a
// process that started its upload at once (one try), `<session>-<n>.<tries>.jsonl` is one a
// later start tried again. A name with no count of its own gives the stem itself.
struct PendingName {
  std::string stem;  // `<session>-<n>`
  int tries = 1;
};

PendingName pending_name(const std::filesystem::path& path) {
  const std::string stem = path.stem().string();
  const auto dot = stem.rfind('.');
  if (dot == std::string::npos || dot + 1 == stem.size() || stem.size() - dot > 4 ||
      stem.find_first_not_of("0123456789", dot + 1) != std::string::npos) {
    return {stem, 1};
  }
  return {stem.substr(0, dot), std::stoi(stem.substr(dot + 1))};
}

// One file an earlier run left: an unfinished ".tmp" goes unsent, a ".jsonl" is sent again until
// it has had kTriesPerReport tries. The try is counted in the file's name before it is made, and
// the file goes only after it, so that a process ending during the upload leaves it for the next
// start, and a report whose upload is always cut short still ends; the lock held meanwhile keeps
// other starting processes away.
void send_left_behind(const Reporter::Uploader& send, const std::string& url,
                      const std::filesystem::path& path) {
  auto file = platform::LockedFile::open_existing(path);
  if (!file)
    return;
  if (file->try_lock() == platform::LockedFile::TryLock::held_elsewhere)
    return;  // a report of a process that is still running
  const PendingName name = pending_name(path);
  if (path.extension() == ".jsonl" && name.tries < kTriesPerReport) {
    const auto text = file->read_all(kMaxPendingReportBytes);
    if (text && !*text) {
      warn("app", "Pending crash report too large; deleted unsent.",
           {{"file", path.filename().string()}, {"limit", kMaxPendingReportBytes}});
    }
    // A try that cannot be counted is not made: that is what keeps the tries bounded.
    const std::string counted = name.stem + "." + std::to_string(name.tries + 1) + ".jsonl";
    if (text && *text && !(*text)->empty()) {
      if (!file->rename_to(path.parent_path() / counted))
        return;
      send(url, **text);
    }
  }
  (void)file->remove();
}

// Plain http to 127.0.0.1 with at most a numeric port.
bool is_plain_loopback_url(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  constexpr std::string_view kHost = "127.0.0.1";
  if (!url.starts_with(kScheme))
    return false;
  // The host and port run to the path, the query or the fragment. Anything in them but the
  // host and a numeric port (user information before an "@", a backslash some parsers take
  // for a slash) could send the connection to another host than the one compared here.
  const std::string_view authority =
      url.substr(kScheme.size()).substr(0, url.substr(kScheme.size()).find_first_of("/?#"));
  if (!authority.starts_with(kHost))
    return false;
  const std::string_view port = authority.substr(kHost.size());
  if (port.empty())
    return true;
  return port.size() >= 2 && port.size() <= 6 && port.front() == ':' &&
         port.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

Reporter::Reporter(std::string url, std::optional<std::filesystem::path> reports_dir,
                   std::string session_id, Uploader uploader)
    : url_(std::move(url)),
      reports_dir_(std::move(reports_dir)),
      session_id_(std::move(session_id)),
      upload_(uploader ? std::move(uploader) : [](const std::string& to, const std::string& text) {
        (void)upload(to, text);
      }) {}

std::optional<std::string> Reporter::report_for(const LogRecord& record, std::size_t& number) {
  const std::lock_guard lock(lock_);
  std::optional<std::string> report;
  if (record.fingerprint && !on_upload_thread && reported_fingerprints_.size() < kMaxReports &&
      !reported_fingerprints_.contains(*record.fingerprint)) {
    reported_fingerprints_.insert(*record.fingerprint);
    number = reported_fingerprints_.size();
    // The newest lines that fit, the fatal one always.
    std::size_t total = record.line.size();
    for (const std::string& line : recent_lines_)
      total += line.size();
    auto first = recent_lines_.begin();
    while (total > kMaxReportBytes && first != recent_lines_.end()) {
      total -= first->size();
      ++first;
    }
    report.emplace();
    report->reserve(total);
    for (auto line = first; line != recent_lines_.end(); ++line)
      *report += *line;
    *report += record.line;
  }
  recent_lines_.push_back(record.line);
  if (recent_lines_.size() > kRecentLines)
    recent_lines_.pop_front();
  return report;
}

void Reporter::take(const LogRecord& record) noexcept {
  try {
    std::size_t number = 0;
    if (auto report = report_for(record, number))
      start_upload(std::move(*report), number);
  } catch (...) {
    // Reporting never fails the caller.
  }
}

void Reporter::start_upload(std::string report, std::size_t number) noexcept {
  const auto finished = [](InFlight& in_flight) noexcept {
    try {
      const std::lock_guard lock(in_flight.lock);
      --in_flight.count;
      in_flight.changed.notify_all();
    } catch (...) {
    }
  };
  try {
    std::optional<platform::LockedFile> pending;
    if (reports_dir_)
      pending = write_pending(*reports_dir_, session_id_, number, report);
    {
      const std::lock_guard lock(in_flight_->lock);
      ++in_flight_->count;
    }
    const auto started = platform::start_detached_thread(
        [send = upload_, url = url_, report = std::move(report), pending = std::move(pending),
         in_flight = in_flight_, finished]() mutable {
          // A fault on this thread must not end the app: the report stays pending for the next
          // start, and the wait for uploads is still released.
          try {
            become_upload_thread();
            send(url, report);
            if (pending) {
              (void)pending->remove();
              pending.reset();  // closing releases the lock
            }
          } catch (...) {
          }
          finished(*in_flight);
        });
    if (!started)
      finished(*in_flight_);
  } catch (...) {
  }
}

void Reporter::start() noexcept {
  try {
    if (!reports_dir_)
      return;
    std::vector<std::filesystem::path> left_behind;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(*reports_dir_, error), end;
         !error && entry != end; entry.increment(error)) {
      const auto extension = entry->path().extension();
      if (extension == ".jsonl" || extension == ".tmp")
        left_behind.push_back(entry->path());
    }
    if (left_behind.empty())
      return;
    (void)platform::start_detached_thread(
        [send = upload_, url = url_, left_behind = std::move(left_behind)] {
          // A fault with one file must neither end the app nor keep the others from going.
          try {
            become_upload_thread();
          } catch (...) {
          }
          for (const auto& path : left_behind) {
            try {
              send_left_behind(send, url, path);
            } catch (...) {
            }
          }
        });
  } catch (...) {
  }
}

bool Reporter::wait_uploads(std::chrono::milliseconds limit) noexcept {
  try {
    std::unique_lock lock(in_flight_->lock);
    return in_flight_->changed.wait_for(lock, limit, [this] { return in_flight_->count == 0; });
  } catch (...) {
    return false;
  }
}

bool reports_crashes(std::string_view version) {
  return version.substr(0, version.find('+')) != "0.0.0";
}

std::shared_ptr<Reporter> new_reporter(std::string_view endpoint, std::string_view product,
                                       std::string_view version,
                                       const std::optional<std::filesystem::path>& log_dir,
                                       std::string session_id) {
  if (!reports_crashes(version))
    return nullptr;
  // The product goes into the query as it is: product keys are plain lower-case words.
  std::string url = std::string(endpoint) + "?product=" + std::string(product);
  std::optional<std::filesystem::path> reports_dir;
  if (log_dir)
    reports_dir = *log_dir / "reports";
  return std::make_shared<Reporter>(std::move(url), std::move(reports_dir), std::move(session_id));
}

std::expected<int, std::string> upload(std::string_view url, std::string_view report) {
  if (!url.starts_with("https://") && !is_plain_loopback_url(url))
    return std::unexpected("Reports are only sent over HTTPS.");
  return platform::http_post(url, report, "text/plain", kUploadTimeout);
}

}  // namespace client_log
