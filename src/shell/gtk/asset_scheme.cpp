#include "src/shell/gtk/asset_scheme.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <optional>
#include <string>

#include "src/core/page_answers.h"
#include "src/shell/gtk/glib_ptr.h"

namespace velmora::gtk {
namespace {

GUriPtr parse_url(std::string_view url) {
  return GUriPtr(g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr));
}

// The path an address of this scheme names; none for any other address.
std::optional<std::string> asset_path_of(const char* uri) {
  if (uri == nullptr || !is_asset_url(uri))
    return std::nullopt;
  GUriPtr parsed = parse_url(uri);
  return parsed ? std::optional<std::string>(g_uri_get_path(parsed.get())) : std::nullopt;
}

// Every request gets a real response, an unknown path included: WebKit would show an error of
// its own as a page of its own, outside the page's policy.
void serve_asset(WebKitURISchemeRequest* request, gpointer /*user_data*/) {
  std::optional<std::string> path = asset_path_of(webkit_uri_scheme_request_get_uri(request));
  PageAnswer answer = answer_page_request(path);

  // The body moves into the bytes object, which the stream keeps alive as long as WebKit
  // reads from it.
  auto* body = new std::string(std::move(answer.body));
  GBytesPtr bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); },
      body));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));

  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(
      stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  const std::string reason(answer.reason);
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status),
                                        reason.c_str());
  // WebKit takes this as the MIME type itself, which "nosniff" compares with the types it
  // knows: the parameters (the charset) go into the header only.
  const std::string mime_type = answer.content_type.substr(0, answer.content_type.find(';'));
  webkit_uri_scheme_response_set_content_type(response.get(), mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  for (const PageHeader& header : kPageSecurityHeaders) {
    soup_message_headers_append(headers, std::string(header.name).c_str(),
                                std::string(header.value).c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context) {
  const std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_asset, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), scheme.c_str());
}

std::string asset_url(std::string_view path) {
  return std::string(kAssetOrigin) + std::string(path);
}

bool is_asset_url(std::string_view url) {
  GUriPtr parsed = parse_url(url);
  if (!parsed)
    return false;
  const char* host = g_uri_get_host(parsed.get());
  return g_uri_get_scheme(parsed.get()) == kAssetScheme && host != nullptr &&
         std::string_view(host) == "localhost" && g_uri_get_port(parsed.get()) == -1 &&
         g_uri_get_userinfo(parsed.get()) == nullptr;
}

}  // namespace velmora::gtk
