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
  spdlog::drop_all();
  if (c.filter) {
    setenv("HALVO_LOG", c.filter, 1);
  } else {
    unsetenv("HALVO_LOG");
  }
  halvo::log::init();
  EXPECT_EQ(halvo::log::get(c.target)->level(), c.expected);
  unsetenv("HALVO_LOG");
  spdlog::drop_all();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogFilter,
    testing::Values(LevelCase{nullptr, "halvo_lib::sync", spdlog::level::err},
                    LevelCase{"info", "halvo_lib::sync", spdlog::level::info},
                    LevelCase{"info,halvo_lib::sync=debug", "halvo_lib::sync", spdlog::level::debug},
                    LevelCase{"info,halvo_lib::sync=debug", "halvo_lib::commands",
                              spdlog::level::info}),
    [](const testing::TestParamInfo<LevelCase>& info) { return std::to_string(info.index); });

}  // namespace
