#include "util/image_size.h"

#include <algorithm>

namespace halvo::util {
namespace {

// Readers of fixed-width numbers at an offset; the caller has checked the length.
uint32_t byte_at(std::string_view b, std::size_t at) { return static_cast<unsigned char>(b[at]); }
uint32_t le16(std::string_view b, std::size_t at) {
  return byte_at(b, at) | byte_at(b, at + 1) << 8;
}
uint32_t le24(std::string_view b, std::size_t at) { return le16(b, at) | byte_at(b, at + 2) << 16; }
uint32_t be16(std::string_view b, std::size_t at) {
  return byte_at(b, at) << 8 | byte_at(b, at + 1);
}
uint32_t be32(std::string_view b, std::size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Signature, the first chunk's length and "IHDR", then width and height.
std::optional<ImageSize> png_size(std::string_view b) {
  if (b.size() < 24 || !b.starts_with(kPngSignature) || b.substr(12, 4) != "IHDR")
    return std::nullopt;
  return ImageSize{be32(b, 16), be32(b, 20)};
}

// The logical screen, then the first image descriptor after the colour table and the
// extension blocks before it.
std::optional<ImageSize> gif_size(std::string_view b) {
  if (b.size() < 10 || (!b.starts_with("GIF87a") && !b.starts_with("GIF89a"))) return std::nullopt;
  ImageSize size{le16(b, 6), le16(b, 8)};
  if (b.size() < 13) return size;
  std::size_t at = 13;
  if (byte_at(b, 10) & 0x80) at += 3u << ((byte_at(b, 10) & 0x07) + 1);
  while (at < b.size()) {
    const uint32_t block = byte_at(b, at);
    if (block == 0x2C) {  // image descriptor: left, top, width, height
      if (at + 9 > b.size()) break;
      size.width = std::max(size.width, le16(b, at + 1) + le16(b, at + 5));
      size.height = std::max(size.height, le16(b, at + 3) + le16(b, at + 7));
      break;
    }
    if (block != 0x21 || at + 2 > b.size()) break;  // only extensions come before it
    at += 2;                                        // introducer and label
    while (at < b.size() && byte_at(b, at) != 0) at += 1 + byte_at(b, at);
    ++at;  // the empty sub-block that ends the extension
  }
  return size;
}

// "RIFF", the file length, "WEBP", then one of three first chunks.
std::optional<ImageSize> webp_size(std::string_view b) {
  if (b.size() < 16 || !b.starts_with("RIFF") || b.substr(8, 4) != "WEBP") return std::nullopt;
  const std::string_view chunk = b.substr(12, 4);
  if (chunk == "VP8 " && b.size() >= 30 && b.substr(23, 3) == "\x9d\x01\x2a") {
    // Lossy: after the frame tag and start code, 14-bit width and height.
    return ImageSize{le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
  }
  if (chunk == "VP8L" && b.size() >= 25 && byte_at(b, 20) == 0x2F) {
    // Lossless: 14 bits of width - 1, then 14 bits of height - 1.
    const uint32_t bits = le16(b, 21) | le16(b, 23) << 16;
    return ImageSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  if (chunk == "VP8X" && b.size() >= 30) {
    // Extended: the canvas, 24 bits each of width - 1 and height - 1.
    return ImageSize{le24(b, 24) + 1, le24(b, 27) + 1};
  }
  return std::nullopt;
}

bool is_start_of_frame(uint32_t marker) {
  // C0 to CF, but C4 (Huffman tables), C8 (reserved) and CC (arithmetic coding conditioning).
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Marker segments up to the first frame header, which holds the height and then the width.
std::optional<ImageSize> jpeg_size(std::string_view b) {
  if (b.size() < 4 || byte_at(b, 0) != 0xFF || byte_at(b, 1) != 0xD8) return std::nullopt;
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (byte_at(b, at) != 0xFF) return std::nullopt;
    const uint32_t marker = byte_at(b, at + 1);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length follows
      at += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // image data before any frame
    const uint32_t length = be16(b, at + 2);
    if (is_start_of_frame(marker)) {
      if (at + 9 > b.size()) return std::nullopt;
      return ImageSize{be16(b, at + 7), be16(b, at + 5)};
    }
    if (length < 2) return std::nullopt;
    at += 2 + length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ImageSize> stated_image_size(std::string_view bytes) {
  for (auto reader : {png_size, jpeg_size, webp_size, gif_size}) {
    if (auto size = reader(bytes)) return size;
  }
  return std::nullopt;
}

}  // namespace halvo::util
