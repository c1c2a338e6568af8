/*
 * Checks which level a logger gets from the HALVO_LOG environment variable. Each test sets or
 * unsets the variable through a ScopedEnv, calls init() and then asks get() for a target's level.
 * Loggers sit in spdlog's process-wide registry, so the tests drop their own targets there and run
 * init() once more after the scope has closed.
 */
#include "util/log.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "scoped_env.h"

namespace {

struct LevelCase {
  const char* filter;  // nullptr: HALVO_LOG unset
  const char* target;
  spdlog::level::level_enum expected;
};

class LogFilter : public testing::TestWithParam<LevelCase> {};

// The targets are the test's own, so that the loggers the program's code holds are left alone.
TEST_P(LogFilter, TargetGetsTheFilteredLevel) {
  const auto& c = GetParam();
  // A logger still registered under this name could carry the level of an earlier case.
  spdlog::drop(c.target);
  {
    halvo::testing::ScopedEnv filter(
        "HALVO_LOG", c.filter ? std::optional<std::string>(c.filter) : std::nullopt);
    halvo::log::init();
    EXPECT_EQ(halvo::log::get(c.target)->level(), c.expected);
  }
  // Later tests find the process's own filter again.
  spdlog::drop(c.target);
  halvo::log::init();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogFilter,
    testing::Values(
        LevelCase{nullptr, "halvo_test::walks", spdlog::level::err},
        LevelCase{"info", "halvo_test::walks", spdlog::level::info},
        LevelCase{"info,halvo_test::walks=debug", "halvo_test::walks", spdlog::level::debug},
        LevelCase{"info,halvo_test::walks=debug", "halvo_test::other", spdlog::level::info}),
    [](const testing::TestParamInfo<LevelCase>& info) { return std::to_string(info.index); });

TEST(LogFilterAgain, ForgetsTheTargetsOfTheFilterBefore) {
  {
    halvo::testing::ScopedEnv filter("HALVO_LOG", "halvo_test::walks=debug");
    halvo::log::init();
  }
  {
    halvo::testing::ScopedEnv filter("HALVO_LOG", std::nullopt);
    halvo::log::init();
    // With no registered logger left, err can only come from the filter that the second init()
    // set, not from a logger created under the debug entry.
    spdlog::drop("halvo_test::walks");
    EXPECT_EQ(halvo::log::get("halvo_test::walks")->level(), spdlog::level::err);
  }
  spdlog::drop("halvo_test::walks");
  halvo::log::init();
}

}  // namespace
