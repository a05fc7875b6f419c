#include "src/commands/export_logs.h"

#include "client_log/export.h"
#include "platform/downloads_folder.h"
#include "src/commands/opener.h"

namespace velmora {
namespace {

// Paths as UTF-8 text whatever the system's narrow encoding is.
std::string display_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

CommandResult export_logs_to_downloads(const AppOptions& options) {
  const auto folder = options.downloads ? options.downloads : platform::downloads_folder();
  if (!folder)
    return std::unexpected(std::string(kNoDownloadsFolder));
  const std::filesystem::path destination = *folder / client_log::export_name();
  if (auto exported = client_log::export_logs(destination); !exported)
    return std::unexpected(exported.error());
  // The folder, not the export: the user sees the new file among the others.
  if (auto opened = open_for_user(options, display_text(*folder)); !opened)
    return std::unexpected(opened.error());
  return Json(display_text(destination));
}

}  // namespace velmora
