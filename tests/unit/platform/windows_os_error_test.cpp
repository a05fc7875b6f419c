// System error texts on Windows: the system's message, without its line break, and the code.
#ifdef _WIN32

#include "platform/os_error.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

void expect_well_formed(const std::string& text, const std::string& code) {
  const std::string suffix = " (os error " + code + ")";
  ASSERT_GT(text.size(), suffix.size()) << text;
  EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix) << text;
  const std::string message = text.substr(0, text.size() - suffix.size());
  EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << text;
  EXPECT_NE(message.back(), ' ') << text;
}

TEST(WindowsOsError, TextCarriesTheSystemMessageAndTheCode) {
  expect_well_formed(platform::os_error_text(ERROR_FILE_NOT_FOUND), "2");
  expect_well_formed(platform::os_error_text(ERROR_SHARING_VIOLATION), "32");
  // Two different errors must not share one text.
  EXPECT_NE(platform::os_error_text(ERROR_FILE_NOT_FOUND).substr(0, 10),
            platform::os_error_text(ERROR_ACCESS_DENIED).substr(0, 10));
  // A code the system has no message for still gives a text, not an empty one.
  expect_well_formed(platform::os_error_text(0x2FFFFFF0), std::to_string(0x2FFFFFF0));
}

TEST(WindowsOsError, LastErrorIsTheThreadsWin32Error) {
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(platform::last_os_error_text(), platform::os_error_text(ERROR_ACCESS_DENIED));
}

}  // namespace

#endif  // _WIN32
