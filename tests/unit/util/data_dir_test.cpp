#include "util/data_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "scoped_env.h"

namespace halvo::util {
namespace {

using halvo::testing::ScopedEnv;

struct DirCase {
  const char* name;
  const char* xdg;   // nullptr: unset
  const char* home;  // nullptr: unset
  const char* expected;
};

void PrintTo(const DirCase& c, std::ostream* os) { *os << c.name; }

class DataDir : public ::testing::TestWithParam<DirCase> {};

TEST_P(DataDir, FollowsTheBaseDirectoryRules) {
  const auto& c = GetParam();
  auto value = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
  ScopedEnv xdg("XDG_DATA_HOME", value(c.xdg));
  ScopedEnv home("HOME", value(c.home));
  EXPECT_EQ(resolve_data_dir(), std::filesystem::path(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataDir,
    ::testing::Values(DirCase{"Xdg", "/x/data", "/home/u", "/x/data/halvo"},
                      DirCase{"XdgRelativeIgnored", "rel/data", "/home/u",
                              "/home/u/.local/share/halvo"},
                      DirCase{"XdgEmpty", "", "/home/u", "/home/u/.local/share/halvo"},
                      DirCase{"HomeOnly", nullptr, "/home/u", "/home/u/.local/share/halvo"},
                      DirCase{"Neither", nullptr, nullptr, "./halvo"}),
    [](const ::testing::TestParamInfo<DirCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvo::util
