// The runtime's reason for a failed load, in words for the log.
#pragma once

#include <string>

#include "src/shell/webview2/webview2_sdk.h"

namespace velmora::webview2 {

// A short description of `status`; a status this build does not know is named by its number.
std::string web_error_text(COREWEBVIEW2_WEB_ERROR_STATUS status);

}  // namespace velmora::webview2
