// Whether the system can start a program from where it lies. Windows takes a program's path
// only when it is shorter than MAX_PATH (259 characters and the terminator), whatever the
// long-path setting and the program's manifest say: a longer one fails as "file not found"
// although the file is there. Elsewhere any path the file system holds can be started.
// Portable: the check counts the path's own characters.
#pragma once

#include <cstddef>
#include <filesystem>

namespace platform {

#ifdef _WIN32
inline constexpr std::size_t kMaxStartablePathLength = 259;  // UTF-16 units, MAX_PATH - 1
#endif

inline bool can_start_program_from(const std::filesystem::path& program) {
#ifdef _WIN32
  return program.native().size() <= kMaxStartablePathLength;
#else
  (void)program;
  return true;
#endif
}

}  // namespace platform
