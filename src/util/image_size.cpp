#include "util/image_size.h"

#include <algorithm>
#include <span>

namespace halvo::util {
namespace {

// Readers of fixed-width numbers at an offset; the caller has checked the length.
uint32_t byte_at(std::string_view b, std::size_t at) { return static_cast<unsigned char>(b[at]); }
uint32_t le16(std::string_view b, std::size_t at) {
  return byte_at(b, at) | byte_at(b, at + 1) << 8;
}
uint32_t le24(std::string_view b, std::size_t at) { return le16(b, at) | byte_at(b, at + 2) << 16; }
uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }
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
// Between segments a decoder skips whatever is not a marker (stray bytes, runs of fill bytes, a
// stuffed FF 00) with a warning at most and goes on, so the walk does the same.
std::optional<ImageSize> jpeg_size(std::string_view b) {
  if (b.size() < 4 || byte_at(b, 0) != 0xFF || byte_at(b, 1) != 0xD8) return std::nullopt;
  std::size_t at = 2;
  for (;;) {
    while (at < b.size() && byte_at(b, at) != 0xFF) ++at;
    while (at < b.size() && byte_at(b, at) == 0xFF) ++at;
    if (at >= b.size()) return std::nullopt;
    const uint32_t marker = byte_at(b, at++);
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    // A second start of image, the end, or image data before any frame: nothing to decode.
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return std::nullopt;
    if (at + 2 > b.size()) return std::nullopt;
    const uint32_t length = be16(b, at);
    if (is_start_of_frame(marker)) {
      if (at + 7 > b.size()) return std::nullopt;
      return ImageSize{be16(b, at + 5), be16(b, at + 3)};
    }
    if (length < 2) return std::nullopt;
    at += length;
  }
}

uint32_t magnitude(uint32_t twos_complement) {
  const auto value = static_cast<int64_t>(static_cast<int32_t>(twos_complement));
  return static_cast<uint32_t>(value < 0 ? -value : value);
}

// A bitmap header at `at`: the old 12-byte form with 16-bit sides, or one of the later forms
// with signed 32-bit sides (a negative height is a picture stored top down, a negative width
// one that decoders refuse; either way the extent is the magnitude). Run-length pictures state
// their size the same way, however few bytes their pixels take. In an icon the height counts
// the picture and its mask, one above the other.
std::optional<ImageSize> bitmap_header_size(std::string_view b, std::size_t at, bool in_icon) {
  if (at + 4 > b.size()) return std::nullopt;
  const uint32_t header = le32(b, at);
  ImageSize size;
  if (header == 12) {
    if (at + 8 > b.size()) return std::nullopt;
    size = ImageSize{le16(b, at + 4), le16(b, at + 6)};
  } else if (header == 16 || header == 40 || header == 52 || header == 56 || header == 64 ||
             header == 108 || header == 124) {
    if (at + 12 > b.size()) return std::nullopt;
    size = ImageSize{magnitude(le32(b, at + 4)), magnitude(le32(b, at + 8))};
  } else {
    return std::nullopt;
  }
  if (in_icon) size.height /= 2;
  return size;
}

// "BM", the file's length, two reserved words and the pixels' offset, then the bitmap header.
std::optional<ImageSize> bmp_size(std::string_view b) {
  if (b.size() < 14 || !b.starts_with("BM")) return std::nullopt;
  return bitmap_header_size(b, 14, false);
}

ImageSize larger(ImageSize a, ImageSize b) {
  return ImageSize{std::max(a.width, b.width), std::max(a.height, b.height)};
}

// An icon or cursor directory: each entry states a size up to 256 (0 meaning 256) and points at
// a PNG or a bitmap header of its own, whose size is what a decoder goes by.
std::optional<ImageSize> ico_size(std::string_view b) {
  if (b.size() < 6 || le16(b, 0) != 0 || (le16(b, 2) != 1 && le16(b, 2) != 2)) return std::nullopt;
  const std::size_t count = le16(b, 4);
  if (count == 0 || 6 + 16 * count > b.size()) return std::nullopt;
  ImageSize largest;
  for (std::size_t entry = 6; entry < 6 + 16 * count; entry += 16) {
    ImageSize stated{byte_at(b, entry) == 0 ? 256 : byte_at(b, entry),
                     byte_at(b, entry + 1) == 0 ? 256 : byte_at(b, entry + 1)};
    const std::size_t offset = le32(b, entry + 12);
    if (offset < b.size()) {
      const std::string_view picture = b.substr(offset);
      auto own = picture.starts_with(kPngSignature) ? png_size(picture)
                                                    : bitmap_header_size(picture, 0, true);
      if (own) stated = larger(stated, *own);
    }
    largest = larger(largest, stated);
  }
  return largest;
}

// Boxes of an ISO media file between `at` and `end`: a 32-bit size (1: a 64-bit size follows the
// type; 0: up to `end`) and a four-letter type. `visit(type, body, body_end)` sees each in turn.
template <class Visit>
void walk_boxes(std::string_view b, std::size_t at, std::size_t end, Visit&& visit) {
  while (at + 8 <= end) {
    uint64_t size = be32(b, at);
    std::size_t body = at + 8;
    if (size == 1) {
      if (at + 16 > end) return;
      size = uint64_t{be32(b, at + 8)} << 32 | be32(b, at + 12);
      body = at + 16;
    } else if (size == 0) {
      size = end - at;
    }
    if (size < body - at || size > end - at) return;
    const std::size_t box_end = at + static_cast<std::size_t>(size);
    visit(b.substr(at + 4, 4), body, box_end);
    at = box_end;
  }
}

// Each box reached from the boxes between `at` and `end` along `path`, one type a level; "meta"
// is a full box, whose children follow its version and flags.
template <class Visit>
void boxes_at_path(std::string_view b, std::size_t at, std::size_t end,
                   std::span<const std::string_view> path, Visit&& visit) {
  walk_boxes(b, at, end, [&](std::string_view type, std::size_t body, std::size_t box_end) {
    if (type != path.front()) return;
    if (path.size() == 1) {
      visit(body, box_end);
      return;
    }
    const std::size_t children = type == "meta" ? body + 4 : body;
    if (children <= box_end) boxes_at_path(b, children, box_end, path.subspan(1), visit);
  });
}

bool is_image_brand(std::string_view brand) {
  for (std::string_view known : {"avif", "avis", "heic", "heix", "heim", "heis", "mif1", "msf1"}) {
    if (brand == known) return true;
  }
  return false;
}

// AVIF and HEIF: a file type box naming an image brand, then the "ispe" property of every item
// (meta > iprp > ipco > ispe: a version and flags, then width and height). A grid's own item
// states the whole picture; tiles, thumbnails and alpha planes state their parts.
std::optional<ImageSize> heif_size(std::string_view b) {
  if (b.size() < 16 || b.substr(4, 4) != "ftyp") return std::nullopt;
  const std::size_t ftyp_end = std::min<std::size_t>(be32(b, 0), b.size());
  bool image = false;
  for (std::size_t brand = 8; brand + 4 <= ftyp_end; brand += 4) {
    if (brand != 12) image = image || is_image_brand(b.substr(brand, 4));  // 12: minor version
  }
  if (!image) return std::nullopt;
  std::optional<ImageSize> largest;
  constexpr std::string_view kPath[] = {"meta", "iprp", "ipco", "ispe"};
  boxes_at_path(b, 0, b.size(), kPath, [&](std::size_t body, std::size_t end) {
    if (body + 12 > end) return;
    largest =
        larger(largest.value_or(ImageSize{}), ImageSize{be32(b, body + 4), be32(b, body + 8)});
  });
  return largest;
}

}  // namespace

std::optional<ImageSize> stated_image_size(std::string_view bytes) {
  for (auto reader : {png_size, jpeg_size, webp_size, gif_size, bmp_size, ico_size, heif_size}) {
    if (auto size = reader(bytes)) return size;
  }
  return std::nullopt;
}

}  // namespace halvo::util
