/*
 * Runs the library walks against the server that test_server() supplies and checks what they leave
 * in the cache. Each test returns early when there is no server; otherwise signed_in joins a
 * client and a cache in a temporary folder into one state, and the walks work on that state. The
 * first test compares whole snapshots of library.db taken between walks, while the second changes
 * a rating through a client of its own and reads it back through the cache.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cache/cache.h"
#include "state/runtime.h"
#include "state/state.h"
#include "subsonic/client.h"
#include "sync/walks.h"
#include "temp_dir.h"
#include "test_server.h"

namespace halvo::sync {
namespace {

// Every row of the library tables, each as its columns joined by "|".
std::vector<std::string> library_rows(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  // A read-only connection apart from the cache's own, so the rows come from the database file and
  // not from anything the cache object holds.
  if (sqlite3_open_v2((folder / "library.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    // SQLite can hand out a handle even when opening fails, and it must still be closed; closing
    // null does nothing.
    sqlite3_close(db);
    ADD_FAILURE() << "cannot open the cache";
    return out;
  }
  for (const char* table : {"artists", "albums", "tracks"}) {
    sqlite3_stmt* stmt = nullptr;
    // Without a fixed order, two snapshots of the same data could compare as different.
    std::string sql = std::string("SELECT * FROM ") + table + " ORDER BY id";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db);
      continue;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row = table;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        auto text = sqlite3_column_text(stmt, i);
        row += "|";
        // SQL NULL becomes "~", so a column that turns from NULL into an empty string shows as a
        // change.
        row += text ? reinterpret_cast<const char*>(text) : "~";
      }
      out.push_back(row);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

// The "|" belongs to the prefix, so only the full table name matches; each match adds 1.
std::size_t rows_of(const std::vector<std::string>& rows, const std::string& table) {
  std::size_t n = 0;
  for (const auto& r : rows) n += r.starts_with(table + "|");
  return n;
}

// A state signed in to `server`, with its cache in `folder`; none when the cache does not open.
state::StatePtr signed_in(const halvo::testing::TestServer& server,
                          const std::filesystem::path& folder) {
  auto state = std::make_shared<state::AppState>(std::make_shared<state::Runtime>());
  state->client.with([&](auto& c) { c.emplace(server.url, server.user, server.password); });
  auto cache = cache::Cache::open(folder);
  if (!cache) {
    ADD_FAILURE() << cache.error();
    return nullptr;
  }
  state->cache.with([&](auto& c) { c = std::move(*cache); });
  return state;
}

TEST(SyncAgainstServer, FullSyncFillsTheCacheAndASecondPassChangesNothing) {
  auto server = halvo::testing::test_server();
  if (!server) return;

  halvo::testing::TempDir dir("halvo-sync-peer");
  auto state = signed_in(*server, dir.path());
  ASSERT_TRUE(state);

  auto first = sync_library(*state);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "Synced 4 artists, 5 albums, 15 tracks");
  const auto after_first = library_rows(dir.path());
  EXPECT_EQ(rows_of(after_first, "artists"), 4u);
  EXPECT_EQ(rows_of(after_first, "albums"), 5u);
  EXPECT_EQ(rows_of(after_first, "tracks"), 15u);

  // The background loop's walks, without pauses: the full one again, then the incremental one.
  WalkHooks hooks;
  auto second = full_sync(*state, hooks);
  ASSERT_EQ(second.end, WalkEnd::Completed) << second.error;
  EXPECT_EQ(second.counts, (FullCounts{4, 5, 15}));
  // Every column is compared, so a second walk that altered a single value would fail here even
  // with the right counts.
  EXPECT_EQ(library_rows(dir.path()), after_first);

  auto incremental = incremental_sync(*state, hooks);
  ASSERT_EQ(incremental.end, WalkEnd::Completed) << incremental.error;
  EXPECT_EQ(incremental.counts, 0u);
  EXPECT_EQ(library_rows(dir.path()), after_first);
}

// Another client rates a track, then clears the rating: each full walk takes the server's
// rating as it is.
TEST(SyncAgainstServer, AFullSyncTakesTheServersRatingAsItIs) {
  auto server = halvo::testing::test_server();
  if (!server) return;

  halvo::testing::TempDir dir("halvo-sync-peer");
  auto state = signed_in(*server, dir.path());
  ASSERT_TRUE(state);
  // A separate client changes the server without touching the state, so the cache can learn of the
  // rating only through a sync.
  const subsonic::SubsonicClient other(server->url, server->user, server->password);
  auto albums = other.get_album_list("alphabeticalByName", 1, 0);
  ASSERT_TRUE(albums && !albums->empty()) << (albums ? "no album" : albums.error());
  auto album = other.get_album(albums->front().id);
  ASSERT_TRUE(album && album->song && !album->song->empty());
  const std::string id = album->song->back().id;
  auto cached_rating = [&] {
    auto track = state->with_cache([&](cache::Cache& c) { return c.get_track_by_id(id); });
    EXPECT_TRUE(track && *track) << (track ? "not cached" : track.error());
    // A cached track without a rating reads as 0 and a track that is not cached as -1, which
    // neither expected value (3, then 0) can match.
    return track && *track ? (*track)->user_rating.value_or(0) : -1;
  };

  // The rating goes back to none however the test ends: other suites read this library.
  struct Unrate {
    // Both references point at locals declared earlier, which are destroyed later, so they are
    // still alive when the destructor runs, also after a failed ASSERT.
    const subsonic::SubsonicClient& client;
    const std::string& id;
    ~Unrate() { (void)client.set_rating(id, 0); }
  } unrate{other, id};

  ASSERT_TRUE(other.set_rating(id, 3));
  auto rated = sync_library(*state);
  ASSERT_TRUE(rated) << rated.error();
  EXPECT_EQ(cached_rating(), 3);

  ASSERT_TRUE(other.set_rating(id, 0));
  auto cleared = sync_library(*state);
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(cached_rating(), 0);
}

}  // namespace
}  // namespace halvo::sync
