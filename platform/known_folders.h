// Places and names the system knows about this user and this computer.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The per-user folder for local application data, read afresh on every call: the Local
// AppData known folder on Windows; XDG_DATA_HOME, else HOME/.local/share elsewhere. None when
// the system cannot name one.
std::optional<std::filesystem::path> local_app_data_dir();

// This computer's host name as the system reports it, as UTF-8 text. On Windows the
// conversion replaces what is not valid; elsewhere the bytes come back as the system gave them.
std::expected<std::string, std::string> host_name();

}  // namespace platform
