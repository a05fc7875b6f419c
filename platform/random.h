// Unpredictable bytes from the operating system's random source, fit for identifiers that must
// differ between processes started at the same moment.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>

namespace platform {

// Fills every byte of `bytes`, or fails with the OS error text. (POSIX: getrandom; Windows:
// BCryptGenRandom with the system-preferred generator.)
std::expected<void, std::string> fill_random(std::span<std::byte> bytes);

}  // namespace platform
