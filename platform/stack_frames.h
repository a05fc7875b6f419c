// Internal to the stack-trace implementations: a fixed-size record of return addresses, cheap
// enough to take at every throw.
#pragma once

#include <cstddef>
#include <string>

namespace platform::detail {

inline constexpr std::size_t kMaxFrames = 64;

struct StackFrames {
  void* addresses[kMaxFrames];
  std::size_t count;
};

// The platform's frame text: the frames named, numbered and located.
std::string describe_frames(const StackFrames& frames);

// The text for one frame, as every platform writes it: the numbered symbol line, then an "at"
// line for each location known, the source line first and the module position last.
inline std::string frame_text(std::size_t number, const std::string& symbol,
                              const std::string& source_line, const std::string& module_position) {
  std::string number_text = std::to_string(number);
  std::string text(number_text.size() < 4 ? 4 - number_text.size() : 0, ' ');
  text += number_text + ": " + (symbol.empty() ? "<unknown>" : symbol) + "\n";
  for (const std::string* where : {&source_line, &module_position}) {
    if (!where->empty())
      text += "             at " + *where + "\n";
  }
  return text;
}

}  // namespace platform::detail
