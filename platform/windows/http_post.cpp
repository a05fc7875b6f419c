#include "platform/http_post.h"

#include <windows.h>
// After windows.h, which it relies on.
#include <winhttp.h>

#include <limits>
#include <memory>

#include "platform/os_error.h"
#include "platform/windows/wide_text.h"

namespace platform {
namespace {

struct InternetClose {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetClose>;

struct ParsedUrl {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path_and_query;
};

std::expected<ParsedUrl, std::string> parse_url(std::string_view url) {
  const std::wstring wide = windows::utf8_to_wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // Lengths of -1 ask for pointers into `wide` instead of copies.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts))
    return std::unexpected(last_os_error_text());
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
    return std::unexpected("Only http and https addresses can be posted to.");
  ParsedUrl parsed;
  parsed.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  parsed.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  parsed.port = parts.nPort;
  parsed.path_and_query.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr)
    parsed.path_and_query.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (parsed.path_and_query.empty())
    parsed.path_and_query = L"/";
  return parsed;
}

// A session that finds the proxy the way the user's system does (its settings, an automatic
// configuration script); systems older than Windows 8.1 refuse that access type and get the
// proxy configured for WinHTTP instead.
InternetHandle open_session() {
  if (HINTERNET session = WinHttpOpen(L"velmora", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                      WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)) {
    return InternetHandle(session);
  }
  return InternetHandle(WinHttpOpen(L"velmora", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
}

}  // namespace

std::expected<int, std::string> http_post(std::string_view url, std::string_view body,
                                          std::string_view content_type,
                                          std::chrono::seconds timeout) {
  auto parsed = parse_url(url);
  if (!parsed)
    return std::unexpected(parsed.error());
  if (body.size() > std::numeric_limits<DWORD>::max())
    return std::unexpected("The body is too large to post.");

  InternetHandle session = open_session();
  if (!session)
    return std::unexpected(last_os_error_text());
  const int milliseconds =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
  WinHttpSetTimeouts(session.get(), milliseconds, milliseconds, milliseconds, milliseconds);

  InternetHandle connection(WinHttpConnect(session.get(), parsed->host.c_str(), parsed->port, 0));
  if (!connection)
    return std::unexpected(last_os_error_text());
  InternetHandle request(WinHttpOpenRequest(
      connection.get(), L"POST", parsed->path_and_query.c_str(), nullptr, WINHTTP_NO_REFERER,
      WINHTTP_DEFAULT_ACCEPT_TYPES, parsed->secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request)
    return std::unexpected(last_os_error_text());
  // A redirect's status is the answer: the body goes only where it was sent. WinHTTP follows
  // redirects unless told not to, so a request that cannot be told is not sent.
  DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
  if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects,
                        sizeof no_redirects)) {
    return std::unexpected(last_os_error_text());
  }

  const std::wstring header = L"content-type: " + windows::utf8_to_wide(content_type);
  const auto size = static_cast<DWORD>(body.size());
  // WinHTTP only reads the body; the cast drops a const its signature lacks.
  void* data = const_cast<char*>(body.data());
  if (!WinHttpSendRequest(request.get(), header.c_str(), static_cast<DWORD>(-1), data, size, size,
                          0) ||
      !WinHttpReceiveResponse(request.get(), nullptr)) {
    return std::unexpected(last_os_error_text());
  }
  DWORD status = 0;
  DWORD status_size = sizeof status;
  WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX);
  return static_cast<int>(status);
}

}  // namespace platform
