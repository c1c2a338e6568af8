#include "cache/accounts.h"

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <future>
#include <set>

#include "cache_fixture.h"
#include "raw_db.h"

namespace halvo::cache::testing {
namespace {

namespace fs = std::filesystem;
using halvo::testing::RawDb;
using halvo::testing::TempDir;

const std::string kAlice = account_id("http://music.example", "alice");
const std::string kBob = account_id("http://music.example", "bob");

unsigned mode_of(const fs::path& path) {
  return static_cast<unsigned>(fs::status(path).permissions());
}

// A library as an earlier version left it: synced, with a tag colour, and no account recorded.
void write_unclaimed_library(const fs::path& dir) {
  auto cache = Cache::open(dir);
  ASSERT_TRUE(cache) << cache.error();
  ASSERT_TRUE((*cache)->upsert_track(song("t1", "First")));
  ASSERT_TRUE((*cache)->upsert_playlist_row("p1", "Rock"));
  ASSERT_TRUE((*cache)->set_playlist_color("p1", "red"));
}

TEST(AccountId, NamesEachAccountApart) {
  EXPECT_EQ(account_id("http://music.example", "alice"), kAlice);
  EXPECT_EQ(kAlice.size(), 32u);
  EXPECT_EQ(kAlice.find_first_not_of("0123456789abcdef"), std::string::npos);
  const std::set<std::string> ids = {
      kAlice,
      kBob,
      account_id("http://other.example", "alice"),
      // The same characters split differently between address and name.
      account_id("http://music.examplea", "lice"),
      account_id("http://music.example", "Alice"),
  };
  EXPECT_EQ(ids.size(), 5u);
}

struct FolderCase {
  const char* name;
  // Leaves the data folder as the case finds it.
  std::function<void(const fs::path& data_dir)> arrange;
  bool own_folder;  // alice's library is in accounts/<id> rather than the data folder itself
  bool set_aside;   // a damaged library of hers was set aside within her folder
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class AccountLibraryFolder : public ::testing::TestWithParam<FolderCase> {};

// Alice signs in to the data folder as the case leaves it: her library is where it belongs, it
// records her, and a library of another account is neither opened for her nor changed.
TEST_P(AccountLibraryFolder, PicksTheAccountsOwnLibrary) {
  TempDir home;
  const fs::path data_dir = home.path() / "halvo";
  fs::create_directories(data_dir);
  GetParam().arrange(data_dir);
  const auto bob_before = recorded_account(data_dir / "library.db");

  auto opened = open_account_library(data_dir, kAlice);
  ASSERT_TRUE(opened) << opened.error();
  const fs::path expected = GetParam().own_folder ? data_dir / "accounts" / kAlice : data_dir;
  EXPECT_EQ(opened->folder, expected);
  EXPECT_EQ(recorded_account(expected / "library.db"), kAlice);
  ASSERT_EQ(opened->library.set_aside.has_value(), GetParam().set_aside);
  if (GetParam().set_aside) EXPECT_EQ(opened->library.set_aside->parent_path(), expected);
  opened->library.cache.reset();

  if (GetParam().own_folder) {
    EXPECT_EQ(recorded_account(data_dir / "library.db"), bob_before);
    EXPECT_EQ(mode_of(data_dir / "accounts"), 0700u);
    EXPECT_EQ(mode_of(expected), 0700u);
    EXPECT_EQ(mode_of(expected / "library.db"), 0600u);
    RawDb bob(data_dir / "library.db");
    EXPECT_EQ(bob.value("SELECT color FROM playlists WHERE id = 'p1'"), "red");
  }
  // The next sign-in finds the same library.
  auto again = open_account_library(data_dir, kAlice);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->folder, expected);
}

void record(const fs::path& library, const std::string& account) {
  RawDb(library).exec("INSERT INTO sync_meta(key, value) VALUES('account', '" + account + "')");
}

const FolderCase kFolderCases[] = {
    {"empty_data_folder", [](const fs::path&) {}, false, false},
    {"library_of_no_account", [](const fs::path& dir) { write_unclaimed_library(dir); }, false,
     false},
    {"library_of_this_account",
     [](const fs::path& dir) {
       write_unclaimed_library(dir);
       record(dir / "library.db", kAlice);
     },
     false, false},
    {"library_of_another_account",
     [](const fs::path& dir) {
       write_unclaimed_library(dir);
       record(dir / "library.db", kBob);
     },
     true, false},
    // Which account a damaged library was synced for cannot be told: it is set aside, and the
    // new one is the first signer's.
    {"damaged_library",
     [](const fs::path& dir) { std::ofstream(dir / "library.db") << std::string(8192, 'z'); },
     false, true},
    {"own_library_damaged",
     [](const fs::path& dir) {
       write_unclaimed_library(dir);
       record(dir / "library.db", kBob);
       fs::create_directories(dir / "accounts" / kAlice);
       std::ofstream(dir / "accounts" / kAlice / "library.db") << std::string(8192, 'z');
     },
     true, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, AccountLibraryFolder, ::testing::ValuesIn(kFolderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// No library is made outside the data folder through a link, and the link's folder is left as
// it was.
TEST(AccountLibrary, AnAccountsFolderThatIsALinkIsRefused) {
  TempDir home;
  TempDir elsewhere;
  const fs::path data_dir = home.path() / "halvo";
  fs::create_directories(data_dir);
  write_unclaimed_library(data_dir);
  record(data_dir / "library.db", kBob);
  fs::permissions(elsewhere.path(), static_cast<fs::perms>(0755));
  fs::create_directory_symlink(elsewhere.path(), data_dir / "accounts");

  auto opened = open_account_library(data_dir, kAlice);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(),
            "Failed to create dir: " + (data_dir / "accounts").string() + ": a link, not a folder");
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  EXPECT_EQ(mode_of(elsewhere.path()), 0755u);
}

// Choosing a library looks at the account the data folder's library records; the look leaves a
// library closed whole as it was, so that its next sign-in still trusts it without reading it all.
TEST(AccountLibrary, TheLookAtTheRecordedAccountLeavesAClosedLibraryAsItWas) {
  TempDir home;
  const fs::path data_dir = home.path() / "halvo";
  fs::create_directories(data_dir);
  const fs::path file = data_dir / "library.db";
  {
    auto alice = open_account_library(data_dir, kAlice);
    ASSERT_TRUE(alice) << alice.error();
    close_library(alice->library.cache);
  }
  ASSERT_TRUE(fs::exists(data_dir / "library.db-closed"));
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);

  auto bob = open_account_library(data_dir, kBob);
  ASSERT_TRUE(bob) << bob.error();
  EXPECT_EQ(recorded_account(file), kAlice);

  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_FALSE(fs::exists(data_dir / "library.db-wal"));
  EXPECT_TRUE(fs::exists(data_dir / "library.db-closed"));
}

// Two accounts that sign in at once to a data folder whose library records none: one of them
// takes it, the other gets a library of its own.
TEST(AccountLibrary, OverlappingFirstSignInsGetOneLibraryEach) {
  for (int round = 0; round < 10; ++round) {
    TempDir home;
    const fs::path data_dir = home.path() / "halvo";
    fs::create_directories(data_dir);
    write_unclaimed_library(data_dir);
    auto sign_in = [&](const std::string& account) {
      auto opened = open_account_library(data_dir, account);
      EXPECT_TRUE(opened) << opened.error();
      return opened ? opened->folder : fs::path();
    };
    auto alice = std::async(std::launch::async, sign_in, kAlice);
    auto bob = std::async(std::launch::async, sign_in, kBob);
    const fs::path alice_folder = alice.get();
    const fs::path bob_folder = bob.get();
    ASSERT_NE(alice_folder, bob_folder);
    EXPECT_EQ(recorded_account(alice_folder / "library.db"), kAlice);
    EXPECT_EQ(recorded_account(bob_folder / "library.db"), kBob);
  }
}

}  // namespace
}  // namespace halvo::cache::testing
