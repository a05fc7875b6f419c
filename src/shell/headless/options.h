// Command-line options of the headless driver. They exist for tests, tools and benchmarks:
//   --interpreter PATH        program run in place of Windows PowerShell for the install step
//   --opener PATH             program run with one argument (a URL or folder) in place of the
//                             desktop's opener
//   --update-delays FIRST,EVERY   update check timing in seconds, with up to three decimals
//   --local-app-data PATH     folder that holds the installation, in place of the system's
//                             Local AppData folder
//   --downloads PATH          folder that gets log exports, in place of the Downloads folder
#pragma once

#include <expected>
#include <span>
#include <string>

#include "src/core/app_options.h"

namespace velmora::headless {

// `arguments` are UTF-8 text, the program name not among them.
std::expected<AppOptions, std::string> parse_options(std::span<const std::string> arguments);

}  // namespace velmora::headless
