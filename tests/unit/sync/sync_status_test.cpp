/*
 * Checks three small functions of the sync that need neither server nor cache: the JSON text of a
 * status, a walk's progress fraction and the reading of a recorded time. The first and last are
 * tested from tables, where a row's name becomes part of the test's name and is what a failure
 * prints. Results are compared exactly, floats included.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "sync/background.h"
#include "sync/status.h"

namespace halvo::sync {
namespace {

struct StatusCase {
  const char* name;
  SyncStatus status;
  const char* json;
};
// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class SyncStatusJson : public ::testing::TestWithParam<StatusCase> {};

TEST_P(SyncStatusJson, WritesKeysInOrderWithShortestProgress) {
  EXPECT_EQ(to_json(GetParam().status), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyncStatusJson,
    ::testing::Values(
        StatusCase{"start",
                   {true, 0.0f, "Starting full sync…"},
                   R"({"syncing":true,"progress":0.0,"message":"Starting full sync…"})"},
        StatusCase{
            "closing", {false, 1.0f, ""}, R"({"syncing":false,"progress":1.0,"message":""})"},
        StatusCase{"quarter",
                   {true, 0.25f, "Syncing: A"},
                   R"({"syncing":true,"progress":0.25,"message":"Syncing: A"})"},
        StatusCase{"tenth_is_not_widened",
                   {true, 0.1f, "x"},
                   R"({"syncing":true,"progress":0.1,"message":"x"})"},
        StatusCase{"two_thirds",
                   {true, 2.0f / 3.0f, "x"},
                   R"({"syncing":true,"progress":0.6666667,"message":"x"})"},
        StatusCase{"nan_is_null",
                   {true, std::nanf(""), "x"},
                   R"({"syncing":true,"progress":null,"message":"x"})"},
        StatusCase{"infinity_is_null",
                   {true, std::numeric_limits<float>::infinity(), "x"},
                   R"({"syncing":true,"progress":null,"message":"x"})"},
        StatusCase{"name_is_escaped",
                   {true, 0.5f, "Syncing: \"AC\\DC\"\n"},
                   R"({"syncing":true,"progress":0.5,"message":"Syncing: \"AC\\DC\"\n"})"}),
    [](const auto& info) { return std::string(info.param.name); });

// A count of 0 is raised to 1, so 0 of 0 gives 0 / 1 = 0 and not the NaN of 0 / 0.
TEST(WalkProgress, DividesInThirtyTwoBitsWithCountRaisedToOne) {
  EXPECT_EQ(walk_progress(0, 0), 0.0f);
  EXPECT_EQ(walk_progress(0, 4), 0.0f);
  EXPECT_EQ(walk_progress(3, 4), 0.75f);
  EXPECT_EQ(walk_progress(2, 3), 2.0f / 3.0f);
}

struct RecordedCase {
  const char* name;
  const char* text;
  // Empty when the text must be refused.
  std::optional<int64_t> value;
};
void PrintTo(const RecordedCase& c, std::ostream* os) { *os << c.name; }

class RecordedTime : public ::testing::TestWithParam<RecordedCase> {};

TEST_P(RecordedTime, ReadsOnlyASignedDecimalInRange) {
  EXPECT_EQ(parse_recorded_time(GetParam().text), GetParam().value);
}

// At most one sign, then digits up to the end of the text: 17.5 is refused, not cut to 17. The
// range is not symmetric: 9223372036854775808 is one too many, yet with a minus it is INT64_MIN
// and is read.
INSTANTIATE_TEST_SUITE_P(Cases, RecordedTime,
                         ::testing::Values(RecordedCase{"plain", "1700000000", 1700000000},
                                           RecordedCase{"plus", "+1700000000", 1700000000},
                                           RecordedCase{"minus", "-5", -5},
                                           RecordedCase{"max", "9223372036854775807", INT64_MAX},
                                           RecordedCase{"min", "-9223372036854775808", INT64_MIN},
                                           RecordedCase{"above_max", "9223372036854775808",
                                                        std::nullopt},
                                           RecordedCase{"empty", "", std::nullopt},
                                           RecordedCase{"blank", " ", std::nullopt},
                                           RecordedCase{"padded", " 17", std::nullopt},
                                           RecordedCase{"lone_plus", "+", std::nullopt},
                                           RecordedCase{"lone_minus", "-", std::nullopt},
                                           RecordedCase{"two_signs", "+-5", std::nullopt},
                                           RecordedCase{"letters", "abc", std::nullopt},
                                           RecordedCase{"fraction", "17.5", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvo::sync
