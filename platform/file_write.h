// Writing a whole file at once, in a folder the user controls (Downloads).
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/random.h"

namespace platform {

// Writes all of `bytes` to a new file beside `path` (`.<name>.<random>.tmp`, created only if no
// file of that name exists) and renames it over `path`. Whatever is at `path` is replaced, a
// symbolic link too, never written through, so a link planted there cannot make this write to
// the file it names. On any failure the new file is removed again and `path` is left as it was.
// Gives the OS error text on failure.
//
// Windows needs: CreateFileW with CREATE_NEW and FILE_FLAG_OPEN_REPARSE_POINT, MoveFileExW with
// MOVEFILE_REPLACE_EXISTING, which replaces a link at the target rather than its target.
std::expected<void, std::string> replace_file_contents(const std::filesystem::path& path,
                                                       std::string_view bytes);

// The name of a new file beside `path` that replace_file_contents writes first: hidden where a
// leading dot hides, with 16 random hexadecimal digits. Empty when the system gave no random
// bytes.
inline std::filesystem::path temporary_name_beside(const std::filesystem::path& path) {
  std::array<std::byte, 8> random{};
  if (!fill_random(random))
    return {};
  constexpr char kDigits[] = "0123456789abcdef";
  std::filesystem::path::string_type name = path.filename().native();
  std::string suffix = ".";
  for (const std::byte byte : random) {
    suffix += kDigits[std::to_integer<unsigned>(byte) >> 4];
    suffix += kDigits[std::to_integer<unsigned>(byte) & 0xF];
  }
  suffix += ".tmp";
  name.insert(name.begin(), '.');
  name.append(suffix.begin(), suffix.end());
  return path.parent_path() / name;
}

}  // namespace platform
