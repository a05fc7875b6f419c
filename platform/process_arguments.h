// Whether a command can reach the program exactly as given. Every way of starting a program
// ends a text at a NUL character (exec's strings, CreateProcessW's command line), so an
// argument holding one would arrive cut short: the program would run with other arguments
// than the caller asked for ("retro\0 --evil" becoming "retro"). Such a command is refused
// before anything starts. Portable: both process starters call it, and it is tested everywhere.
#pragma once

#include <algorithm>
#include <expected>
#include <string>
#include <string_view>

#include "platform/child_process.h"

namespace platform {

inline constexpr std::string_view kArgumentHoldsNul =
    "An argument holds a NUL character, which cannot be passed to a program.";

inline std::expected<void, std::string> check_passable(const ProcessCommand& command) {
  const bool holds_nul = std::ranges::any_of(command.arguments, [](const std::string& argument) {
    return argument.find('\0') != std::string::npos;
  });
  if (holds_nul)
    return std::unexpected(std::string(kArgumentHoldsNul));
  return {};
}

}  // namespace platform
