#include "platform/windows/wide_text.h"

#include <windows.h>

#include <climits>

namespace platform::windows {
namespace {

// The Win32 conversions count in int; longer texts go through in pieces that end on a
// character boundary, so no character is split between two calls.
constexpr std::size_t kMaxPiece = INT_MAX / 4;

std::size_t utf8_piece_end(std::string_view text) {
  if (text.size() <= kMaxPiece)
    return text.size();
  std::size_t end = kMaxPiece;
  // Step back over continuation bytes (10xxxxxx) to the start of a character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return end == 0 ? kMaxPiece : end;
}

std::size_t wide_piece_end(std::wstring_view text) {
  if (text.size() <= kMaxPiece)
    return text.size();
  // Do not end between the two halves of a surrogate pair.
  return IS_HIGH_SURROGATE(text[kMaxPiece - 1]) ? kMaxPiece - 1 : kMaxPiece;
}

}  // namespace

std::wstring utf8_to_wide(std::string_view utf8) {
  std::wstring wide;
  while (!utf8.empty()) {
    const std::size_t piece = utf8_piece_end(utf8);
    const int length = static_cast<int>(piece);
    const int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    const std::size_t start = wide.size();
    wide.resize(start + static_cast<std::size_t>(needed));
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data() + start, needed);
    utf8.remove_prefix(piece);
  }
  return wide;
}

std::string wide_to_utf8(std::wstring_view wide) {
  std::string utf8;
  while (!wide.empty()) {
    const std::size_t piece = wide_piece_end(wide);
    const int length = static_cast<int>(piece);
    const int needed =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    const std::size_t start = utf8.size();
    utf8.resize(start + static_cast<std::size_t>(needed));
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, utf8.data() + start, needed, nullptr,
                        nullptr);
    wide.remove_prefix(piece);
  }
  return utf8;
}

}  // namespace platform::windows
