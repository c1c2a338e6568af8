#include "cache/covers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace halvo::cache {
namespace {

using halvo::testing::names_in;
using halvo::testing::TempDir;

struct NameCase {
  const char* key;
  int32_t size;
  const char* file;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.key << '"'; }

class CoverFileNames : public ::testing::TestWithParam<NameCase> {};

// Whatever the key holds, the cover is one plain file inside `covers`.
TEST_P(CoverFileNames, StayInsideTheCoversFolder) {
  const auto& c = GetParam();
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "covers");
  EXPECT_EQ(cover_cache_path(dir.path(), c.key, c.size), dir.path() / "covers" / c.file);
  ASSERT_TRUE(store_cached_cover(dir.path(), c.key, c.size, "img"));
  EXPECT_EQ(names_in(dir.path() / "covers"), std::vector<std::string>{c.file});
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"covers"});
  EXPECT_EQ(find_cached_cover(dir.path(), c.key, c.size), dir.path() / "covers" / c.file);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, CoverFileNames,
    ::testing::Values(NameCase{"al-1", 300, "al-1_300"}, NameCase{"al-1", 80, "al-1_80"},
                      NameCase{"a/b:c*d", 300, "a_b_c_d_300"}, NameCase{"a\\b", 300, "a_b_300"},
                      NameCase{"..", 300, ".._300"},
                      NameCase{"../library.db", 1, ".._library.db_1"},
                      NameCase{"/etc/passwd", 300, "_etc_passwd_300"},
                      NameCase{"<>:\"/\\|?*", 7, "__________7"}, NameCase{"", 300, "_300"},
                      NameCase{"x", -5, "x_-5"}, NameCase{"Café Étude", 300, "Café Étude_300"},
                      NameCase{"ext_Vesper Hollow_Night/Day: Live", 300,
                               "ext_Vesper Hollow_Night_Day_ Live_300"}),
    [](const auto& info) { return std::to_string(info.index); });

// A reader never sees part of a cover while another write replaces it.
TEST(CoverFiles, AReaderSeesTheOldOrTheNewFileWhole) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "covers");
  const std::string a(64 * 1024, 'a');
  const std::string b(64 * 1024, 'b');
  ASSERT_TRUE(store_cached_cover(dir.path(), "c", 300, a));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      auto bytes = read_cached_cover(dir.path() / "covers" / "c_300");
      if (!bytes || (*bytes != a && *bytes != b)) ++torn;
    }
  });
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(store_cached_cover(dir.path(), "c", 300, i % 2 ? a : b));
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(names_in(dir.path() / "covers"), std::vector<std::string>{"c_300"});

  std::filesystem::remove_all(dir.path() / "covers");
  auto st = store_cached_cover(dir.path(), "c", 300, a);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Write cover art error: No such file or directory");
}

// The folder keeps within its budget: past it, the covers used longest ago go first, and reading a
// cover counts as a use. Times are set by hand: the file system's clock is coarser than the test.
TEST(CoverFiles, FolderKeepsWithinItsBudgetDroppingTheLeastRecentlyUsed) {
  TempDir dir;
  const auto covers = dir.path() / "covers";
  std::filesystem::create_directories(covers);
  const std::string kb(1000, 'x');
  const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  int minute = 0;
  for (const char* key : {"a", "b", "c", "d"}) {
    ASSERT_TRUE(store_cached_cover(dir.path(), key, 300, kb, 4500));
    std::filesystem::last_write_time(cover_cache_path(dir.path(), key, 300),
                                     long_ago + std::chrono::minutes(minute++));
  }
  EXPECT_EQ(names_in(covers), (std::vector<std::string>{"a_300", "b_300", "c_300", "d_300"}));

  ASSERT_TRUE(read_cached_cover(covers / "a_300"));  // "a" is now the latest used
  // A fifth passes the budget: the oldest go until three quarters of it are left.
  ASSERT_TRUE(store_cached_cover(dir.path(), "e", 300, kb, 4500));
  EXPECT_EQ(names_in(covers), (std::vector<std::string>{"a_300", "d_300", "e_300"}));

  // Replacing a cover counts its new size only; files that are not covers are left alone.
  std::ofstream(covers / ".cover-pending") << std::string(10000, 't');
  ASSERT_TRUE(store_cached_cover(dir.path(), "e", 300, kb, 4500));
  ASSERT_TRUE(store_cached_cover(dir.path(), "f", 300, kb, 4500));
  EXPECT_EQ(names_in(covers),
            (std::vector<std::string>{".cover-pending", "a_300", "d_300", "e_300", "f_300"}));
}

// What `load_cached_cover` answers, as text: the bytes, "none", or "error: " and its text.
std::string loaded(const std::filesystem::path& app_dir, const char* key, uint64_t max_bytes) {
  auto bytes = load_cached_cover(app_dir, key, 300, max_bytes);
  if (!bytes) return "error: " + bytes.error();
  return *bytes ? **bytes : "none";
}

// A `covers` that is a link to a folder shared with others is not followed: sign-in leaves that
// folder's rights as they are, no cover is found, read or kept through the link, and the folder's
// trimming never reaches the files there.
TEST(CoverFiles, ALinkOutOfTheDataFolderIsNotFollowed) {
  TempDir dir;
  const auto shared = dir.path() / "shared";
  const auto app_dir = dir.path() / "halvo";
  std::filesystem::create_directories(shared);
  std::filesystem::create_directories(app_dir);
  std::ofstream(shared / "c_300") << "someone else's";
  std::filesystem::permissions(shared, static_cast<std::filesystem::perms>(02775));
  std::filesystem::permissions(shared / "c_300", static_cast<std::filesystem::perms>(0664));
  std::filesystem::create_directory_symlink(shared, app_dir / "covers");

  ASSERT_TRUE(make_covers_folder(app_dir));
  EXPECT_EQ(std::filesystem::status(shared).permissions(),
            static_cast<std::filesystem::perms>(02775));
  EXPECT_EQ(std::filesystem::status(shared / "c_300").permissions(),
            static_cast<std::filesystem::perms>(0664));

  EXPECT_FALSE(find_cached_cover(app_dir, "c", 300));
  EXPECT_EQ(loaded(app_dir, "c", 1 << 20), "none");
  auto st = store_cached_cover(app_dir, "d", 300, std::string(1000, 'x'), 10);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Write cover art error: " + (app_dir / "covers").string() +
                            " is a link out of the data folder");
  EXPECT_EQ(names_in(shared), std::vector<std::string>{"c_300"});
}

// A cover that is there is read; one that is not (never kept, or removed by the folder's
// trimming) is none, to be fetched again, not a read failure; so is a link in the folder, which
// is removed, and a file larger than any cover, which is removed unread.
TEST(CoverFiles, LoadingTellsAMissingCoverFromAnUnreadableOne) {
  TempDir dir;
  const auto covers = dir.path() / "covers";
  std::filesystem::create_directories(covers);
  ASSERT_TRUE(store_cached_cover(dir.path(), "c", 300, "img"));
  EXPECT_EQ(loaded(dir.path(), "c", 1 << 20), "img");
  EXPECT_EQ(loaded(dir.path(), "c", 2), "none") << "larger than a cover";
  EXPECT_FALSE(std::filesystem::exists(covers / "c_300"));
  EXPECT_EQ(loaded(dir.path(), "c", 1 << 20), "none");

  std::ofstream(dir.path() / "elsewhere") << "img";
  std::filesystem::create_symlink(dir.path() / "elsewhere", covers / "l_300");
  EXPECT_EQ(loaded(dir.path(), "l", 1 << 20), "none");
  EXPECT_FALSE(std::filesystem::is_symlink(covers / "l_300"));

  std::filesystem::create_directories(covers / "odd_300");
  EXPECT_EQ(loaded(dir.path(), "odd", 1 << 20), "error: Read cache error: Is a directory");
}

}  // namespace
}  // namespace halvo::cache
