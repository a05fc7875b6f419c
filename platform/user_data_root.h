// The per-user data folder as the environment names it, under which a product keeps its logs.
#pragma once

#include <filesystem>
#include <optional>

namespace platform {

// Windows: the LOCALAPPDATA variable. POSIX: XDG_DATA_HOME, else HOME joined with
// ".local/share". A missing or empty variable gives no root, and so does a relative
// XDG_DATA_HOME, which the XDG rules say to ignore (it would make the folder depend on the
// working directory). Nothing is created.
std::optional<std::filesystem::path> user_data_root_from_environment();

}  // namespace platform
