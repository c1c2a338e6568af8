#pragma once

// The pixel size an image states in its header, read without decoding it: PNG, JPEG, WebP
// (lossy, lossless and extended) and GIF. A picture's header costs a few bytes; the picture
// decoded costs four bytes a pixel, so the header is what to judge a picture by before anything
// decodes it.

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

// The size the header states; nullopt for another format or a header cut short. For a GIF,
// the larger of its screen and its first frame's extent, since a viewer grows the screen to a
// first frame that does not fit.
std::optional<ImageSize> stated_image_size(std::string_view bytes);

}  // namespace halvo::util
