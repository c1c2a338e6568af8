/*
 * Checks the conversion between time points and UTC text of the form "2025-03-09 14:05:00", in
 * both directions. Parsing must refuse text that deviates from this form or names a time that does
 * not exist, and accepted text must come back unchanged when it is written again.
 */
#include "util/utc_time.h"

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::system_clock;

struct TimeCase {
  const char* name;
  const char* text;
  bool valid;
};

class UtcTimeText : public testing::TestWithParam<TimeCase> {};

// Only real times in exactly the history's form are taken; each is written back as it came.
TEST_P(UtcTimeText, TakesExactlyTheHistorysForm) {
  const auto& c = GetParam();
  const auto at = halvo::util::parse_utc_time_text(c.text);
  // Stops here on a mismatch, so the round trip below runs only for text that was rightly
  // accepted.
  ASSERT_EQ(at.has_value(), c.valid);
  if (at) EXPECT_EQ(halvo::util::utc_time_text(*at), c.text);
}

// 2024 is a leap year and 2023 is not, so only the first has a 29 February. BeyondTheClock is well
// formed, but a clock that counts nanoseconds in 64 bits from 1970 ends in the year 2262.
INSTANTIATE_TEST_SUITE_P(Cases, UtcTimeText,
                         testing::Values(TimeCase{"Plain", "2025-03-09 14:05:00", true},
                                         TimeCase{"LeapDay", "2024-02-29 23:59:59", true},
                                         TimeCase{"Epoch", "1970-01-01 00:00:00", true},
                                         TimeCase{"NoLeapDay", "2023-02-29 00:00:00", false},
                                         TimeCase{"Month13", "2024-13-01 00:00:00", false},
                                         TimeCase{"Hour24", "2024-05-01 24:00:00", false},
                                         TimeCase{"IsoForm", "2024-05-01T12:00:00", false},
                                         TimeCase{"WithZone", "2024-05-01 12:00:00Z", false},
                                         TimeCase{"ShortSecond", "2024-05-01 12:00:0", false},
                                         TimeCase{"Signed", "+024-05-01 12:00:00", false},
                                         TimeCase{"BeyondTheClock", "9999-12-31 23:59:59", false},
                                         TimeCase{"Blank", " 2024-5-01 12:00:00", false},
                                         TimeCase{"Empty", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UtcTime, WritesUtcToTheSecond) {
  // 1714564800 is 2024-05-01 12:00:00 UTC; the 999 ms must be dropped, since rounding would give
  // 12:00:01.
  const auto at = Clock::from_time_t(1714564800) + std::chrono::milliseconds(999);
  EXPECT_EQ(halvo::util::utc_time_text(at), "2024-05-01 12:00:00");
}

}  // namespace
