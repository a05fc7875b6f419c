// The per-user data folder as the environment names it, under which a product keeps its logs.
#pragma once

#include <filesystem>
#include <optional>

namespace platform {

// Windows: the LOCALAPPDATA variable. POSIX: XDG_DATA_HOME, else HOME joined with
// ".local/share". A missing, empty or relative variable counts as unset: the XDG rules say to
// ignore a relative XDG_DATA_HOME, and a relative HOME would just as much make the folder depend
// on the working directory. Nothing is created.
std::optional<std::filesystem::path> user_data_root_from_environment();

}  // namespace platform
