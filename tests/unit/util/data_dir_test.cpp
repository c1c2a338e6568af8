#include "util/data_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include "scoped_env.h"
#include "temp_dir.h"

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

namespace halvo::util {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  return static_cast<unsigned>(fs::symlink_status(p).permissions());
}

void write_file(const fs::path& p) { std::ofstream(p) << "x"; }

TEST(PrivateDir, NewFolderIsOwnerOnly) {
  halvo::testing::TempDir tmp;
  const auto folder = tmp.path() / "a" / "halvo";
  ASSERT_TRUE(make_private_dir(folder));
  EXPECT_EQ(mode_of(folder), 0700u);
}

// A folder an earlier version left readable by everyone: it and everything in it lose the group
// and other rights; owner rights stay; a link is not followed out of the folder.
TEST(PrivateDir, ClosesAFolderLeftOpenWithEverythingInIt) {
  halvo::testing::TempDir tmp;
  const auto folder = tmp.path() / "halvo";
  const auto outside = tmp.path() / "outside.txt";
  fs::create_directories(folder / "covers");
  fs::create_directories(folder / "webview" / "localstorage");
  write_file(folder / "library.db");
  write_file(folder / "covers" / "al1_300");
  write_file(folder / "webview" / "localstorage" / "halvo.sqlite3");
  write_file(outside);
  fs::create_symlink(outside, folder / "link");
  for (const auto& p :
       {folder, folder / "covers", folder / "webview", folder / "webview" / "localstorage"}) {
    fs::permissions(p, static_cast<fs::perms>(0755));
  }
  for (const auto& p : {folder / "library.db", folder / "covers" / "al1_300",
                        folder / "webview" / "localstorage" / "halvo.sqlite3", outside}) {
    fs::permissions(p, static_cast<fs::perms>(0644));
  }
  fs::permissions(folder / "covers" / "al1_300", static_cast<fs::perms>(0664));

  ASSERT_TRUE(make_private_dir(folder));

  for (const auto& p :
       {folder, folder / "covers", folder / "webview", folder / "webview" / "localstorage"}) {
    EXPECT_EQ(mode_of(p), 0700u) << p;
  }
  for (const auto& p : {folder / "library.db", folder / "covers" / "al1_300",
                        folder / "webview" / "localstorage" / "halvo.sqlite3"}) {
    EXPECT_EQ(mode_of(p), 0600u) << p;
  }
  EXPECT_EQ(mode_of(outside), 0644u);
}

}  // namespace
}  // namespace halvo::util
