#pragma once

// The first bytes of pictures of a chosen pixel size in the formats whose headers the core
// reads, for tests of the bound on a cover's size: a header is all it takes to state 20,000 x
// 20,000 pixels.

#include <cstdint>
#include <string>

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

}  // namespace halvo::testing
