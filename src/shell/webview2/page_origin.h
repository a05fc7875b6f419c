// The page's private origin: every embedded asset is answered from memory at
// https://velmora.localhost/<path> with the content security policy and "nosniff", and the
// view may go nowhere else. Pure text rules, so they are tested without a runtime.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::webview2 {

// Every request under this origin is answered by the program, so none reaches the network.
inline constexpr std::wstring_view kPageOrigin = L"https://velmora.localhost";
inline constexpr std::wstring_view kPageRequestFilter = L"https://velmora.localhost/*";

// The address of an embedded asset, `path` starting with "/".
std::wstring page_url(std::string_view path);

// True for addresses on the page's origin exactly (no other host, port or user part).
bool is_page_url(std::wstring_view url);

// The asset path an address on the page's origin names, without query or fragment; none for
// any other address.
std::optional<std::string> asset_path_of(std::wstring_view url);

// One answer to a resource request, as the runtime's response wants it.
struct PageResponse {
  int status = 0;
  std::wstring reason;
  std::wstring headers;  // "Name: value" lines separated by CRLF
  std::string body;
};

// The embedded asset `url` names with its type and the security headers, or a fixed 404 with
// the same headers for any other address.
PageResponse respond_to_page_request(std::wstring_view url);

// The fixed 500 with the security headers, for a request that cannot be answered otherwise.
PageResponse server_error_response();

}  // namespace velmora::webview2
