#pragma once

// The page's files as the program carries them: a table from address path ("/index.html") to
// the Brotli-compressed bytes of one file, made at build time from the front end's build output.
// Each request decompresses its file anew; the table stays compressed for the whole run.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace halvo::platform {

struct EmbeddedAsset {
  std::string_view path;                      // begins with "/"
  std::span<const unsigned char> compressed;  // one complete Brotli stream
  std::size_t size;                           // bytes after decompression
};

struct ServedAsset {
  std::string path;  // the table entry that answered
  std::string body;
  std::string mime;
};

// The content security policy on every response of the page's scheme. Scripts come only from
// the page's own files (no inline script, no eval, nothing remote), so text that the page
// renders (a model's answer, a server's names) can never run; objects and frames come from
// nowhere; images also from data addresses and from the user's server, over http or https. The
// page's own inline style element and style attributes are allowed; everything else must come
// from the page's own files.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; object-src 'none'; frame-src 'none'; "
    "img-src 'self' data: http: https:; style-src 'self' 'unsafe-inline'";

// The MIME type by file-name extension; anything unknown is "application/octet-stream".
std::string_view mime_type_for(std::string_view path);

// Answers a request path: the exact entry, else the path with ".html", else with "/index.html",
// else the page "/index.html" itself, so every unknown path of the scheme yields the page.
// Fails only when the table has no page or an entry does not decompress.
Result<ServedAsset> serve_asset(std::span<const EmbeddedAsset> table, std::string_view path);

}  // namespace halvo::platform
