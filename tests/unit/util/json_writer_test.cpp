/*
 * Checks the JSON text written for strings, numbers and whole objects. The writers append to a
 * string the caller owns, so a test can put its own brackets around their output.
 */
#include "util/json_writer.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using halvo::util::JsonObject;

TEST(JsonString, EscapesOnlyWhatJsonNeedsAndRepairsBytesThatAreNotUtf8) {
  EXPECT_EQ(halvo::util::json_string("q\" b\\ t\t n\n \x01 \x1f \x7f / \xC3\xA9\x08\x0c\r"),
            "\"q\\\" b\\\\ t\\t n\\n \\u0001 \\u001f \x7f / \xC3\xA9\\b\\f\\r\"");
  // A byte that begins no valid UTF-8 sequence becomes EF BF BD, the replacement character, and
  // the text after it is kept.
  EXPECT_EQ(halvo::util::json_string("Bj\xF6rk \"x\""), "\"Bj\xEF\xBF\xBDrk \\\"x\\\"\"");
  EXPECT_EQ(halvo::util::json_string_array({"a", "\xC3", ""}), "[\"a\",\"\xEF\xBF\xBD\",\"\"]");
  EXPECT_EQ(halvo::util::json_string_array({}), "[]");
}

struct FloatCase {
  float value;
  const char* json;
};

void PrintTo(const FloatCase& c, std::ostream* os) { *os << c.json; }

class FloatWriter : public testing::TestWithParam<FloatCase> {};

TEST_P(FloatWriter, ShortestFormOfThe32BitValue) {
  std::string out;
  // The value must stay a float: widened to double, 0.8f would need many more digits to be exact.
  halvo::util::append_json_number(out, GetParam().value);
  EXPECT_EQ(out, GetParam().json);
}

// Whole numbers keep a ".0", and NaN and infinity become null, as JSON has no form for them. Tests
// are named by index because a test name may not hold the dots and signs of the numbers.
INSTANTIATE_TEST_SUITE_P(
    Cases, FloatWriter,
    testing::Values(FloatCase{0.8f, "0.8"}, FloatCase{0.1f, "0.1"}, FloatCase{0.0f, "0.0"},
                    FloatCase{1.0f, "1.0"}, FloatCase{0.25f, "0.25"},
                    FloatCase{1.0f / 3.0f, "0.33333334"}, FloatCase{245.0f, "245.0"},
                    FloatCase{1e7f, "10000000.0"}, FloatCase{-0.0f, "-0.0"},
                    FloatCase{std::numeric_limits<float>::quiet_NaN(), "null"},
                    FloatCase{std::numeric_limits<float>::infinity(), "null"}),
    [](const testing::TestParamInfo<FloatCase>& info) { return std::to_string(info.index); });

TEST(JsonObject, WritesMembersInOrderWithEachKindOfValue) {
  std::string out = "[";
  // The count lies beyond 32 bits, an empty optional gives null, and raw() puts in text that is
  // JSON already, without quotes.
  JsonObject(out)
      .field("text", "a\"b")
      .field("count", int64_t{-9000000000})
      .field("on", true)
      .field("off", false)
      .field("small", std::optional<int32_t>{3})
      .field("none", std::optional<int32_t>{})
      .field("name", std::optional<std::string>{})
      .field("secs", 245.0)
      .field("volume", 0.8f)
      .field("nan", std::numeric_limits<double>::quiet_NaN())
      .raw("list", "[1,2]")
      .end();
  out += "]";
  EXPECT_EQ(out,
            R"([{"text":"a\"b","count":-9000000000,"on":true,"off":false,"small":3,"none":null,)"
            R"("name":null,"secs":245.0,"volume":0.8,"nan":null,"list":[1,2]}])");
}

}  // namespace
