#pragma once

// The pixel size an image states in its header, read without decoding it: PNG, JPEG, WebP
// (lossy, lossless and extended), GIF, BMP, ICO/CUR and AVIF/HEIF. A picture's header costs a few
// bytes; the picture decoded costs four bytes a pixel, so the header is what to judge a picture
// by before anything decodes it. Headers are read the way the decoders read them, so that a
// picture a decoder would still decode is never one whose size went unread here.

#include <cstdint>
#include <optional>
#include <string_view>

namespace halvo::util {

struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;

  uint64_t pixels() const { return uint64_t{width} * height; }
  bool operator==(const ImageSize&) const = default;
};

// The size the header states; nullopt for another format (SVG among them: it has no pixel size
// of its own) or a header cut short. Where a file holds several pictures a viewer may decode
// (a GIF's screen and first frame, an icon's entries, an AVIF's items), the largest extent.
std::optional<ImageSize> stated_image_size(std::string_view bytes);

}  // namespace halvo::util
