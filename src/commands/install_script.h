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

// The placeholders, each of which stands in the script only as a single-quoted string
// ('__CLOUD__'), so that the whole string can be replaced by a literal of the value.
inline constexpr std::string_view kCloudPlaceholder = "__CLOUD__";
inline constexpr std::string_view kChannelPlaceholder = "__CHANNEL__";

// `value` as a PowerShell single-quoted string literal, quotes included: inside one only a
// single quote is special, and it is doubled, the typographic ones (U+2018 to U+201B) too,
// which PowerShell also takes for single quotes. No value can end the literal early.
std::string powershell_single_quoted(std::string_view value);

// `script_template` with every quoted cloud placeholder replaced by `cloud_url` and every
// quoted channel placeholder by `channel`, each as a single-quoted literal, in one pass: a
// value is never read again as a placeholder.
std::string fill_install_script(std::string_view script_template, std::string_view cloud_url,
                                std::string_view channel);

// The compiled-in script filled in.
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
