#include "src/shell/gtk/asset_scheme.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <string>

#include "src/assets.h"
#include "src/shell/gtk/glib_ptr.h"

namespace velmora::gtk {
namespace {

constexpr int kHttpOk = 200;

GUriPtr parse_url(std::string_view url) {
  return GUriPtr(g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr));
}

void finish_not_found(WebKitURISchemeRequest* request, std::string_view path) {
  const std::string message = "No such page file: " + std::string(path);
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void serve_asset(WebKitURISchemeRequest* request, gpointer /*user_data*/) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUriPtr parsed = parse_url(uri != nullptr ? uri : "");
  const std::string path = parsed ? g_uri_get_path(parsed.get()) : "";
  auto asset = is_asset_url(uri != nullptr ? uri : "") ? find_asset(path) : std::nullopt;
  if (!asset) {
    finish_not_found(request, path);
    return;
  }

  // The body moves into the bytes object, which the stream keeps alive as long as WebKit
  // reads from it.
  auto* body = new std::string(std::move(asset->body));
  GBytesPtr bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); },
      body));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));

  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(
      stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), kHttpOk, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  const std::string policy(kContentSecurityPolicy);
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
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
