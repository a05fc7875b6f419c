// Fuzz target: redaction of any bytes. sanitize_text must finish in time linear in the text's
// size and give valid UTF-8 of at most the limit (or the cut marker alone, when the limit is
// shorter than that); is_sensitive_key must answer for any key. The running user's folders are
// fixed ones with a space in a name, and the same scan in Windows' forms must keep any valid
// UTF-8 valid.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client_log/redact.h"
#include "client_log/user_folders.h"
#include "client_log/utf8.h"

namespace {

// Before the first redaction, which reads the home folder once.
[[maybe_unused]] const bool kHomeFixed = [] {
#ifndef _WIN32
  ::setenv("HOME", "/home/Jane Doe", 1);
#endif
  return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first byte picks the limit: the record's largest, or a short one that cuts the text.
  const std::size_t limit = size == 0 || data[0] % 2 == 0 ? 4000 : data[0] / 2;
  const std::string sanitized = client_log::sanitize_text(text, limit);
  if (client_log::repair_utf8(sanitized) != sanitized) {
    std::abort();
  }
  // The longest cut marker, " [+N chars]" with N of at most 20 digits, is 31 characters.
  if (client_log::count_chars(sanitized) > (limit > 31 ? limit : 31)) {
    std::abort();
  }
  (void)client_log::is_sensitive_key(text);

  static const client_log::UserFolders windows_folders(
      {"D:\\Profiles\\jdoe", "\\\\fileserver\\profiles$\\jdoe", "C:\\Users\\John Smith",
       "C:\\Users\\John"},
      true);
  std::string repaired = client_log::repair_utf8(text);
  windows_folders.replace_in(repaired);
  if (client_log::repair_utf8(repaired) != repaired) {
    std::abort();
  }
  return 0;
}
