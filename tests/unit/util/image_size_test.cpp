#include "util/image_size.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "image_headers.h"

namespace halvo::util {
void PrintTo(const ImageSize& size, std::ostream* os) { *os << size.width << " x " << size.height; }
}  // namespace halvo::util

namespace halvo::testing {
namespace {

using util::ImageSize;

struct SizeCase {
  const char* name;
  std::string bytes;
  std::optional<ImageSize> stated;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class StatedImageSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(StatedImageSize, IsReadFromTheHeaderAlone) {
  const auto& c = GetParam();
  EXPECT_EQ(util::stated_image_size(c.bytes), c.stated);
}

// A JPEG whose frame header comes after a comment, fill bytes and a restart-free marker.
std::string jpeg_with_segments_first() {
  const std::string frame = jpeg_header(640, 480).substr(20);
  return std::string(
             "\xFF\xD8\xFF\xFE\0\x05"
             "abc\xFF\xFF",
             11) +
         frame;
}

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
