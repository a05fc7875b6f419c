// Log export: every log file of the product, with its older generations, gathered into one
// file that a user can hand to support. Two or more configured files give a ZIP archive with
// one entry per file; one gives a plain JSON-lines file. The files are read without the log's
// locks, so a line being appended at that moment may come out cut (it still ends in a line
// feed).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace client_log {

inline constexpr std::string_view kLogNotOpen = "The log is not open.";
inline constexpr std::string_view kNoLogDirectory = "This platform has no log directory.";

// How long an export's new file must have been left untouched before another export takes it
// for one that never finished. An export writes its file in one go, far faster than this.
inline constexpr std::chrono::minutes kStaleExportAge{1};

// `<product>-logs-<YYYY-MM-DD>T<hh-mm-ss>Z.<zip|jsonl>` for `now` in UTC ("app" and "jsonl"
// before `init`; a clock before 1970 counts as 1970-01-01T00-00-00Z).
std::string export_name(
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Writes the export to `destination`, replacing a file of that name, and logs "Logs exported."
// with the entry count. Gives the names of the entries written, or the error's text: the two
// texts above, or a file-system or archive error. The export is written to a new file beside
// the destination and renamed over it, so a link at the destination is replaced, never written
// through, and a failure leaves no partial file. A log that is not a regular file (a FIFO, a
// folder) is an error, never a wait; a missing log, or a log folder that cannot exist (a file
// on its way), is no error. Before it writes, it removes what earlier exports that never
// finished (the program killed as it wrote) left in the destination's folder: files of the
// export's own new-file form for this product, untouched for `kStaleExportAge`.
// `now` is the moment stamped on the archive's entries.
std::expected<std::vector<std::string>, std::string> export_logs(
    const std::filesystem::path& destination,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace client_log
