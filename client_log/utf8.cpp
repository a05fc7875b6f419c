// UTF-8 repair and counting, by the well-formed byte sequences of the Unicode standard.
#include "client_log/utf8.h"

#include <cstdint>
#include <cstring>

namespace client_log {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

unsigned char byte_at(std::string_view text, std::size_t index) {
  return static_cast<unsigned char>(text[index]);
}

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0U) == 0x80U;
}

struct Sequence {
  std::size_t length;  // bytes taken: the whole sequence, or its longest well-formed prefix
  bool well_formed;
};

// The sequence starting at `index`. The second byte's range depends on the lead byte, which is
// what rules out overlong forms, surrogates and values beyond U+10FFFF.
Sequence sequence_at(std::string_view text, std::size_t index) {
  const unsigned char lead = byte_at(text, index);
  if (lead < 0x80U) {
    return {1, true};
  }
  std::size_t continuation_bytes = 0;
  unsigned char low = 0x80U;
  unsigned char high = 0xBFU;
  if (lead >= 0xC2U && lead <= 0xDFU) {
    continuation_bytes = 1;
  } else if (lead == 0xE0U) {
    continuation_bytes = 2;
    low = 0xA0U;
  } else if (lead == 0xEDU) {
    continuation_bytes = 2;
    high = 0x9FU;
  } else if (lead >= 0xE1U && lead <= 0xEFU) {
    continuation_bytes = 2;
  } else if (lead == 0xF0U) {
    continuation_bytes = 3;
    low = 0x90U;
  } else if (lead >= 0xF1U && lead <= 0xF3U) {
    continuation_bytes = 3;
  } else if (lead == 0xF4U) {
    continuation_bytes = 3;
    high = 0x8FU;
  } else {
    return {1, false};
  }
  std::size_t length = 1;
  for (std::size_t taken = 0; taken < continuation_bytes; ++taken) {
    if (index + length >= text.size()) {
      return {length, false};
    }
    const unsigned char next = byte_at(text, index + length);
    if (next < low || next > high) {
      return {length, false};
    }
    low = 0x80U;
    high = 0xBFU;
    ++length;
  }
  return {length, true};
}

// The offset of the first ill-formed sequence, or the text's size.
std::size_t first_ill_formed(std::string_view text) {
  std::size_t index = 0;
  while (index < text.size()) {
    // Most log text is ASCII: eight bytes at a time while no high bit is set.
    std::uint64_t eight = 0;
    if (text.size() - index >= sizeof eight) {
      std::memcpy(&eight, text.data() + index, sizeof eight);
      if ((eight & 0x8080808080808080U) == 0) {
        index += sizeof eight;
        continue;
      }
    }
    if (byte_at(text, index) < 0x80U) {
      ++index;
      continue;
    }
    const Sequence sequence = sequence_at(text, index);
    if (!sequence.well_formed) {
      return index;
    }
    index += sequence.length;
  }
  return index;
}

}  // namespace

std::string repair_utf8(std::string_view text) {
  std::size_t index = first_ill_formed(text);
  if (index == text.size()) {
    return std::string(text);
  }
  std::string repaired(text.substr(0, index));
  while (index < text.size()) {
    const Sequence sequence = sequence_at(text, index);
    if (sequence.well_formed) {
      repaired.append(text.substr(index, sequence.length));
    } else {
      repaired.append(kReplacementCharacter);
    }
    index += sequence.length;
  }
  return repaired;
}

bool is_valid_utf8(std::string_view text) {
  return first_ill_formed(text) == text.size();
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (const char byte : text) {
    if (!is_continuation(static_cast<unsigned char>(byte))) {
      ++count;
    }
  }
  return count;
}

std::size_t byte_offset_of_char(std::string_view text, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t index = 0; index < text.size(); ++index) {
    if (!is_continuation(byte_at(text, index))) {
      if (seen == chars) {
        return index;
      }
      ++seen;
    }
  }
  return text.size();
}

}  // namespace client_log
