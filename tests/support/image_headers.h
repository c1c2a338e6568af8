#pragma once

// The first bytes of pictures of a chosen pixel size in the formats whose headers the core
// reads, for tests of the bound on a cover's size: a header is all it takes to state 20,000 x
// 20,000 pixels.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

namespace halvo::testing {

inline std::string be_bytes(uint32_t v, int n) {
  std::string out;
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

inline std::string le_bytes(uint32_t v, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

// Signature and IHDR chunk (8-bit RGBA); the checksum is not filled in.
inline std::string png_header(uint32_t width, uint32_t height) {
  return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + be_bytes(width, 4) +
         be_bytes(height, 4) + std::string("\x08\x06\0\0\0\0\0\0\0", 9);
}

// Start of image, a JFIF segment, then a frame header of kind `sof` (0xC0 baseline, 0xC2
// progressive).
inline std::string jpeg_header(uint32_t width, uint32_t height, unsigned char sof = 0xC0) {
  return std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20) + "\xFF" +
         std::string(1, static_cast<char>(sof)) + std::string("\0\x11\x08", 3) +
         be_bytes(height, 2) + be_bytes(width, 2) + std::string("\x03\x01\x22\0", 4);
}

inline std::string riff_webp(const std::string& chunk) {
  return "RIFF" + le_bytes(static_cast<uint32_t>(4 + chunk.size()), 4) + "WEBP" + chunk;
}

// A lossy key frame: frame tag, start code, 14-bit width and height.
inline std::string webp_lossy_header(uint32_t width, uint32_t height) {
  return riff_webp("VP8 " + le_bytes(10, 4) + std::string("\x30\x01\0\x9d\x01\x2a", 6) +
                   le_bytes(width, 2) + le_bytes(height, 2));
}

// Lossless: signature, then 14 bits each of width - 1 and height - 1.
inline std::string webp_lossless_header(uint32_t width, uint32_t height) {
  const uint32_t bits = (width - 1) | (height - 1) << 14;
  return riff_webp("VP8L" + le_bytes(5, 4) + "\x2f" + le_bytes(bits, 4));
}

// Extended: flags, then 24 bits each of canvas width - 1 and height - 1.
inline std::string webp_extended_header(uint32_t width, uint32_t height) {
  return riff_webp("VP8X" + le_bytes(10, 4) + std::string(4, '\0') + le_bytes(width - 1, 3) +
                   le_bytes(height - 1, 3));
}

// A GIF89a screen without a colour table, a graphic control extension, then the first frame's
// descriptor at (left, top) with its size.
inline std::string gif_header(uint32_t screen_width, uint32_t screen_height, uint32_t left,
                              uint32_t top, uint32_t frame_width, uint32_t frame_height) {
  return "GIF89a" + le_bytes(screen_width, 2) + le_bytes(screen_height, 2) +
         std::string("\0\0\0", 3) + std::string("\x21\xF9\x04\0\0\0\0\0", 8) + "\x2C" +
         le_bytes(left, 2) + le_bytes(top, 2) + le_bytes(frame_width, 2) +
         le_bytes(frame_height, 2) + std::string(1, '\0');
}

// A JPEG with `junk` between its first segment and its frame header, which decoders skip.
inline std::string jpeg_with_junk_before_frame(uint32_t width, uint32_t height,
                                               const std::string& junk) {
  const std::string whole = jpeg_header(width, height);
  return whole.substr(0, 20) + junk + whole.substr(20);
}

// A whole 64-byte run-length (8-bit) bitmap: file header, 40-byte bitmap header (a negative
// height is a picture stored top down), two palette entries, and runs that end the picture at
// once. Decoders allocate the stated size before they read a run.
inline std::string bmp_rle_file(int32_t width, int32_t height) {
  const std::string info = le_bytes(40, 4) + le_bytes(static_cast<uint32_t>(width), 4) +
                           le_bytes(static_cast<uint32_t>(height), 4) + le_bytes(1, 2) +
                           le_bytes(8, 2) + le_bytes(1, 4) /* RLE8 */ + le_bytes(2, 4) +
                           std::string(8, '\0') + le_bytes(2, 4) + std::string(4, '\0');
  const std::string palette = std::string("\0\0\0\0\xff\xff\xff\0", 8);
  const std::string runs = std::string("\0\x01", 2);  // end of bitmap
  const std::string body = info + palette + runs;
  return "BM" + le_bytes(static_cast<uint32_t>(14 + body.size()), 4) + std::string(4, '\0') +
         le_bytes(14 + 40 + 8, 4) + body;
}

// The old 12-byte bitmap header with 16-bit sides.
inline std::string bmp_core_header(uint16_t width, uint16_t height) {
  return "BM" + le_bytes(26, 4) + std::string(4, '\0') + le_bytes(26, 4) + le_bytes(12, 4) +
         le_bytes(width, 2) + le_bytes(height, 2) + le_bytes(1, 2) + le_bytes(24, 2);
}

// An icon directory of one entry that states `listed` (0 meaning 256) and holds `picture`.
inline std::string ico_file(uint8_t listed, const std::string& picture) {
  return std::string("\0\0\x01\0\x01\0", 6) + std::string(2, static_cast<char>(listed)) +
         std::string(6, '\0') + le_bytes(static_cast<uint32_t>(picture.size()), 4) +
         le_bytes(22, 4) + picture;
}

inline std::string iso_box(const std::string& type, const std::string& body) {
  return be_bytes(static_cast<uint32_t>(8 + body.size()), 4) + type + body;
}

// An AVIF's file type and item properties: one "ispe" per given size.
inline std::string avif_header(std::initializer_list<std::pair<uint32_t, uint32_t>> sizes) {
  std::string properties;
  for (auto [width, height] : sizes) {
    properties += iso_box("ispe", std::string(4, '\0') + be_bytes(width, 4) + be_bytes(height, 4));
  }
  return iso_box("ftyp", std::string("avif") + std::string(4, '\0') + "mif1avif") +
         iso_box("meta", std::string(4, '\0') + iso_box("hdlr", std::string(24, '\0')) +
                             iso_box("iprp", iso_box("ipco", properties)));
}

}  // namespace halvo::testing
