// Operating-system errors as the text users and logs see: "<message> (os error <code>)".
#pragma once

#include <string>

namespace platform {

// The text for an error code of this platform (errno on POSIX, GetLastError on Windows).
std::string os_error_text(int code);

// The text for the calling thread's last error.
std::string last_os_error_text();

}  // namespace platform
