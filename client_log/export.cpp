#include "client_log/export.h"

#include <algorithm>
#include <optional>

#include "client_log/export_archive.h"
#include "client_log/log_file.h"
#include "client_log/logger.h"
#include "platform/file_write.h"
#include "platform/shared_file_read.h"
#include "platform/utf8_path.h"

namespace client_log {
namespace {

void append_padded(std::string& text, long long value, int width) {
  const std::string digits = std::to_string(value);
  text.append(digits.size() < static_cast<std::size_t>(width)
                  ? static_cast<std::size_t>(width) - digits.size()
                  : 0,
              '0');
  text += digits;
}

// The export's stamp: the time in UTC with hyphens where a time would have colons.
std::string stamp(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto since_epoch = std::max(floor<seconds>(now).time_since_epoch(), seconds::zero());
  const sys_days day = floor<days>(sys_seconds(since_epoch));
  const year_month_day date(day);
  const hh_mm_ss time_of_day(since_epoch - day.time_since_epoch());
  std::string text;
  append_padded(text, static_cast<int>(date.year()), 4);
  text += '-';
  append_padded(text, static_cast<unsigned>(date.month()), 2);
  text += '-';
  append_padded(text, static_cast<unsigned>(date.day()), 2);
  text += 'T';
  append_padded(text, time_of_day.hours().count(), 2);
  text += '-';
  append_padded(text, time_of_day.minutes().count(), 2);
  text += '-';
  append_padded(text, time_of_day.seconds().count(), 2);
  text += 'Z';
  return text;
}

std::string_view without_trailing_space(std::string_view text) {
  const auto end = text.find_last_not_of(" \t\r\n\f\v");
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

// Appends each non-empty line of `bytes` with one line feed, leaving out lines equal to
// `left_out`. A last line without a line feed gains one; a CR before a line feed stays.
void append_lines(std::string& content, std::string_view bytes,
                  std::optional<std::string_view> left_out) {
  while (!bytes.empty()) {
    const auto end = bytes.find('\n');
    const std::string_view line = bytes.substr(0, end);
    bytes = end == std::string_view::npos ? std::string_view{} : bytes.substr(end + 1);
    if (line.empty() || (left_out && line == *left_out))
      continue;
    content += line;
    content += '\n';
  }
}

// One configured file with its generations, oldest first; none when none of them exists and
// the file is not this process's own.
std::expected<std::optional<ExportEntry>, std::string> collect(const Logger& logger,
                                                               const std::string& name) {
  const bool own = name == logger.own_file;
  ExportEntry entry{std::filesystem::path(name).filename().string(), {}};
  std::optional<std::string_view> session_start_line;
  if (own) {
    // This session's start line leads the file's entry once, wherever the file has it.
    entry.content = logger.session_start.line;
    session_start_line = without_trailing_space(logger.session_start.line);
  }
  const std::filesystem::path current = *logger.log_dir / name;
  bool found = false;
  for (const auto& path : {rotated_name(current, 2), rotated_name(current, 1), current}) {
    auto bytes = platform::read_shared_file(path);
    if (!bytes)
      return std::unexpected(bytes.error());
    if (!*bytes)
      continue;
    found = true;
    append_lines(entry.content, **bytes, session_start_line);
  }
  if (!found && !own)
    return std::optional<ExportEntry>();
  return std::optional<ExportEntry>(std::move(entry));
}

// `.<product>-logs-<YYYY-MM-DD>T<hh-mm-ss>Z.<zip|jsonl>.<16 hex digits>.tmp`: the new file that
// an export writes beside its destination, and nothing else.
bool is_export_temporary_name(std::string_view name, std::string_view product) {
  const std::string start = "." + std::string(product) + "-logs-";
  if (!name.starts_with(start))
    return false;
  name.remove_prefix(start.size());
  constexpr std::string_view kStampForm = "dddd-dd-ddTdd-dd-ddZ";
  if (name.size() < kStampForm.size())
    return false;
  for (std::size_t index = 0; index < kStampForm.size(); ++index) {
    const char expected = kStampForm[index];
    const char actual = name[index];
    if (expected == 'd' ? (actual < '0' || actual > '9') : actual != expected)
      return false;
  }
  name.remove_prefix(kStampForm.size());
  if (name.starts_with(".zip."))
    name.remove_prefix(5);
  else if (name.starts_with(".jsonl."))
    name.remove_prefix(7);
  else
    return false;
  constexpr std::size_t kRandomDigits = 16;
  if (name.size() != kRandomDigits + 4 || !name.ends_with(".tmp"))
    return false;
  return name.substr(0, kRandomDigits).find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Removes what an export that never finished left in `folder` (the program was killed while it
// wrote): our own new files only, and only those untouched for `kStaleExportAge`, so that an
// export another copy of the program is writing right now keeps its file. Never fails: what
// cannot be looked at or removed stays.
void sweep_stale_export_files(const std::filesystem::path& folder, std::string_view product) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  const auto now = fs::file_time_type::clock::now();
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    try {
      const fs::path& path = entries->path();
      if (!is_export_temporary_name(platform::utf8_from_path(path.filename()), product))
        continue;
      std::error_code ignored;
      // A link of that name is not a file we wrote.
      if (!fs::is_regular_file(entries->symlink_status(ignored)))
        continue;
      const auto written = fs::last_write_time(path, ignored);
      if (!ignored && now - written > kStaleExportAge)
        fs::remove(path, ignored);
    } catch (const std::exception&) {
      // A name the system cannot give as text is not one of ours.
    }
  }
}

}  // namespace

std::string export_name(std::chrono::system_clock::time_point now) {
  const Logger* logger = current_logger();
  const std::string product = logger != nullptr ? logger->product : "app";
  const bool archive = logger != nullptr && logger->files.size() >= 2;
  return product + "-logs-" + stamp(now) + (archive ? ".zip" : ".jsonl");
}

std::expected<std::vector<std::string>, std::string> export_logs(
    const std::filesystem::path& destination, std::chrono::system_clock::time_point now) {
  const Logger* logger = current_logger();
  if (logger == nullptr)
    return std::unexpected(std::string(kLogNotOpen));
  if (!logger->log_dir)
    return std::unexpected(std::string(kNoLogDirectory));

  try {
    const std::vector<std::string> names =
        logger->files.empty() ? std::vector<std::string>{logger->own_file} : logger->files;
    std::vector<ExportEntry> entries;
    for (const std::string& name : names) {
      auto entry = collect(*logger, name);
      if (!entry)
        return std::unexpected(entry.error());
      if (*entry)
        entries.push_back(std::move(**entry));
    }

    std::string bytes;
    if (names.size() > 1) {
      auto archive = zip_archive(entries, now);
      if (!archive)
        return std::unexpected(archive.error());
      bytes = std::move(*archive);
    } else if (!entries.empty()) {
      bytes = std::move(entries.front().content);
    }
    sweep_stale_export_files(destination.parent_path(), logger->product);
    if (auto written = platform::replace_file_contents(destination, bytes); !written)
      return std::unexpected(written.error());

    emit(kInfo, "app", "Logs exported.", std::nullopt, {{"count", entries.size()}});
    std::vector<std::string> exported;
    for (const ExportEntry& entry : entries)
      exported.push_back(entry.name);
    return exported;
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace client_log
