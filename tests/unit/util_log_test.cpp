#include <gtest/gtest.h>

#include <cstdlib>

#include "util/log.h"

namespace {

struct LevelCase {
  const char* filter;  // nullptr: HALVO_LOG unset
  const char* target;
  spdlog::level::level_enum expected;
};

class LogFilter : public testing::TestWithParam<LevelCase> {};

TEST_P(LogFilter, TargetGetsTheFilteredLevel) {
  const auto& c = GetParam();
  // Only the test's own targets are dropped: the program's loggers stay registered, since code
  // that keeps one would otherwise write to a logger that the registry no longer hands out.
  spdlog::drop(c.target);
  if (c.filter) {
    setenv("HALVO_LOG", c.filter, 1);
  } else {
    unsetenv("HALVO_LOG");
  }
  halvo::log::init();
  EXPECT_EQ(halvo::log::get(c.target)->level(), c.expected);
  unsetenv("HALVO_LOG");
  spdlog::drop(c.target);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogFilter,
    testing::Values(LevelCase{nullptr, "halvo_test::sync", spdlog::level::err},
                    LevelCase{"info", "halvo_test::sync", spdlog::level::info},
                    LevelCase{"info,halvo_test::sync=debug", "halvo_test::sync", spdlog::level::debug},
                    LevelCase{"info,halvo_test::sync=debug", "halvo_test::commands",
                              spdlog::level::info}),
    [](const testing::TestParamInfo<LevelCase>& info) { return std::to_string(info.index); });

}  // namespace
