// The ZIP writer behind log export: entries in the given order, each deflated at the default
// level on its own (the entries share out over the cores), every entry stamped with one moment
// as a DOS date and time, no folders, permissions, encryption, comment or ZIP64.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace client_log {

struct ExportEntry {
  std::string name;     // the file name alone
  std::string content;  // whole lines, each ending in a line feed
};

struct DosDateTime {
  std::uint16_t date;
  std::uint16_t time;
};

// `moment` in UTC as DOS stores it (two-second steps); a year DOS cannot hold (before 1980,
// after 2107) gives 1980-01-01 00:00:00.
DosDateTime dos_date_time(std::chrono::system_clock::time_point moment);

// The whole archive's bytes, or why it could not be written (a file past ZIP's 4 GiB without
// ZIP64, a compression failure).
std::expected<std::string, std::string> zip_archive(const std::vector<ExportEntry>& entries,
                                                    std::chrono::system_clock::time_point moment);

}  // namespace client_log
