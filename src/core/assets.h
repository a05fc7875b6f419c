// The page's files, compiled into the program gzip-compressed and served by their path
// ("/index.html", "/app.js", ...). Lookups decompress on demand; unknown paths give none.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora {

struct CompressedAsset {
  std::string_view path;
  std::span<const unsigned char> gzip_bytes;
};

struct Asset {
  std::string content_type;
  std::string body;
};

// Every embedded asset (generated at build time).
std::span<const CompressedAsset> compressed_assets();

std::optional<Asset> find_asset(std::string_view path);

// The content security policy sent with every asset: the page loads only its own files and
// reaches the core only through the shell's script bridge. The directives that `default-src`
// does not cover are closed too: the page has no plug-in, base address, form or frame, and no
// document may frame it (a framed copy would have no bridge and could be dressed up by its
// host).
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self'; script-src 'self'; img-src 'self'; "
    "connect-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'; frame-src 'none'";

}  // namespace velmora
