#include "src/shell/webview2/page_origin.h"

#include "platform/windows/wide_text.h"
#include "src/core/page_answers.h"

namespace velmora::webview2 {
namespace {

using platform::windows::utf8_to_wide;

PageResponse to_response(PageAnswer answer) {
  std::wstring headers = L"Content-Type: " + utf8_to_wide(answer.content_type);
  for (const PageHeader& header : kPageSecurityHeaders)
    headers += L"\r\n" + utf8_to_wide(header.name) + L": " + utf8_to_wide(header.value);
  return {answer.status, utf8_to_wide(answer.reason), std::move(headers), std::move(answer.body)};
}

}  // namespace

std::wstring page_url(std::string_view path) {
  return std::wstring(kPageOrigin) + platform::windows::utf8_to_wide(path);
}

bool is_page_url(std::wstring_view url) {
  // The origin followed by a path: anything else after the host (a port, a longer host name)
  // or before it (user information) makes the prefix differ.
  return url.starts_with(kPageOrigin) && url.substr(kPageOrigin.size()).starts_with(L'/');
}

std::optional<std::string> asset_path_of(std::wstring_view url) {
  if (!is_page_url(url))
    return std::nullopt;
  std::wstring_view path = url.substr(kPageOrigin.size());
  path = path.substr(0, path.find_first_of(L"?#"));
  return platform::windows::wide_to_utf8(path);
}

PageResponse respond_to_page_request(std::wstring_view url) {
  std::optional<std::string> path = asset_path_of(url);
  return to_response(
      answer_page_request(path ? std::optional<std::string_view>(*path) : std::nullopt));
}

PageResponse server_error_response() {
  return to_response(server_error_answer());
}

}  // namespace velmora::webview2
