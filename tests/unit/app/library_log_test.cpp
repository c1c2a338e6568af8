// The library's write-ahead log on the disk: emptied after a sync, removed when the program
// closes the library at its end.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "app/core.h"
#include "fake_library_server.h"
#include "invoke.h"
#include "signed_in.h"
#include "temp_dir.h"

namespace {

namespace lib = halvo::testing::library;
using halvo::testing::call;

// Twenty albums of 500 tracks: a log of several megabytes.
lib::FakeLibrary twenty_albums() {
  lib::FakeLibrary library;
  library.artists.push_back({"ar1", "Alpha", {}});
  // The counts are what the sync has to report: 20 albums of 500 songs give 10000 tracks under one
  // artist. Song ids join album and track number, so the first song of the first album is "al1-1".
  for (int a = 1; a <= 20; ++a) {
    const std::string id = "al" + std::to_string(a);
    lib::FakeAlbum album{id, "Album " + id, "ar1", {}};
    for (int t = 1; t <= 500; ++t) {
      album.songs.push_back(
          {id + "-" + std::to_string(t), "Song " + std::to_string(t), id, "ar1", t});
    }
    library.albums[id] = std::move(album);
    // Takes the local id, because album has already been moved from.
    library.artists[0].album_ids.push_back(id);
  }
  return library;
}

// Gives -1 when the size can't be read, as for a missing file, so a check against 0 passes only if
// the file exists and is empty.
int64_t size_of(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

// Returns the first column of the first row as text, or "?" if the open, the prepare or the step
// fails. The read-only open does not create a missing database.
std::string scalar(const std::filesystem::path& db_file, const char* sql) {
  sqlite3* db = nullptr;
  std::string value = "?";
  if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      // Copies the text while the statement is alive; finalizing it frees SQLite's buffer.
      value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  // SQLite can hand out a handle even when the open fails, so the close runs on both paths.
  sqlite3_close(db);
  return value;
}

TEST(LibraryLog, IsEmptiedAfterASyncAndRemovedWhenTheLibraryCloses) {
  lib::FakeLibraryServer server(twenty_albums());
  halvo::testing::TempDir dir;
  auto core = halvo::app::Core::create();
  core->state()->client.with([&](auto& c) { c.emplace(server.base_url(), "alice", "wonderland"); });
  halvo::testing::install_cache(*core->state(), dir.path());
  const auto db_file = dir.path() / "library.db";
  const auto log_file = dir.path() / "library.db-wal";

  auto synced = call(*core, "sync_library");
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_EQ(*synced, "\"Synced 1 artists, 20 albums, 10000 tracks\"");
  EXPECT_EQ(size_of(log_file), 0) << "the sync's log stays on the disk";

  auto played = call(*core, "record_play", R"({"trackId":"al1-1"})");
  ASSERT_TRUE(played) << played.error();
  EXPECT_GT(size_of(log_file), 0);

  core->close_library();
  // Checked before scalar() opens the database, since a new connection can create the log again.
  EXPECT_FALSE(std::filesystem::exists(log_file));
  EXPECT_EQ(scalar(db_file, "SELECT count(*) FROM tracks"), "10000");
  // The play was written after the sync had emptied the log, so finding it here shows that closing
  // kept the row while removing the log.
  EXPECT_EQ(scalar(db_file, "SELECT count(*) FROM play_history"), "1");
  EXPECT_EQ(scalar(db_file, "PRAGMA integrity_check"), "ok");

  auto late = call(*core, "record_play", R"({"trackId":"al1-2"})");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "Cache not initialized");
}

}  // namespace
