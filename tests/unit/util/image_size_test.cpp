/*
 * Checks the picture size read from the first bytes of a file, over several formats, without a
 * picture being decoded. Each case pairs bytes, mostly built by the header helpers, with the size
 * they state or with nothing. One parameterised test runs them all, so a new format or odd file
 * needs just another case.
 */
#include "util/image_size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>

#include "image_headers.h"

namespace halvo::util {
// Stands in the namespace of ImageSize because the test library finds it by the argument's type;
// inside the unnamed namespace below it would not be found.
void PrintTo(const ImageSize& size, std::ostream* os) { *os << size.width << " x " << size.height; }
}  // namespace halvo::util

namespace halvo::testing {
namespace {

using util::ImageSize;

struct SizeCase {
  const char* name;
  std::string bytes;
  // Empty when the bytes state no size that can be read.
  std::optional<ImageSize> stated;
};
// Keeps raw picture bytes out of the test's output.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class StatedImageSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(StatedImageSize, IsReadFromTheHeaderAlone) {
  const auto& c = GetParam();
  // Compares optionals: two empty ones are equal, and an empty one never equals a size.
  EXPECT_EQ(util::stated_image_size(c.bytes), c.stated);
}

// A JPEG whose frame header comes after a comment, fill bytes and a restart-free marker.
std::string jpeg_with_segments_first() {
  // Drops the first 20 bytes, the file's start included, since the text below brings its own
  // start.
  const std::string frame = jpeg_header(640, 480).substr(20);
  // The comment segment's length 5 counts its own two bytes and "abc". The literal is split before
  // "abc" because those letters would be read as more hex digits of \x05, and its length 11 is
  // given because it holds a zero byte.
  return std::string(
             "\xFF\xD8\xFF\xFE\0\x05"
             "abc\xFF\xFF",
             11) +
         frame;
}

// Some expected sizes are derived. The GIF frame at 10, 20 of 30000 x 30000 reaches 30010 x 30020.
// A negative BMP height marks rows stored top down, so -200 gives 200, and INT32_MIN gives
// 2147483648, which fits only an unsigned value. The bitmap in an icon counts its mask in the
// height, so 64 means 32, and substr(14) drops the BMP file header an icon leaves out. A 0 in an
// icon's entry means 256.
INSTANTIATE_TEST_SUITE_P(
    Formats, StatedImageSize,
    ::testing::Values(
        SizeCase{"png", png_header(20000, 20000), ImageSize{20000, 20000}},
        SizeCase{"png_wide", png_header(300, 1), ImageSize{300, 1}},
        SizeCase{"jpeg_baseline", jpeg_header(1200, 800), ImageSize{1200, 800}},
        SizeCase{"jpeg_progressive", jpeg_header(65535, 65535, 0xC2), ImageSize{65535, 65535}},
        SizeCase{"jpeg_segments_first", jpeg_with_segments_first(), ImageSize{640, 480}},
        SizeCase{"webp_lossy", webp_lossy_header(16383, 300), ImageSize{16383, 300}},
        SizeCase{"webp_lossless", webp_lossless_header(16384, 2), ImageSize{16384, 2}},
        SizeCase{"webp_extended", webp_extended_header(16777216, 20000),
                 ImageSize{16777216, 20000}},
        SizeCase{"gif_screen", gif_header(500, 400, 0, 0, 500, 400), ImageSize{500, 400}},
        // A viewer grows a small screen to a first frame that does not fit.
        SizeCase{"gif_frame_beyond_its_screen", gif_header(1, 1, 10, 20, 30000, 30000),
                 ImageSize{30010, 30020}},
        SizeCase{"gif_screen_only", std::string("GIF87a\x10\0\x20\0", 10), ImageSize{16, 32}},
        // Decoders skip whatever stands between segments: stray bytes, fill bytes, a stuffed FF 00.
        SizeCase{"jpeg_junk_before_frame",
                 jpeg_with_junk_before_frame(16000, 16000, std::string(1, '\0')),
                 ImageSize{16000, 16000}},
        SizeCase{"jpeg_fill_stuffing_and_junk",
                 jpeg_with_junk_before_frame(640, 480, std::string("\xFF\xFF\0junk\xFF", 9)),
                 ImageSize{640, 480}},
        SizeCase{"bmp_run_length", bmp_rle_file(20000, 20000), ImageSize{20000, 20000}},
        SizeCase{"bmp_top_down", bmp_rle_file(300, -200), ImageSize{300, 200}},
        SizeCase{"bmp_most_negative_height", bmp_rle_file(1, INT32_MIN), ImageSize{1, 2147483648u}},
        SizeCase{"bmp_old_header", bmp_core_header(640, 480), ImageSize{640, 480}},
        // An icon's picture states its own size, whatever its directory entry lists.
        SizeCase{"ico_png_inside", ico_file(0, png_header(20000, 20000)), ImageSize{20000, 20000}},
        SizeCase{"ico_bitmap_inside", ico_file(32, bmp_rle_file(32, 64).substr(14)),
                 ImageSize{32, 32}},
        SizeCase{"ico_entry_beyond_the_file", ico_file(0, ""), ImageSize{256, 256}},
        SizeCase{"avif", avif_header({{1200, 1200}}), ImageSize{1200, 1200}},
        SizeCase{"avif_grid_and_tiles", avif_header({{512, 512}, {20000, 12000}}),
                 ImageSize{20000, 12000}},
        SizeCase{"avif_without_sizes", avif_header({}), std::nullopt},
        SizeCase{"video_file", iso_box("ftyp", std::string("isom") + std::string(4, '\0') + "mp41"),
                 std::nullopt},
        SizeCase{"svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="20000"/>)", std::nullopt},
        SizeCase{"png_cut_short", png_header(20000, 20000).substr(0, 20), std::nullopt},
        SizeCase{"jpeg_data_before_any_frame",
                 std::string("\xFF\xD8\xFF\xDA\0\x02", 6) + jpeg_header(20000, 20000).substr(20),
                 std::nullopt},
        SizeCase{"jpeg_cut_short", jpeg_header(20000, 20000).substr(0, 26), std::nullopt},
        SizeCase{"webp_unknown_chunk", riff_webp("ALPH" + std::string(20, '\0')), std::nullopt},
        SizeCase{"other_format", std::string("BM") + std::string(60, '\xff'), std::nullopt},
        SizeCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvo::testing
