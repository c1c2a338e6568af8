/*
 * Checks base64 text against known pairs and the data URL built from a media type and bytes.
 */
#include "util/data_url.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace halvo::util {
namespace {

TEST(DataUrl, Base64WithPadding) {
  // Lengths 0 to 6 cover each padding: one byte over a group of three gives two signs, two give
  // one. The last input needs its length, as it ends in a zero byte.
  for (const auto& [bytes, encoded] :
       std::vector<std::pair<std::string, std::string>>{{"", ""},
                                                        {"f", "Zg=="},
                                                        {"fo", "Zm8="},
                                                        {"foo", "Zm9v"},
                                                        {"foob", "Zm9vYg=="},
                                                        {"fooba", "Zm9vYmE="},
                                                        {"foobar", "Zm9vYmFy"},
                                                        {std::string("\xff\xfe\x00", 3), "//4A"}}) {
    EXPECT_EQ(base64_encode(bytes), encoded) << bytes;
  }
  EXPECT_EQ(data_url("image/png", "foo"), "data:image/png;base64,Zm9v");
}

}  // namespace
}  // namespace halvo::util
