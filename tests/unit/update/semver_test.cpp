/*
 * Fixes how version texts are ordered and which of them are refused. The ordered pairs are parsed
 * and compared in both directions, the equal spellings are held against plain "0.4.2", and the
 * malformed texts must give an error instead of a version.
 */
#include "update/semver.h"

#include <gtest/gtest.h>

namespace {

using halvo::update::parse_version;

struct OrderCase {
  const char* name;
  const char* lower;
  const char* higher;
};

class VersionOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(VersionOrder, LowerComesFirst) {
  const auto& c = GetParam();
  auto lower = parse_version(c.lower);
  auto higher = parse_version(c.higher);
  ASSERT_TRUE(lower) << lower.error();
  ASSERT_TRUE(higher) << higher.error();
  EXPECT_LT(*lower, *higher);
  EXPECT_GT(*higher, *lower);
}

// Numbers compare by value, so 10 is above 2 although its text sorts lower, while words compare by
// bytes: 'B' (0x42) is below 'a' (0x61). The large pair has 20 and 21 digits, both beyond 64 bits,
// so pre-release numbers cannot be compared as 64-bit integers.
INSTANTIATE_TEST_SUITE_P(
    Precedence, VersionOrder,
    ::testing::Values(
        OrderCase{"patch", "0.4.2", "0.4.3"}, OrderCase{"minor_beats_patch", "0.4.9", "0.5.0"},
        OrderCase{"numbers_not_text", "0.4.2", "0.10.0"}, OrderCase{"major", "0.99.99", "1.0.0"},
        OrderCase{"release_above_its_pre_release", "0.5.0-rc.1", "0.5.0"},
        OrderCase{"pre_release_of_next_above_current", "0.4.2", "0.5.0-alpha"},
        OrderCase{"numeric_identifiers_by_value", "1.0.0-alpha.2", "1.0.0-alpha.10"},
        OrderCase{"number_below_word", "1.0.0-alpha.1", "1.0.0-alpha.beta"},
        OrderCase{"shorter_list_below", "1.0.0-alpha", "1.0.0-alpha.1"},
        OrderCase{"words_by_bytes", "1.0.0-Beta", "1.0.0-alpha"},
        OrderCase{"large_numbers", "1.0.0-99999999999999999999", "1.0.0-100000000000000000000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VersionOrder, EqualIgnoringBuildAndLeadingV) {
  for (const char* same : {"0.4.2", "0.4.2+build.7", "v0.4.2"}) {
    auto v = parse_version(same);
    ASSERT_TRUE(v) << same;
    EXPECT_EQ(*v, *parse_version("0.4.2")) << same;
  }
}

class InvalidVersion : public ::testing::TestWithParam<const char*> {};

TEST_P(InvalidVersion, IsRefused) {
  auto v = parse_version(GetParam());
  ASSERT_FALSE(v);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(v.error().rfind("Invalid version \"", 0), 0u) << v.error();
}

// The last text starts with 2^64, one more than an unsigned 64-bit number holds: the three main
// numbers have that limit, unlike pre-release numbers.
INSTANTIATE_TEST_SUITE_P(Malformed, InvalidVersion,
                         ::testing::Values("", "0.4", "0.4.2.1", "00.4.2", "0.04.2", "0.4.x",
                                           "0.4.-2", "0.4.2-", "0.4.2-rc..1", "0.4.2-01", "0.4.2+",
                                           "0.4.2-rc$", " 0.4.2", "18446744073709551616.0.0"));

}  // namespace
