#include "cache/library_file.h"

#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>

#include "cache_fixture.h"
#include "read_only_mount.h"

namespace halvo::cache::testing {
namespace {

namespace fs = std::filesystem;
using halvo::testing::names_in;
using halvo::testing::read_file;

// How the last run let the library go: closed whole at its end, or only dropped (the last
// connection closes, but nothing notes it: a run of an earlier version, or the library written by
// another program).
enum class Closed { Dropped, Whole };

// A library with `tracks` tracks, closed, its log folded into the file.
void write_library(const fs::path& dir, Closed closed = Closed::Dropped, int tracks = 400) {
  auto cache = Cache::open(dir);
  ASSERT_TRUE(cache) << cache.error();
  ASSERT_TRUE((*cache)->write_batch([&]() -> Status {
    for (int i = 0; i < tracks; ++i) {
      auto s = song("t" + std::to_string(i), "Track number " + std::to_string(i));
      if (auto st = (*cache)->upsert_track(s); !st) return st;
    }
    return {};
  }));
  ASSERT_TRUE((*cache)->record_play("t1"));
  if (closed == Closed::Whole) {
    close_library(*cache);
  } else {
    cache->reset();
  }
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
    for (const Closed closed : {Closed::Dropped, Closed::Whole}) {
      SCOPED_TRACE(c.name);
      // Damage comes after the close as well: a file closed whole is not taken on trust once
      // anything has written it since.
      SCOPED_TRACE(closed == Closed::Whole ? "closed whole" : "dropped");
      halvo::testing::TempDir dir;
      write_library(dir.path(), closed);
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

// Bytes this thread has read through the file system so far (the pages SQLite reads).
uint64_t bytes_read_here() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// What `open_library` reads of the file, and the library it opens.
std::pair<uint64_t, std::unique_ptr<Cache>> open_counting(const fs::path& dir) {
  const uint64_t before = bytes_read_here();
  auto opened = open_library(dir);
  EXPECT_TRUE(opened) << opened.error();
  EXPECT_FALSE(opened && opened->set_aside);
  return {bytes_read_here() - before, opened ? std::move(opened->cache) : nullptr};
}

// Sign-in reads a large library whole only when it cannot trust it: a file the program closed
// whole and nobody wrote since, or one this process holds open, is judged by its header; any
// other is read whole, so that damage in it is found before anything writes to it.
TEST(LibraryFile, OnlyAFileItCannotTrustIsReadWhole) {
  halvo::testing::TempDir dir;
  write_library(dir.path(), Closed::Whole, 4000);
  const uint64_t file_bytes = fs::file_size(dir / "library.db");
  ASSERT_GT(file_bytes, 1u << 20);
  const auto whole = [&](uint64_t read) { return read >= file_bytes; };

  auto [read, first] = open_counting(dir.path());
  EXPECT_LT(read, file_bytes / 4) << "closed whole";
  EXPECT_FALSE(fs::exists(dir / "library.db-closed")) << "a run that crashes leaves no note";
  auto [again, second] = open_counting(dir.path());
  EXPECT_LT(again, file_bytes / 4) << "signed in again while this process holds it";
  second.reset();
  first.reset();

  auto [dropped, third] = open_counting(dir.path());
  EXPECT_PRED1(whole, dropped) << "dropped: not noted, and no longer held here";
  close_library(third);
  ASSERT_TRUE(fs::exists(dir / "library.db-closed"));

  // Another program writes to the file after the close.
  {
    RawDb other(dir / "library.db");
    other.exec("INSERT INTO sync_meta (key, value) VALUES ('other', 'program')");
  }
  auto [written, fourth] = open_counting(dir.path());
  EXPECT_PRED1(whole, written) << "written after the close";
}

// A library the file system does not let the program write is named, with the reason.
TEST(LibraryFile, AFolderThatCannotBeWrittenIsNamedWithTheCause) {
  halvo::testing::TempDir tmp;
  const auto data = tmp.path() / "halvo";
  fs::create_directories(data);
  write_library(data, Closed::Whole);
  // A folder on a read-only mount, or one its owner may not write (which does not hold root).
  auto read_only = halvo::testing::ReadOnlyMount::of(data);
  if (!read_only && ::geteuid() == 0) GTEST_SKIP() << read_only.error();
  const std::string cause = read_only ? "Read-only file system" : "Permission denied";
  if (!read_only) fs::permissions(data, static_cast<fs::perms>(0500));
  auto opened = open_library(data);
  if (!read_only) fs::permissions(data, static_cast<fs::perms>(0700));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Halvo could not open its library in " + data.string() +
                                ": the folder cannot be written (" + cause + ")");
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
