// Opening a web address or a folder for the user. The desktop's own opener serves the product;
// tests and tools name a program of theirs in its place, which gets the target as its one
// argument and is waited for, so that what it records is complete when the call returns.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "src/core/app_options.h"

namespace velmora {

// Opens `target` unchanged. Fails with the opener's error text.
std::expected<void, std::string> open_for_user(const AppOptions& options, std::string_view target);

}  // namespace velmora
