#include "platform/os_error.h"

#include <windows.h>

#include "platform/windows/wide_text.h"

namespace platform {
namespace {

// The system's message for a Win32 error code, without the line break it ends with.
std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr)
    return "Unknown error";
  std::wstring_view message(buffer, length);
  while (!message.empty() &&
         (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
    message.remove_suffix(1);
  }
  std::string text = windows::wide_to_utf8(message);
  LocalFree(buffer);
  return text;
}

}  // namespace

std::string os_error_text(int code) {
  // Win32 codes are DWORDs; HRESULT-style codes above INT_MAX arrive here as negative ints.
  const DWORD win32_code = static_cast<DWORD>(code);
  return system_message(win32_code) + " (os error " + std::to_string(win32_code) + ")";
}

std::string last_os_error_text() {
  return os_error_text(static_cast<int>(GetLastError()));
}

}  // namespace platform
