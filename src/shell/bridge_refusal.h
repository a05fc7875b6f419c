// What the page bridge of every window shares about the calls it refuses: which address counts
// as the page's, and the answer a refused call gets. The page's own script may change the
// address's query and fragment (`location.hash`, `history.pushState`) without leaving the
// page, so they do not count. A refused call is answered with an error rather than left
// unanswered, so that its sender cannot take the silence for success.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora::shell {

// `url` without its query and fragment: the part that names the document.
template <typename Char>
constexpr std::basic_string_view<Char> document_address(std::basic_string_view<Char> url) {
  for (std::size_t index = 0; index < url.size(); ++index) {
    if (url[index] == Char('?') || url[index] == Char('#'))
      return url.substr(0, index);
  }
  return url;
}

// The error text of every refused call.
inline constexpr std::string_view kRefusedCall = "The call did not come from the setup page.";

}  // namespace velmora::shell
