/*
 * Checks that JSON nested past 256 levels is refused with an error of its own, apart from the
 * error for text that is no JSON.
 */
#include "util/json_parse.h"

#include <gtest/gtest.h>

namespace halvo::util {
namespace {

// Builds nested objects around a 1: objects(2) gives {"a":{"a":1}}.
std::string objects(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += R"({"a":)";
  text += "1";
  return text + std::string(levels, '}');
}

struct DepthCase {
  const char* name;
  std::string text;
  bool too_deep;
};

class JsonDepth : public ::testing::TestWithParam<DepthCase> {};

// Arrays and objects count together: one array around 256 objects makes 257 levels and is refused.
// The 1000 brackets inside a string open none, so that text parses.
TEST_P(JsonDepth, OnlyOpenedLevelsCount) {
  const auto& c = GetParam();
  auto parsed = parse_json(c.text);
  if (c.too_deep) {
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(parsed.error().too_deep);
    EXPECT_EQ(parsed.error().message, "JSON nested too deeply (more than 256 levels)");
  } else {
    EXPECT_TRUE(parsed) << parsed.error().message;
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, JsonDepth, ::testing::Values(
  DepthCase{"ObjectsAtTheBound", objects(256), false},
  DepthCase{"ObjectsPastTheBound", objects(257), true},
  DepthCase{"MixedPastTheBound", "[" + objects(256) + "]", true},
  // Brackets inside a string are text, also after an escaped quote.
  DepthCase{"BracketsInAString", R"([")" + std::string(1000, '[') + R"("])", false},
  DepthCase{"BracketsAfterAnEscapedQuote", R"(["\")" + std::string(1000, '{') + R"("])", false}),
  [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(JsonDepth, TextThatIsNoJsonKeepsTheParsersMessage) {
  // One open level is far below the bound, so the failure must come from the parser.
  auto parsed = parse_json("{");
  ASSERT_FALSE(parsed);
  EXPECT_FALSE(parsed.error().too_deep);
  EXPECT_NE(parsed.error().message.find("parse error"), std::string::npos)
      << parsed.error().message;
}

}  // namespace
}  // namespace halvo::util
