// UTF-8 to UTF-16 and back at the Win32 boundary: every character survives the round trip,
// and what is not valid becomes U+FFFD instead of breaking or dropping the rest of the text.
#ifdef _WIN32

#include "platform/windows/wide_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::windows::utf8_to_wide;
using platform::windows::wide_to_utf8;

struct Sample {
  std::string utf8;
  std::wstring wide;
};

TEST(WindowsWideText, ValidTextRoundTrips) {
  const Sample samples[] = {
      {"", L""},
      {"plain ASCII", L"plain ASCII"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e",
       L"Gr\u00FC\u00DFe"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", L"\u65E5\u672C"},
      {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"},  // outside the BMP: a surrogate pair
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const Sample& sample : samples) {
    EXPECT_EQ(utf8_to_wide(sample.utf8), sample.wide) << sample.utf8;
    EXPECT_EQ(wide_to_utf8(sample.wide), sample.utf8) << sample.utf8;
  }
}

TEST(WindowsWideText, InvalidInputBecomesReplacementCharacters) {
  EXPECT_EQ(utf8_to_wide("a\xFF"
                         "b"),
            L"a\uFFFDb");
  EXPECT_EQ(utf8_to_wide("cut \xE6\x97"), L"cut \uFFFD");
  EXPECT_EQ(wide_to_utf8(std::wstring(L"a\xD800"
                                      L"b")),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace

#endif  // _WIN32
