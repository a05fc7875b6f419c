// The page's own URI scheme: every embedded asset is served from memory at
// velmora://localhost/<path>, each response carrying the content security policy and
// "nosniff". Unknown paths and other hosts get a fixed plain-text 404 with the same headers;
// nothing is read from disk or the network.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace velmora::gtk {

inline constexpr std::string_view kAssetScheme = "velmora";
inline constexpr std::string_view kAssetOrigin = "velmora://localhost";

// Registers the scheme on `context` and marks it secure, so the page is a secure context.
void register_asset_scheme(WebKitWebContext* context);

// The address of an embedded asset, `path` starting with "/".
std::string asset_url(std::string_view path);

// True for addresses this scheme serves (its origin exactly).
bool is_asset_url(std::string_view url);

}  // namespace velmora::gtk
