/*
 * Tries out the check that a program file may be replaced, and the replacement itself, on a
 * temporary directory tree. A test builds an Installed, which puts a program in a folder beside an
 * empty directory used as the package database, and passes both paths to the code under test.
 * Refusals are compared with their full text, and the folder is then read back to see what was
 * left on disk. The test of a read-only folder makes its calls in a child process, since giving up
 * the superuser's rights cannot be undone.
 */
#include "update/install.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>

#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using halvo::testing::read_file;
using halvo::testing::TempDir;
using halvo::update::check_replaceable;
using halvo::update::replace_program;

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A program file in a folder of its own, and an empty package database.
struct Installed {
  // Members are initialised in the order of declaration, so `dir` has to come before the paths
  // built from it.
  TempDir dir{"halvo-install"};
  fs::path folder = dir / "bin";
  fs::path program = folder / "halvo";
  fs::path lists = dir / "dpkg-info";

  Installed() {
    fs::create_directories(folder);
    fs::create_directories(lists);
    write_file(program, "old program");
    // Differs from common defaults such as 0644 and 0755, so SwapsTheFileWhole can tell a
    // carried-over mode from a fresh one.
    fs::permissions(program, fs::perms(0750));
  }

  // Directory order is unspecified and the names are not sorted; the callers expect a single
  // entry, so a leftover temporary file shows up as a second name.
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    return names;
  }
};

struct OwnerCase {
  const char* name;
  const char* list_file;                             // nullptr: no list at all
  // A function, because the path lies in a temporary directory that exists only once the test has
  // built its Installed. It may be empty when list_file is nullptr, as it is not called then.
  std::function<fs::path(const Installed&)> listed;  // the path that list names
  const char* package;                               // nullptr: replaceable
};

class Replaceable : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(Replaceable, UnlessASystemPackageOwnsTheFile) {
  const auto& c = GetParam();
  Installed at;
  fs::create_directory_symlink(at.folder, at.dir / "link");
  if (c.list_file != nullptr) {
    // The path goes between other entries, so it has to be found as one line in the middle of a
    // list.
    write_file(at.lists / c.list_file,
               "/.\n/usr\n" + c.listed(at).string() + "\n/usr/share/doc/halvo\n");
  }
  auto ok = check_replaceable(at.program, at.lists);
  if (c.package == nullptr) {
    EXPECT_TRUE(ok) << ok.error();
  } else {
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error(), fmt::format("Halvo cannot update itself: {} belongs to the system "
                                      "package \"{}\"; update it with the system's package manager",
                                      at.program.string(), c.package));
  }
}

// The package name comes from the list's file name without the architecture:
// "halvo-bin:amd64.list" gives "halvo-bin". In the link case the list says link/halvo while the
// program is bin/halvo, so comparing the two texts would miss that they are one file.
INSTANTIATE_TEST_SUITE_P(
    Owners, Replaceable,
    ::testing::Values(
        OwnerCase{"no_package", nullptr, nullptr, nullptr},
        OwnerCase{"listed_by_a_package", "halvo.list",
                  [](const Installed& at) { return at.program; }, "halvo"},
        OwnerCase{"listed_through_a_link_by_a_multiarch_package", "halvo-bin:amd64.list",
                  [](const Installed& at) { return at.dir / "link" / "halvo"; }, "halvo-bin"},
        OwnerCase{"another_file_of_that_name", "other.list",
                  [](const Installed& at) { return at.dir / "elsewhere" / "halvo"; }, nullptr},
        OwnerCase{"named_in_a_file_that_is_no_list", "halvo.md5sums",
                  [](const Installed& at) { return at.program; }, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Replaceable, MissingProgramFile) {
  Installed at;
  fs::remove(at.program);
  auto ok = check_replaceable(at.program, at.lists);
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error(), fmt::format("Halvo cannot update itself: its program file {} is not there",
                                    at.program.string()));
}

// A folder this user may not write. The superuser may write anywhere, so there the check runs
// in a child process that has given up the superuser's rights.
TEST(Replaceable, FolderTheUserMayNotWrite) {
  Installed at;
  // The child may run as user 65534, who must be able to pass through this directory to reach the
  // folder.
  fs::permissions(at.dir.path(), fs::perms(0755));
  fs::permissions(at.folder, fs::perms(0555));
  fs::permissions(at.program, fs::perms(0755));
  const auto attempt = [&] {
    // The group goes first: once the user id is changed, the process no longer has the right to
    // change its group. Status 3 sets this failure apart from a wrong answer, which exits with 1.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
    auto ok = check_replaceable(at.program, at.lists);
    auto written = replace_program(at.program, "new program");
    // EXPECT_EXIT matches its pattern against the child's stderr, so both results are printed
    // there. _Exit then skips the destructors, which keeps the child from removing the directory
    // that the parent still uses.
    std::fprintf(stderr, "[%s] [%s]", ok ? "ok" : ok.error().c_str(),
                 written ? "ok" : written.error().c_str());
    std::_Exit(ok || written ? 1 : 0);
  };
  EXPECT_EXIT(attempt(), ::testing::ExitedWithCode(0),
              fmt::format("\\[Halvo cannot update itself: this user may not write to {} "
                          "\\(Permission denied\\); install it where you may write, for example "
                          "with `make install` into ~/.local\\] \\[Could not install the update: "
                          "cannot write to {}: Permission denied\\]",
                          at.folder.string(), at.folder.string()));
  EXPECT_EQ(read_file(at.program), "old program");
  EXPECT_EQ(at.folder_entries(), std::vector<std::string>{"halvo"});
  fs::permissions(at.folder, fs::perms(0755));  // so the folder can be removed
}

TEST(ReplaceProgram, SwapsTheFileWhole) {
  Installed at;
  // The running program keeps the file it was started from.
  std::ifstream running(at.program, std::ios::binary);
  struct stat before {};
  ASSERT_EQ(::stat(at.program.c_str(), &before), 0);

  // The length is given because of the null byte: 3 + 1 + 7 = 11. Without it the string would end
  // after "new".
  auto ok = replace_program(at.program, std::string("new\0program", 11));
  ASSERT_TRUE(ok) << ok.error();

  EXPECT_EQ(read_file(at.program), std::string("new\0program", 11));
  struct stat after {};
  ASSERT_EQ(::stat(at.program.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0750u);
  // A file rewritten in place would keep its inode. The old inode's number cannot be reused here,
  // because `running` still holds that file open.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(at.folder_entries(), std::vector<std::string>{"halvo"});
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(running), {}), "old program");
}

}  // namespace
