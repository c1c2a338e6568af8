/*
 * Checks how a signed 64-bit argument is taken out of a command's JSON arguments: the exact value
 * comes back, or an error text that names the key, the command and the cause.
 */
#include "util/args.h"

#include <gtest/gtest.h>

namespace {

using halvo::util::args::Json;
using halvo::util::args::take_arg;
namespace kind = halvo::util::args::kind;

// The 64-bit integers of the window's commands (event handler ids, update handles); the other
// kinds are checked through the core's command table.
struct I64Case {
  // Becomes the test's name, so it holds letters and digits only and differs between cases.
  const char* name;
  const char* args;
  // Empty when the argument must be refused; error then holds the full text, and is null
  // otherwise.
  std::optional<int64_t> value;
  const char* error;
};

class I64Argument : public testing::TestWithParam<I64Case> {};

TEST_P(I64Argument, IsTakenWholeOrRefused) {
  const auto& c = GetParam();
  auto v = take_arg<kind::I64>(Json::parse(c.args), "rid", "cmd");
  if (c.value) {
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(*v, *c.value);
  } else {
    // The value is streamed only when the assertion fails, which is when there is one to read.
    ASSERT_FALSE(v) << *v;
    EXPECT_EQ(v.error(), c.error);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, I64Argument, testing::Values(
  I64Case{"Small", R"({"rid":7})", 7, nullptr},
  I64Case{"Max", R"({"rid":9223372036854775807})", INT64_MAX, nullptr},
  I64Case{"Min", R"({"rid":-9223372036854775808})", INT64_MIN, nullptr},
  I64Case{"AboveRange", R"({"rid":9223372036854775808})", std::nullopt,
          "invalid args `rid` for command `cmd`: invalid value: integer `9223372036854775808`, expected i64"},
  I64Case{"Fraction", R"({"rid":1.5})", std::nullopt,
          "invalid args `rid` for command `cmd`: invalid type: floating point `1.5`, expected i64"},
  I64Case{"Text", R"({"rid":"1"})", std::nullopt,
          "invalid args `rid` for command `cmd`: invalid type: string \"1\", expected i64"},
  I64Case{"Absent", R"({})", std::nullopt,
          "invalid args `rid` for command `cmd`: command cmd missing required key rid"}),
  [](const testing::TestParamInfo<I64Case>& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
