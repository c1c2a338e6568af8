/*
 * Opens the cache on folders in different states and checks what Cache::open leaves on disk or
 * reports as its error. The starting points are a missing folder, a file the cache wrote itself,
 * files brought to an older state, a file locked by another connection, and paths that cannot
 * work. Most tests prepare library.db first, then open the cache, then look at the same file
 * through RawDb, a second connection that bypasses the cache. Setup steps sit in their own blocks
 * so that their connections close before the open under test.
 */
#include <fmt/core.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "cache_fixture.h"

namespace halvo::cache::testing {
namespace {

using Ids = std::vector<std::string>;

// Reads the column names in declaration order, which cid numbers from 0. A table that does not
// exist gives an empty list rather than an error, so a missing table shows up as a mismatch. The
// table name is spliced into the SQL unescaped, so pass plain literals only.
std::vector<std::string> columns(RawDb& raw, const std::string& table) {
  return raw.rows("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
}

TEST(CacheOpen, CreatesFolderFileAndFullSchema) {
  halvo::testing::TempDir dir;
  // None of these three levels exists yet, so the open has to create the whole chain and not just
  // the last folder.
  const auto data = dir.path() / "a" / "b" / "halvo";
  auto cache = Cache::open(data);
  ASSERT_TRUE(cache) << cache.error();
  ASSERT_TRUE(std::filesystem::exists(data / "library.db"));

  RawDb raw(data / "library.db");
  // The comparison is exact in names, count and order, so a column added to the schema has to be
  // added here in the same place.
  EXPECT_EQ(
      columns(raw, "tracks"),
      (std::vector<std::string>{"id", "title", "album", "album_id", "artist", "artist_id",
                                "track_num", "year", "genre", "duration", "bit_rate", "cover_art",
                                "user_rating", "disc_number", "play_count", "created"}));
  EXPECT_EQ(columns(raw, "playlists"), (std::vector<std::string>{"id", "name", "color"}));
  // Write-ahead mode is stored in the database file itself, which is why a connection that never
  // asked for it reports it.
  EXPECT_EQ(raw.value("PRAGMA journal_mode"), "wal");
  for (const char* index :
       {"idx_tracks_play_count", "idx_tracks_album", "idx_play_history_played_at",
        "idx_play_history_track", "idx_playlist_tracks_track", "idx_playlist_tracks_pl_pos"}) {
    EXPECT_EQ(
        raw.value(std::string("SELECT count(*) FROM sqlite_master WHERE name = '") + index + "'"),
        "1")
        << index;
  }
  // Full-text tables are virtual tables, and sqlite_master lists them by name like ordinary ones.
  // Their helper tables have longer names, so the exact match counts one row each.
  for (const char* table : {"tracks_fts", "artists_fts", "albums_fts"}) {
    EXPECT_EQ(
        raw.value(std::string("SELECT count(*) FROM sqlite_master WHERE name = '") + table + "'"),
        "1");
  }
}

TEST(CacheOpen, ReopeningKeepsDataAndStillFindsIt) {
  halvo::testing::TempDir dir;
  {
    // This cache goes out of scope at the end of the block, so the searches below can only be
    // answered from what reached the file.
    auto cache = Cache::open(dir.path());
    ASSERT_TRUE(cache) << cache.error();
    ASSERT_TRUE((*cache)->upsert_artist(artist("ar1", "Night Drive")));
    ASSERT_TRUE((*cache)->upsert_track(song("t1", "Night Drive")));
  }
  auto cache = Cache::open(dir.path());
  ASSERT_TRUE(cache) << cache.error();
  // The lower-case query has to find "Night Drive", so this covers the search data as well as the
  // plain rows.
  EXPECT_EQ(ids(*(*cache)->search_artists("night")), std::vector<std::string>{"ar1"});
  EXPECT_EQ(ids(*(*cache)->search_tracks("night")), std::vector<std::string>{"t1"});
  EXPECT_EQ(*(*cache)->track_count(), 1);
}

// A file written before the play count, creation time and colour columns existed.
TEST(CacheOpen, MigratesAnOlderLayoutWithDefaults) {
  halvo::testing::TempDir dir;
  {
    // Besides the missing columns, this file has no artists table and no full-text tables, so the
    // open must create whole tables next to the ones it extends. One row per table shows which
    // value an existing row receives for a new column.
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
  // RawDb joins the columns of a row with '|' and prints a missing value as NULL: the old track
  // gets a play count of 0, while its creation time stays unknown.
  EXPECT_EQ(raw.value("SELECT play_count, created FROM tracks"), "0|NULL");
  EXPECT_EQ(raw.value("SELECT color FROM playlists"), "default");
  EXPECT_EQ(raw.value("SELECT user_rating FROM albums"), "0");
  EXPECT_EQ(raw.value("SELECT count(*) FROM sqlite_master WHERE name = 'idx_tracks_play_count'"),
            "1");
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
  // Each entry pairs a trace name with the SQL that takes a current file back to an older state.
  // The second leaves the sum tables in place and adds only an index, so there the index is the
  // one sign that the sums can no longer be relied on.
  const std::vector<std::pair<std::string, std::string>> older_versions = {
      {"no_sums",
       "DROP TABLE play_totals; DROP TABLE artist_plays; DROP TABLE album_plays; "
       "DROP TABLE genre_plays;"},
      {"sums_gone_stale",
       "CREATE INDEX idx_tracks_played_time ON tracks(play_count, duration) WHERE play_count != "
       "0;"},
      {"written_before_the_sums",
       "DROP TABLE play_totals; DROP TABLE artist_plays; DROP TABLE album_plays; "
       "DROP TABLE genre_plays; "
       "CREATE INDEX idx_tracks_played_artist ON tracks(artist_id, play_count) WHERE play_count > "
       "0; "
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
      // With this first write the sums stand for 2 plays and 200 seconds, which differs from the
      // result expected after the reopen.
      t.play_count = 2;
      ASSERT_TRUE((*cache)->upsert_track(t));
    }
    {
      RawDb raw(dir.path() / "library.db");
      raw.exec(older);
      // Changes the count behind the cache's back, as an older version would. Sums kept from the
      // first write would still give 2 plays and 200 seconds; made afresh from the tracks they
      // give 5 plays and 5 * 100 = 500 seconds.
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
    // The older versions' indexes must be gone after the open. The pattern needs "played", so
    // idx_tracks_play_count, which belongs to the current schema, is not counted.
    EXPECT_EQ(raw.value("SELECT count(*) FROM sqlite_master WHERE name LIKE 'idx_tracks_played%'"),
              "0");
  }
}

// Earlier versions create indexes of the rating, the genre and the artist id at every open, which
// no read here needs. An open here drops them, each time such a version has made them again, and
// the rated and genre lists answer the rows, in the order, that those versions' statements read
// through them.
TEST(CacheOpen, DropsTheIndexesEarlierVersionsMakeAndListsKeepTheirRows) {
  halvo::testing::TempDir dir;
  {
    auto cache = Cache::open(dir.path());
    ASSERT_TRUE(cache) << cache.error();
    // Rowids in another order than ids and titles; ties in rating and title, and tracks equal in
    // artist, album and number on two album ids.
    const std::vector<std::optional<int32_t>> ratings = {std::nullopt, 0, -1, 1, 3, 5, 5, 3};
    for (int n = 0; n < 48; ++n) {
      // 29 and 48 share no factor, so i takes each value from 0 to 47 once, in the order 0, 29,
      // 10, 39 and so on. Insertion order therefore differs from id order.
      const int i = (n * 29) % 48;
      auto t = song(fmt::format("t{:02}", i), "Title " + std::to_string(i % 5));
      t.user_rating = ratings[i % ratings.size()];
      // A third of the tracks, 16 each, are Rock, Jazz and without a genre. Rock tracks with an
      // even i all have artist "Band 0" and number 0, on album ids al0 and al2, so the sort
      // columns leave eight of them tied.
      t.genre = i % 3 == 0 ? "Rock" : i % 3 == 1 ? "Jazz" : "";
      t.artist = "Band " + std::to_string(i % 2);
      t.album = "Hits";
      t.album_id = "al" + std::to_string(i % 4);
      t.track = i % 6;
      ASSERT_TRUE((*cache)->upsert_track(t));
    }
    // Track t07 was written with rating 3 (7 % 8 picks the last entry), so this moves one row to a
    // rating no other track has.
    ASSERT_TRUE((*cache)->set_track_rating("t07", 4));
  }
  // Stands in for an older version opening the file. IF NOT EXISTS lets it run again whether or
  // not the indexes are there.
  const auto earlier_version_opens = [&] {
    RawDb raw(dir.path() / "library.db");
    raw.exec(
        "CREATE INDEX IF NOT EXISTS idx_tracks_rating ON tracks(user_rating DESC);"
        "CREATE INDEX IF NOT EXISTS idx_tracks_artist ON tracks(artist_id);"
        "CREATE INDEX IF NOT EXISTS idx_tracks_genre ON tracks(genre);");
  };
  earlier_version_opens();
  struct Page {
    int32_t offset, limit;
  };
  // Five of the eight ratings are above 0, which makes 30 rated tracks, against 16 in each genre.
  // The third page thus runs past the end, with 20 rated and 6 genre rows, and the last one starts
  // beyond it and must be empty.
  const std::vector<Page> pages = {{0, 5}, {5, 5}, {10, 100}, {40, 5}};
  std::vector<Ids> rated, rock, jazz;
  std::vector<std::string> genres;
  {
    RawDb raw(dir.path() / "library.db");
    // The expected pages are read while the old indexes exist and before the open that drops them,
    // since tied rows come out in whatever order the statement happens to read them.
    for (const auto& p : pages) {
      rated.push_back(
          raw.rows(fmt::format("SELECT id FROM tracks WHERE user_rating > 0 ORDER BY "
                               "user_rating DESC, title ASC LIMIT {} OFFSET {}",
                               p.limit, p.offset)));
      for (const auto& [genre, out] : {std::pair{"Rock", &rock}, std::pair{"Jazz", &jazz}}) {
        out->push_back(
            raw.rows(fmt::format("SELECT id FROM tracks WHERE genre = '{}' ORDER BY "
                                 "artist, album, track_num LIMIT {} OFFSET {}",
                                 genre, p.limit, p.offset)));
      }
    }
    // Each row becomes text such as "Jazz|16|4": 16 tracks spread over 4 album ids. The cache's
    // answer is formatted the same way below.
    genres = raw.rows(
        "SELECT genre, COUNT(*), COUNT(DISTINCT album_id) FROM tracks WHERE genre IS NOT NULL "
        "AND genre != '' GROUP BY genre ORDER BY genre");
    // Guards against an empty comparison: if the setup produced no rows, empty lists on both sides
    // would match and prove nothing.
    ASSERT_EQ(rated.front().size(), 5u);
    ASSERT_EQ(rock.front().size(), 5u);
  }
  // The second round opens a file on which the indexes were made again after an open had already
  // dropped them, so the drop cannot be a one-time migration.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto cache = Cache::open(dir.path());
    ASSERT_TRUE(cache) << cache.error();
    {
      RawDb raw(dir.path() / "library.db");
      EXPECT_EQ(raw.value("SELECT count(*) FROM sqlite_master WHERE name IN "
                          "('idx_tracks_rating', 'idx_tracks_genre', 'idx_tracks_artist')"),
                "0");
    }
    for (size_t i = 0; i < pages.size(); ++i) {
      SCOPED_TRACE(pages[i].offset);
      EXPECT_EQ(ids(*(*cache)->get_tracks_by_rating(pages[i].offset, pages[i].limit)), rated[i]);
      EXPECT_EQ(ids(*(*cache)->get_tracks_by_genre("Rock", pages[i].offset, pages[i].limit)),
                rock[i]);
      EXPECT_EQ(ids(*(*cache)->get_tracks_by_genre("Jazz", pages[i].offset, pages[i].limit)),
                jazz[i]);
    }
    auto listed_genres = (*cache)->get_genres();
    ASSERT_TRUE(listed_genres) << listed_genres.error();
    std::vector<std::string> listed;
    for (const auto& g : *listed_genres) {
      listed.push_back(fmt::format("{}|{}|{}", g.value, g.song_count, g.album_count));
    }
    EXPECT_EQ(listed, genres);
    auto stats = (*cache)->get_stats("", "", "", "", true);
    ASSERT_TRUE(stats) << stats.error();
    EXPECT_EQ(stats->total_genres, 2);
    // Releases the cache before the older version's statements run, so the next round starts with
    // a real open.
    cache->reset();
    earlier_version_opens();
  }
}

// Overlapping sign-ins open a new library file together, and one of them switches it to
// write-ahead logging while the others look at it: an open that meets another connection in the
// middle of a write to a new file waits for it, as for any other lock, instead of failing.
TEST(CacheOpen, WaitsForAnotherConnectionWritingANewFile) {
  halvo::testing::TempDir dir;
  RawDb other(dir.path() / "library.db");
  // Takes the write lock at once, without waiting for a first write, so the lock is already held
  // when the cache opens.
  other.exec("BEGIN IMMEDIATE");
  std::thread finish([&other] {
    // The pause has to stay shorter than the time an open is prepared to wait for a lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.exec("COMMIT");
  });
  auto cache = Cache::open(dir.path());
  // Join before any assertion: ASSERT_TRUE returns from the test on failure, and destroying a
  // thread that is still joinable ends the whole process. It also makes it certain that nothing
  // else is using the connection when it is read below.
  finish.join();
  ASSERT_TRUE(cache) << cache.error();
  EXPECT_EQ(other.value("PRAGMA journal_mode"), "wal");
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
  // A regular file stands where a parent folder is needed, so creating the folder must fail. Only
  // the start of the message is compared, because the rest comes from the system.
  auto cache = Cache::open(dir.path() / "plain-file" / "halvo");
  ASSERT_FALSE(cache);
  EXPECT_TRUE(cache.error().starts_with("Failed to create dir: ")) << cache.error();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "plain-file" / "halvo" / "library.db"));
}

}  // namespace
}  // namespace halvo::cache::testing
