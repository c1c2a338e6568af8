/*
 * Finds, unpacks and labels one embedded file per request. serve_asset tries a short list of paths
 * against the table in order, and the first entry found goes through decompress and gets its MIME
 * type. No state is kept between calls.
 */
#include "platform/asset_table.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <array>
#include <utility>

namespace halvo::platform {
namespace {

// Compares byte for byte, so letter case and a doubled slash matter. The pointer refers into the
// caller's table.
const EmbeddedAsset* find(std::span<const EmbeddedAsset> table, std::string_view path) {
  for (const auto& asset : table) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

Result<std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  std::size_t out_size = out.size();
  const auto rc = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(),
                                          &out_size, reinterpret_cast<uint8_t*>(out.data()));
  // out_size goes in as the buffer's capacity and comes back as the bytes written, so a stream
  // shorter than the table's size is refused too.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.size) {
    return fail(fmt::format("Asset {} could not be decompressed", asset.path));
  }
  return out;
}

}  // namespace

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
  }};
  const auto slash = path.rfind('/');
  // Cutting at the last slash makes "/.js" the bare name ".js", which is no longer than its
  // extension and so stays unknown.
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const auto& [ext, type] : kTypes) {
    if (name.size() > ext.size() && name.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

Result<ServedAsset> serve_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
  const std::string wanted(path);
  // "/settings" tries "/settings", "/settings.html", "/settings/index.html" and then
  // "/index.html".
  const std::array<std::string, 4> candidates{wanted, wanted + ".html", wanted + "/index.html",
                                              "/index.html"};
  for (const auto& candidate : candidates) {
    const auto* asset = find(table, candidate);
    if (asset == nullptr) continue;
    auto body = decompress(*asset);
    // A damaged entry ends the search instead of falling back to the page.
    if (!body) return fail(body.error());
    // The type follows the entry found, so "/settings" answered by "/settings.html" is
    // "text/html".
    return ServedAsset{candidate, std::move(*body), std::string(mime_type_for(candidate))};
  }
  return fail(fmt::format("Asset {} not found", path));
}

}  // namespace halvo::platform
