// What a window answers when its page asks its own origin for a file: the embedded asset with
// its type, or a fixed "not found" text, and the fixed "server error" a shell sends when it
// cannot build an answer at all. Every answer carries the same security headers, and none
// repeats the address it was asked for: an address is outside input, and a body that echoed
// it could be read as markup.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "src/core/assets.h"

namespace velmora {

struct PageHeader {
  std::string_view name;
  std::string_view value;
};

// Sent with every answer: the page's content security policy, and no guessing of a type
// other than the one given.
inline constexpr std::array<PageHeader, 2> kPageSecurityHeaders{{
    {"Content-Security-Policy", kContentSecurityPolicy},
    {"X-Content-Type-Options", "nosniff"},
}};

struct PageAnswer {
  int status = 0;
  std::string_view reason;
  std::string content_type;
  std::string body;
};

// The asset at `path` (a path on the page's origin, without query or fragment), or 404 when
// there is none or no path could be read from the address.
PageAnswer answer_page_request(std::optional<std::string_view> path);

// 500, for a request the shell could not read or answer in full.
PageAnswer server_error_answer();

}  // namespace velmora
