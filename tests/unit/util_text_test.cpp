/*
 * Checks that cut_at_char_boundary shortens UTF-8 text to at most a given number of bytes without
 * leaving part of a character at its end.
 */
#include <gtest/gtest.h>

#include "util/text.h"

namespace {

struct CutCase {
  std::string text;
  std::size_t max;
  std::string expected;
};

class CutAtCharBoundary : public testing::TestWithParam<CutCase> {};

TEST_P(CutAtCharBoundary, NeverSplitsACharacter) {
  const auto& c = GetParam();
  EXPECT_EQ(halvo::util::cut_at_char_boundary(c.text, c.max), c.expected);
}

// A limit of 3 bytes falls inside the é of "ab\xC3\xA9", which fills bytes 2 and 3, so the result
// is shorter than the limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, CutAtCharBoundary,
    testing::Values(CutCase{"abc", 5, "abc"}, CutCase{"abcdef", 3, "abc"},
                    CutCase{"ab\xC3\xA9", 3, "ab"},           // two-byte é cut in its middle
                    CutCase{"a\xE2\x82\xAC" "b", 3, "a"},      // three-byte € cut after 2 bytes
                    CutCase{"a\xE2\x82\xAC" "b", 4, "a\xE2\x82\xAC"},
                    CutCase{"", 0, ""}, CutCase{"\xC3\xA9", 0, ""}),
    [](const testing::TestParamInfo<CutCase>& info) { return std::to_string(info.index); });

}  // namespace
