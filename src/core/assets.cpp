/*
 * Looks up an embedded asset by exact path, inflates its gzip bytes with zlib, and pairs the body
 * with a content type chosen by file extension.
 */
#include "src/core/assets.h"

#include <zlib.h>

namespace velmora {
namespace {

std::string_view content_type_for(std::string_view path) {
  if (path.ends_with(".html"))
    return "text/html; charset=utf-8";
  if (path.ends_with(".js"))
    return "text/javascript; charset=utf-8";
  if (path.ends_with(".css"))
    return "text/css; charset=utf-8";
  if (path.ends_with(".svg"))
    return "image/svg+xml";
  return "application/octet-stream";
}

std::optional<std::string> gunzip(std::span<const unsigned char> compressed) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer rather than a raw
  // zlib stream.
  constexpr int kGzipWindow = 16 + MAX_WBITS;
  if (inflateInit2(&stream, kGzipWindow) != Z_OK)
    return std::nullopt;
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  int status = Z_OK;
  while (status == Z_OK) {
    char chunk[16384];
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    // Keeps only the bytes inflate wrote; looping stops at the first status other than Z_OK.
    out.append(chunk, sizeof chunk - stream.avail_out);
  }
  inflateEnd(&stream);
  // Truncated or corrupt data never reaches Z_STREAM_END, so find_asset reports no asset.
  if (status != Z_STREAM_END)
    return std::nullopt;
  return out;
}

}  // namespace

std::optional<Asset> find_asset(std::string_view path) {
  for (const CompressedAsset& asset : compressed_assets()) {
    if (asset.path != path)
      continue;
    auto body = gunzip(asset.gzip_bytes);
    if (!body)
      return std::nullopt;
    return Asset{std::string(content_type_for(path)), std::move(*body)};
  }
  return std::nullopt;
}

}  // namespace velmora
