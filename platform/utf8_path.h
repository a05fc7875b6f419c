// Paths to and from UTF-8 text, the encoding every text in this program has. A path made from
// a narrow string, or written out as one, goes through the system's narrow encoding, which on
// Windows is not UTF-8 (a name like "Zoë 用户" comes out garbled, or the conversion throws);
// these go through char8_t, which every platform takes as UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8_from_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace platform
