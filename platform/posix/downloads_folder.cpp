#include "platform/downloads_folder.h"

#include <system_error>

#include "platform/environment.h"
#include "platform/posix/user_dirs_parsing.h"
#include "platform/shared_file_read.h"

namespace platform {
namespace {

std::optional<std::filesystem::path> absolute_variable(std::string_view name) {
  auto value = environment_variable(name);
  if (!value || value->empty() || !std::filesystem::path(*value).is_absolute())
    return std::nullopt;
  return std::filesystem::path(*value);
}

// The file is the user's, but anything may stand in its place: it is read as the log files are
// (no link followed, no wait on a FIFO, regular files only) and up to kMaxUserDirsBytes, and
// anything else counts as no file.
std::optional<std::filesystem::path> xdg_download_dir(const std::filesystem::path& home) {
  const auto config_home = absolute_variable("XDG_CONFIG_HOME").value_or(home / ".config");
  const auto text = read_shared_file(config_home / "user-dirs.dirs", kMaxUserDirsBytes);
  if (!text || !*text)
    return std::nullopt;
  return posix::user_dir_from_file(**text, "XDG_DOWNLOAD_DIR", home);
}

}  // namespace

std::optional<std::filesystem::path> downloads_folder() {
  const auto home = absolute_variable("HOME");
  if (!home)
    return std::nullopt;
  if (auto xdg = xdg_download_dir(*home))
    return xdg;
  std::error_code error;
  if (std::filesystem::is_directory(*home / "Downloads", error))
    return *home / "Downloads";
  return home;
}

}  // namespace platform
