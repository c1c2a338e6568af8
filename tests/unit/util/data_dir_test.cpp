#include "util/data_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include "read_only_mount.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "util/file_mask.h"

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
// and other rights; owner rights stay; no link is followed out of the folder, to a file or to a
// folder shared with others.
TEST(PrivateDir, ClosesAFolderLeftOpenWithEverythingInIt) {
  halvo::testing::TempDir tmp;
  const auto folder = tmp.path() / "halvo";
  const auto outside = tmp.path() / "outside.txt";
  const auto shared = tmp.path() / "shared";
  fs::create_directories(folder / "covers");
  fs::create_directories(folder / "webview" / "localstorage");
  write_file(folder / "library.db");
  write_file(folder / "covers" / "al1_300");
  write_file(folder / "webview" / "localstorage" / "halvo.sqlite3");
  write_file(outside);
  fs::create_symlink(outside, folder / "link");
  fs::create_directories(shared);
  write_file(shared / "al2_300");
  fs::permissions(shared, static_cast<fs::perms>(02775));
  fs::permissions(shared / "al2_300", static_cast<fs::perms>(0664));
  fs::create_directory_symlink(shared, folder / "shared_link");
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
  EXPECT_EQ(mode_of(shared), 02775u);
  EXPECT_EQ(mode_of(shared / "al2_300"), 0664u);
}

// An entry the pass may not change (another user's file; here one on a read-only mount) does not
// stop it: every other entry and the folder itself are closed, and the failure names the entry.
// Once the folder is closed the next start has nothing left to do.
TEST(PrivateDir, AnEntryThatCannotBeChangedDoesNotStopThePass) {
  halvo::testing::TempDir tmp;
  const auto folder = tmp.path() / "halvo";
  const auto stuck = folder / "m_stuck";
  for (const auto& dir : {folder / "a", stuck, folder / "z"}) fs::create_directories(dir);
  for (const auto& file : {folder / "a" / "f", stuck / "f", folder / "z" / "f", folder / "g"}) {
    write_file(file);
    fs::permissions(file, static_cast<fs::perms>(0644));
  }
  for (const auto& dir : {folder, folder / "a", stuck, folder / "z"}) {
    fs::permissions(dir, static_cast<fs::perms>(0755));
  }
  auto read_only = halvo::testing::ReadOnlyMount::of(stuck);
  if (!read_only) GTEST_SKIP() << read_only.error();

  auto closed = make_private_dir(folder);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), (stuck / "f").string() + ": Read-only file system (and 1 more)");
  for (const auto& dir : {folder, folder / "a", folder / "z"})
    EXPECT_EQ(mode_of(dir), 0700u) << dir;
  for (const auto& file : {folder / "a" / "f", folder / "z" / "f", folder / "g"}) {
    EXPECT_EQ(mode_of(file), 0600u) << file;
  }
  EXPECT_TRUE(make_private_dir(folder));
}

// Folders above the data folder are the user's, not the program's: made as the mask the user
// started the program with gives, while the program's own mask keeps its files owner-only.
TEST(PrivateDir, MissingParentsAreMadeAsTheUsersMaskGives) {
  halvo::testing::TempDir tmp;
  const auto share = tmp.path() / "home" / ".local" / "share";
  const mode_t before = ::umask(077);
  auto made = make_private_dir(share / "halvo");
  ::umask(before);
  ASSERT_TRUE(made) << made.error();
  const unsigned users = 0777 & ~user_creation_mask();
  for (const auto& dir : {tmp.path() / "home", tmp.path() / "home" / ".local", share}) {
    EXPECT_EQ(mode_of(dir), users) << dir;
  }
  EXPECT_EQ(mode_of(share / "halvo"), 0700u);
}

}  // namespace
}  // namespace halvo::util
