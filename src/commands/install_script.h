// The install step of connecting a computer: the install script the program carries (CR LF
// line ends, with the placeholders "__CLOUD__" and "__CHANNEL__"), the script prepared for one
// run, and the command that runs it. The interpreter is a setting of the platform (Windows
// PowerShell from the system folder) that tests replace with a program of their own.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/child_process.h"

namespace velmora {

// The script as compiled in (generated at build time from scripts/install.ps1).
std::string_view install_script_template();

inline constexpr std::string_view kCloudPlaceholder = "__CLOUD__";
inline constexpr std::string_view kChannelPlaceholder = "__CHANNEL__";

// The template with every cloud placeholder replaced by `cloud_url`, then every channel
// placeholder by `channel`.
std::string prepare_install_script(std::string_view cloud_url, std::string_view channel);

// The interpreter's arguments before the script, in this order; the script follows as one
// argument.
inline constexpr std::array<std::string_view, 5> kInterpreterArguments = {
    "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command"};

// `interpreter` with the arguments above and `script`, started with the client command's
// settings (empty input, piped outputs, no console window, killed when dropped), and with the
// variable that asks the script for progress lines (see install_progress.h) set to "1".
platform::ProcessCommand install_step_command(const std::filesystem::path& interpreter,
                                              std::string script);

}  // namespace velmora
