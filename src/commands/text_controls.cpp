#include "src/commands/text_controls.h"

#include <cstddef>

namespace velmora {

bool has_text_control(std::string_view text) {
  for (std::size_t index = 0; index < text.size(); ++index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    if (byte < 0x20 || byte == 0x7F)
      return true;
    // A lead byte is never a continuation byte, so matching the encoded bytes finds exactly
    // these characters: U+0080 to U+009F are C2 80 to C2 9F, U+2028 to U+202E are E2 80 A8 to
    // E2 80 AE, and U+2066 to U+2069 are E2 81 A6 to E2 81 A9.
    const auto next = [&](std::size_t offset) -> unsigned {
      return index + offset < text.size() ? static_cast<unsigned char>(text[index + offset]) : 0u;
    };
    if (byte == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F)
      return true;
    if (byte == 0xE2 && next(1) == 0x80 && next(2) >= 0xA8 && next(2) <= 0xAE)
      return true;
    if (byte == 0xE2 && next(1) == 0x81 && next(2) >= 0xA6 && next(2) <= 0xA9)
      return true;
  }
  return false;
}

}  // namespace velmora
