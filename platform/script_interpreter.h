// The program that runs the install script. It is always named by an absolute path found in
// a fixed place, never by a bare name: a bare name would be looked up in the program's own
// folder or the working folder first, where anyone who can write there could plant a copy.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// What a user is told where no PowerShell can be found (POSIX only: Windows always has one).
inline constexpr std::string_view kNoScriptInterpreter =
    "PowerShell 7 (pwsh) is needed to install the client on this computer.";

// Windows: powershell.exe under WindowsPowerShell\v1.0 in the system folder.
// POSIX: `pwsh` in the first absolute folder of PATH that has it as an executable file;
// without one, kNoScriptInterpreter.
std::expected<std::filesystem::path, std::string> script_interpreter();

}  // namespace platform
