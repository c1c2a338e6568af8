#include <fstream>

#include "cache_fixture.h"

namespace halvo::cache::testing {
namespace {

std::vector<std::string> columns(RawDb& raw, const std::string& table) {
  return raw.rows("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
}

TEST(CacheOpen, CreatesFolderFileAndFullSchema) {
  halvo::testing::TempDir dir;
  const auto data = dir.path() / "a" / "b" / "halvo";
  auto cache = Cache::open(data);
  ASSERT_TRUE(cache) << cache.error();
  ASSERT_TRUE(std::filesystem::exists(data / "library.db"));

  RawDb raw(data / "library.db");
  EXPECT_EQ(columns(raw, "tracks"),
            (std::vector<std::string>{"id", "title", "album", "album_id", "artist", "artist_id",
                                      "track_num", "year", "genre", "duration", "bit_rate",
                                      "cover_art", "user_rating", "disc_number", "play_count",
                                      "created"}));
  EXPECT_EQ(columns(raw, "playlists"), (std::vector<std::string>{"id", "name", "color"}));
  EXPECT_EQ(raw.value("PRAGMA journal_mode"), "wal");
  for (const char* index :
       {"idx_tracks_rating", "idx_tracks_play_count", "idx_tracks_album", "idx_tracks_artist",
        "idx_tracks_genre", "idx_play_history_played_at", "idx_play_history_track",
        "idx_playlist_tracks_track", "idx_playlist_tracks_pl_pos"}) {
    EXPECT_EQ(raw.value(std::string("SELECT count(*) FROM sqlite_master WHERE name = '") + index + "'"),
              "1")
        << index;
  }
  for (const char* table : {"tracks_fts", "artists_fts", "albums_fts"}) {
    EXPECT_EQ(raw.value(std::string("SELECT count(*) FROM sqlite_master WHERE name = '") + table + "'"),
              "1");
  }
}

TEST(CacheOpen, ReopeningKeepsDataAndStillFindsIt) {
  halvo::testing::TempDir dir;
  {
    auto cache = Cache::open(dir.path());
    ASSERT_TRUE(cache) << cache.error();
    ASSERT_TRUE((*cache)->upsert_artist(artist("ar1", "Night Drive")));
    ASSERT_TRUE((*cache)->upsert_track(song("t1", "Night Drive")));
  }
  auto cache = Cache::open(dir.path());
  ASSERT_TRUE(cache) << cache.error();
  EXPECT_EQ(ids(*(*cache)->search_artists("night")), std::vector<std::string>{"ar1"});
  EXPECT_EQ(ids(*(*cache)->search_tracks("night")), std::vector<std::string>{"t1"});
  EXPECT_EQ(*(*cache)->track_count(), 1);
}

// A file written before the play count, creation time and colour columns existed.
TEST(CacheOpen, MigratesAnOlderLayoutWithDefaults) {
  halvo::testing::TempDir dir;
  {
    RawDb raw(dir.path() / "library.db");
    raw.exec(
        "CREATE TABLE albums (id TEXT PRIMARY KEY, name TEXT NOT NULL, artist TEXT, artist_id TEXT,"
        " cover_art TEXT, song_count INTEGER, duration INTEGER, year INTEGER, genre TEXT);"
        "CREATE TABLE tracks (id TEXT PRIMARY KEY, title TEXT NOT NULL, album TEXT, album_id TEXT,"
        " artist TEXT, artist_id TEXT, track_num INTEGER, year INTEGER, genre TEXT,"
        " duration INTEGER, bit_rate INTEGER, cover_art TEXT, user_rating INTEGER DEFAULT 0,"
        " disc_number INTEGER);"
        "CREATE TABLE playlists (id TEXT PRIMARY KEY, name TEXT NOT NULL);"
        "INSERT INTO albums (id, name) VALUES ('al1', 'Old Album');"
        "INSERT INTO tracks (id, title) VALUES ('t1', 'Old Track');"
        "INSERT INTO playlists (id, name) VALUES ('p1', 'Old List');");
  }
  auto cache = Cache::open(dir.path());
  ASSERT_TRUE(cache) << cache.error();
  RawDb raw(dir.path() / "library.db");
  EXPECT_EQ(raw.value("SELECT play_count, created FROM tracks"), "0|NULL");
  EXPECT_EQ(raw.value("SELECT color FROM playlists"), "default");
  EXPECT_EQ(raw.value("SELECT user_rating FROM albums"), "0");
  EXPECT_EQ(raw.value("SELECT count(*) FROM sqlite_master WHERE name = 'idx_tracks_play_count'"), "1");
  // The album full-text index is rebuilt from the rows already there.
  EXPECT_EQ(ids(*(*cache)->search_albums("old")), std::vector<std::string>{"al1"});
  auto playlists = (*cache)->get_cached_playlists();
  ASSERT_TRUE(playlists) << playlists.error();
  ASSERT_EQ(playlists->size(), 1u);
  EXPECT_EQ(playlists->front().color, "default");
}

// The all-time statistics read play sums that the cache keeps beside the tracks. A file that has
// none, or that a version keeping none has written since (it leaves its played-track indexes
// behind), gets them made afresh at the next open.
TEST(CacheOpen, MakesThePlaySumsAfreshForAFileWrittenWithoutThem) {
  const std::vector<std::pair<std::string, std::string>> older_versions = {
      {"no_sums", "DROP TABLE play_totals; DROP TABLE artist_plays; DROP TABLE album_plays; "
                  "DROP TABLE genre_plays;"},
      {"sums_gone_stale",
       "CREATE INDEX idx_tracks_played_time ON tracks(play_count, duration) WHERE play_count != 0;"},
      {"written_before_the_sums",
       "DROP TABLE play_totals; DROP TABLE artist_plays; DROP TABLE album_plays; "
       "DROP TABLE genre_plays; "
       "CREATE INDEX idx_tracks_played_artist ON tracks(artist_id, play_count) WHERE play_count > 0; "
       "CREATE INDEX idx_tracks_played_genre ON tracks(genre, play_count) WHERE play_count > 0;"}};
  for (const auto& [name, older] : older_versions) {
    SCOPED_TRACE(name);
    halvo::testing::TempDir dir;
    {
      auto cache = Cache::open(dir.path());
      ASSERT_TRUE(cache) << cache.error();
      ASSERT_TRUE((*cache)->upsert_artist(artist("ar1", "One")));
      auto t = song("t1", "T");
      t.artist_id = "ar1";
      t.genre = "Rock";
      t.duration = 100;
      t.play_count = 2;
      ASSERT_TRUE((*cache)->upsert_track(t));
    }
    {
      RawDb raw(dir.path() / "library.db");
      raw.exec(older);
      raw.exec("UPDATE tracks SET play_count = 5");
    }
    auto cache = Cache::open(dir.path());
    ASSERT_TRUE(cache) << cache.error();
    auto stats = (*cache)->get_stats("", "", "", "", true);
    ASSERT_TRUE(stats) << stats.error();
    EXPECT_EQ(stats->total_play_count, 5);
    EXPECT_EQ(stats->total_play_duration_secs, 500);
    EXPECT_EQ(stats->top_artists, (std::vector<TopArtist>{{"ar1", "One", {}, 5, 1}}));
    EXPECT_EQ(stats->top_genres, (std::vector<TopGenre>{{"Rock", 5, 1}}));
    RawDb raw(dir.path() / "library.db");
    EXPECT_EQ(raw.value("SELECT count(*) FROM sqlite_master WHERE name LIKE 'idx_tracks_played%'"), "0");
  }
}

TEST(CacheOpen, FileThatIsNotADatabaseFailsAtThePragmas) {
  halvo::testing::TempDir dir;
  {
    std::ofstream out(dir.path() / "library.db", std::ios::binary);
    out << std::string(4096, 'x');
  }
  auto cache = Cache::open(dir.path());
  ASSERT_FALSE(cache);
  EXPECT_EQ(cache.error(), "Pragma error: file is not a database");
}

TEST(CacheOpen, FolderThatCannotBeCreatedFails) {
  halvo::testing::TempDir dir;
  { std::ofstream(dir.path() / "plain-file") << "x"; }
  auto cache = Cache::open(dir.path() / "plain-file" / "halvo");
  ASSERT_FALSE(cache);
  EXPECT_TRUE(cache.error().starts_with("Failed to create dir: ")) << cache.error();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "plain-file" / "halvo" / "library.db"));
}

}  // namespace
}  // namespace halvo::cache::testing
