#include "src/client/install_layout.h"

#include <charconv>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "client_log/logger.h"
#include "client_log/utf8.h"
#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/shared_file_read.h"
#include "src/core/settings.h"

namespace velmora {
namespace {

constexpr std::string_view kNightlyMarker = "-nightly.";

#ifdef _WIN32
constexpr std::string_view kShimName = "velmora.cmd";
constexpr std::string_view kProgramSuffix = ".exe";
constexpr std::string_view kVersionsMarker = "\\versions\\";
constexpr char kSeparator = '\\';
#else
constexpr std::string_view kShimName = "velmora";
constexpr std::string_view kProgramSuffix = "";
constexpr std::string_view kVersionsMarker = "/versions/";
constexpr char kSeparator = '/';
#endif

// One or more ASCII digits and nothing else, with a value that fits 64 bits unsigned.
std::optional<std::uint64_t> parse_component(std::string_view text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stopped, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stopped != end)
    return std::nullopt;
  return value;
}

// The shim's bytes, read as the log files are opened: a link is not followed, a FIFO is not
// waited on, and nothing but a regular file of at most kMaxShimBytes is read. A missing shim is
// no installation; anything else that cannot be read is no installation too, with a warn
// record, given once until the reason changes, since status asks for the shim every few seconds.
std::optional<std::string> read_shim(const std::filesystem::path& path) {
  static std::mutex warned_lock;
  static std::string warned;
  auto bytes = platform::read_shared_file(path, kMaxShimBytes);
  const std::string reason = bytes ? "" : bytes.error();
  {
    const std::lock_guard lock(warned_lock);
    const bool told = reason == warned;
    warned = reason;
    if (bytes)
      return std::move(*bytes);
    if (told)
      return std::nullopt;
  }
  client_log::warn("app", "The installation's shim cannot be read.",
                   {{"path", path.string()}, {"reason", reason}});
  return std::nullopt;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  Version version;
  std::string_view base = text;
  if (const auto marker = text.find(kNightlyMarker); marker != std::string_view::npos) {
    auto nightly = parse_component(text.substr(marker + kNightlyMarker.size()));
    if (!nightly)
      return std::nullopt;
    version.nightly = *nightly;
    base = text.substr(0, marker);
  }
  // Every piece between dots counts, empty ones included, so "1..2" and ".1" are refused.
  while (true) {
    const auto dot = base.find('.');
    auto number = parse_component(base.substr(0, dot));
    if (!number)
      return std::nullopt;
    version.numbers.push_back(*number);
    if (dot == std::string_view::npos)
      break;
    base.remove_prefix(dot + 1);
  }
  return version;
}

std::strong_ordering operator<=>(const Version& left, const Version& right) {
  if (const auto by_numbers = left.numbers <=> right.numbers; by_numbers != 0)
    return by_numbers;
  if (left.nightly && right.nightly)
    return *left.nightly <=> *right.nightly;
  // A release is newer than any nightly of the same numbers.
  return right.nightly.has_value() <=> left.nightly.has_value();
}

std::filesystem::path versions_directory(const std::filesystem::path& local_app_data) {
  return local_app_data / kProductKey / "versions";
}

std::filesystem::path shim_path(const std::filesystem::path& local_app_data) {
  return local_app_data / kProductKey / "bin" / kShimName;
}

std::filesystem::path program_in(const std::filesystem::path& directory, std::string_view stem) {
  return directory / (std::string(stem) + std::string(kProgramSuffix));
}

std::optional<std::string> version_named_by_shim(std::string_view shim) {
  if (client_log::repair_utf8(shim) != shim)
    return std::nullopt;
  // The shim's format belongs to the client; all that is relied on is that it holds a path
  // inside the current version's directory. Nothing before that path matters, and a folder
  // above it may itself be named "versions" (C:\Users\versions\...): the version directory is
  // at the first marker that a valid version and a separator follow.
  for (auto marker = shim.find(kVersionsMarker); marker != std::string_view::npos;
       marker = shim.find(kVersionsMarker, marker + 1)) {
    const auto start = marker + kVersionsMarker.size();
    const auto end = shim.find(kSeparator, start);
    if (end == std::string_view::npos)
      return std::nullopt;
    std::string version_text(shim.substr(start, end - start));
    // Only digits, dots and the nightly marker get through, so the text cannot lead the path
    // out of the versions folder.
    if (parse_version(version_text))
      return version_text;
  }
  return std::nullopt;
}

std::optional<Installation> current_installation(
    const std::optional<std::filesystem::path>& local_app_data) {
  if (!local_app_data)
    return std::nullopt;
  const auto shim = read_shim(shim_path(*local_app_data));
  if (!shim)
    return std::nullopt;
  const auto version_text = version_named_by_shim(*shim);
  if (!version_text)
    return std::nullopt;

  Installation installation;
  installation.directory = versions_directory(*local_app_data) / *version_text;
  installation.version = installation.directory.filename().string();
  return installation;
}

bool take_hand_off_marker() {
  const bool marked = platform::environment_variable(kHandOffMarker).has_value();
  if (marked)
    platform::remove_environment_variable(kHandOffMarker);
  return marked;
}

bool hand_off_to_newer_setup_app(const std::optional<std::filesystem::path>& local_app_data) {
  const auto installation = current_installation(local_app_data);
  if (!installation)
    return false;
  const auto installed = parse_version(installation->version);
  const auto own = parse_version(kOwnVersion);
  if (!installed || !own || !(*installed > *own))
    return false;

  const bool started = platform::start_detached(program_in(installation->directory, "velmora-gui"),
                                                {{std::string(kHandOffMarker), "1"}})
                           .has_value();
  // "version" is a member of every record and would replace a field of that name, so the
  // started version goes under a key of its own.
  client_log::info("update", "Started the newer setup app.",
                   nlohmann::json{{"setup_version", installation->version}, {"started", started}});
  return started;
}

}  // namespace velmora
