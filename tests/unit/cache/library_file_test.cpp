#include "cache/library_file.h"

#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>

#include "cache_fixture.h"

namespace halvo::cache::testing {
namespace {

namespace fs = std::filesystem;
using halvo::testing::names_in;
using halvo::testing::read_file;

// A library with a few hundred tracks, closed, its log folded into the file.
void write_library(const fs::path& dir) {
  auto cache = Cache::open(dir);
  ASSERT_TRUE(cache) << cache.error();
  ASSERT_TRUE((*cache)->write_batch([&]() -> Status {
    for (int i = 0; i < 400; ++i) {
      auto s = song("t" + std::to_string(i), "Track number " + std::to_string(i));
      if (auto st = (*cache)->upsert_track(s); !st) return st;
    }
    return {};
  }));
  ASSERT_TRUE((*cache)->record_play("t1"));
  cache->reset();
  ASSERT_FALSE(fs::exists(dir / "library.db-wal"));
}

void overwrite(const fs::path& file, std::streamoff at, const std::string& bytes) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(at);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct DamageCase {
  const char* name;
  std::function<void(const fs::path& file)> damage;
};

// Whatever state the file is found in, sign-in ends with a library that works: a damaged file
// is kept under a name the user can find, and a new one takes its place.
TEST(LibraryFile, ADamagedFileIsSetAsideAndANewOneMade) {
  const std::vector<DamageCase> cases = {
      {"garbage",
       [](const fs::path& file) {
         std::ofstream(file, std::ios::binary | std::ios::trunc)
             << std::string(20000, 'x') << "not a library";
       }},
      {"cut_short", [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 3); }},
      {"zeroed_pages",
       [](const fs::path& file) { overwrite(file, 4096 * 3, std::string(4096 * 4, '\0')); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    halvo::testing::TempDir dir;
    write_library(dir.path());
    c.damage(dir / "library.db");
    const std::string damaged = read_file(dir / "library.db");

    auto opened = open_library(dir.path());
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(opened->set_aside);
    EXPECT_EQ(opened->set_aside->parent_path(), dir.path());
    EXPECT_TRUE(std::regex_match(opened->set_aside->filename().string(),
                                 std::regex(R"(library\.damaged-\d{8}-\d{6}\.db)")))
        << *opened->set_aside;
    EXPECT_EQ(read_file(*opened->set_aside), damaged);
    EXPECT_EQ(fs::status(dir / "library.db").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(*opened->cache->track_count(), 0);
    EXPECT_TRUE(opened->cache->record_play("t1"));
    EXPECT_TRUE(opened->cache->upsert_track(song("t1", "Back")));
  }
}

TEST(LibraryFile, ASoundFileIsKept) {
  halvo::testing::TempDir dir;
  write_library(dir.path());
  auto opened = open_library(dir.path());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_FALSE(opened->set_aside);
  EXPECT_EQ(*opened->cache->track_count(), 400);
  for (const auto& name : names_in(dir.path())) {
    EXPECT_EQ(name.find("damaged"), std::string::npos) << name;
  }
}

// A small file system of its own, filled up. Mounting needs root; elsewhere the test is skipped.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=2m") != 0) {
      GTEST_SKIP() << "cannot mount a file system here: " << std::strerror(errno);
    }
    mounted = true;
  }
  void TearDown() override {
    if (mounted) ::umount2(dir.path().c_str(), MNT_DETACH);
  }
  void fill() {
    std::ofstream filler(dir / "filler", std::ios::binary);
    const std::string block(64 * 1024, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }

  halvo::testing::TempDir dir;
  bool mounted = false;
};

TEST_F(FullDisk, SignInNamesTheFullDisk) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing library" : "new library");
    const auto data = dir.path() / (existing ? "old" : "new");
    fs::remove(dir / "filler");
    fs::create_directories(data);
    if (existing) write_library(data);
    fill();
    auto opened = open_library(data);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(),
              "The disk is full: Halvo could not write its library in " + data.string() + ".");
    for (const auto& name : names_in(data)) {
      EXPECT_EQ(name.find("damaged"), std::string::npos) << name;
    }
  }
}

}  // namespace
}  // namespace halvo::cache::testing
