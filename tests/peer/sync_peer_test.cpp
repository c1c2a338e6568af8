#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cache/cache.h"
#include "state/runtime.h"
#include "state/state.h"
#include "subsonic/client.h"
#include "sync/walks.h"
#include "temp_dir.h"

namespace halvo::sync {
namespace {

// Every row of the library tables, each as its columns joined by "|".
std::vector<std::string> library_rows(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((folder / "library.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    ADD_FAILURE() << "cannot open the cache";
    return out;
  }
  for (const char* table : {"artists", "albums", "tracks"}) {
    sqlite3_stmt* stmt = nullptr;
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
        row += text ? reinterpret_cast<const char*>(text) : "~";
      }
      out.push_back(row);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

std::size_t rows_of(const std::vector<std::string>& rows, const std::string& table) {
  std::size_t n = 0;
  for (const auto& r : rows) n += r.starts_with(table + "|");
  return n;
}

TEST(SyncAgainstServer, FullSyncFillsTheCacheAndASecondPassChangesNothing) {
  const char* url = std::getenv("HALVO_TEST_SERVER_URL");
  const char* user = std::getenv("HALVO_TEST_SERVER_USER");
  const char* password = std::getenv("HALVO_TEST_SERVER_PASSWORD");
  if (!url || !user || !password) GTEST_SKIP() << "HALVO_TEST_SERVER_URL is not set";

  halvo::testing::TempDir dir("halvo-sync-peer");
  auto state = std::make_shared<state::AppState>(std::make_shared<state::Runtime>());
  state->client.with([&](auto& c) { c.emplace(url, user, password); });
  auto cache = cache::Cache::open(dir.path());
  ASSERT_TRUE(cache) << cache.error();
  state->cache.with([&](auto& c) { c = std::move(*cache); });

  auto first = sync_library(*state);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "Synced 3 artists, 4 albums, 13 tracks");
  const auto after_first = library_rows(dir.path());
  EXPECT_EQ(rows_of(after_first, "artists"), 3u);
  EXPECT_EQ(rows_of(after_first, "albums"), 4u);
  EXPECT_EQ(rows_of(after_first, "tracks"), 13u);

  // The background loop's walks, without pauses: the full one again, then the incremental one.
  WalkHooks hooks;
  auto second = full_sync(*state, hooks);
  ASSERT_EQ(second.end, WalkEnd::Completed) << second.error;
  EXPECT_EQ(second.counts, (FullCounts{3, 4, 13}));
  EXPECT_EQ(library_rows(dir.path()), after_first);

  auto incremental = incremental_sync(*state, hooks);
  ASSERT_EQ(incremental.end, WalkEnd::Completed) << incremental.error;
  EXPECT_EQ(incremental.counts, 0u);
  EXPECT_EQ(library_rows(dir.path()), after_first);
}

}  // namespace
}  // namespace halvo::sync
