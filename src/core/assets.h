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
// reaches the core only through the shell's script bridge.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self'; script-src 'self'; img-src 'self' data:; "
    "connect-src 'none'";

}  // namespace velmora
