/*
 * Tests the removal of library rows and the paged listing of stored rows. A small library is
 * written through the cache; the tests then act through the cache and look at the same file
 * through the raw connection, so that a change is judged by tables, search indexes and play sums
 * together. A removal must take all three along or, when it fails, leave them as they were. The
 * expected figures follow from the plays and durations set in SetUp.
 */
#include "cache_fixture.h"

namespace halvo::cache::testing {
namespace {

class RowRemovals : public CacheTest {
 protected:
  // The play sums start at 3 + 2 = 5 plays and 3 * 100 + 2 * 50 = 400 seconds. The record_play
  // call below adds a history row but leaves those sums alone, which is why later tests still
  // count 5.
  void SetUp() override {
    CacheTest::SetUp();
    auto write = [&](Song s, std::string album_id, int64_t plays, int64_t seconds) {
      s.album = "Album " + album_id;
      s.album_id = album_id;
      s.artist = "Ann";
      s.artist_id = "ar1";
      s.genre = "Rock";
      s.play_count = plays;
      s.duration = seconds;
      ASSERT_TRUE(cache->upsert_track(s));
    };
    write(song("t1", "Gone Song"), "al1", 3, 100);
    write(song("t2", "Kept Song"), "al2", 2, 50);
    auto a1 = album("al1", "Gone Album");
    a1.artist_id = "ar1";
    ASSERT_TRUE(cache->upsert_album(a1));
    ASSERT_TRUE(cache->upsert_album(album("al2", "Kept Album")));
    ASSERT_TRUE(cache->upsert_artist(artist("ar1", "Ann")));
    ASSERT_TRUE(cache->upsert_artist(artist("ar2", "Gone Artist")));
    ASSERT_TRUE(cache->record_play("t1"));
    ASSERT_TRUE(cache->upsert_playlist_row("p1", "Rock"));
    ASSERT_TRUE(cache->set_playlist_tracks_bulk("p1", {"t1", "t2"}));
  }

  // A failed call is reported here and yields empty figures, so the caller's comparisons fail
  // instead of reading a missing value.
  LibraryStats all_time() {
    auto stats = cache->get_stats("", "", "", "", true);
    EXPECT_TRUE(stats) << stats.error();
    return stats ? *stats : LibraryStats{};
  }
};

TEST_F(RowRemovals, RowsGoWithTheirIndexEntriesAndPlaySums) {
  // An id without a row is no error: the call succeeds and removes the rows that do exist.
  ASSERT_TRUE(cache->remove_rows(LibraryTable::Tracks, {"t1", "not-stored"}));
  ASSERT_TRUE(cache->remove_rows(LibraryTable::Albums, {"al1"}));
  ASSERT_TRUE(cache->remove_rows(LibraryTable::Artists, {"ar2"}));

  EXPECT_EQ(raw->rows("SELECT id FROM tracks"), std::vector<std::string>{"t2"});
  EXPECT_EQ(raw->rows("SELECT id FROM albums"), std::vector<std::string>{"al2"});
  EXPECT_EQ(raw->rows("SELECT id FROM artists"), std::vector<std::string>{"ar1"});
  for (const char* fts : {"tracks_fts", "albums_fts", "artists_fts"}) {
    EXPECT_EQ(fts_check(*raw, fts), "ok") << fts;
  }
  EXPECT_EQ(ids(*cache->search_tracks("gone")), std::vector<std::string>{});
  EXPECT_EQ(ids(*cache->search_albums("gone")), std::vector<std::string>{});
  EXPECT_EQ(ids(*cache->search_artists("gone")), std::vector<std::string>{});
  // The play history and the playlist's members stay.
  EXPECT_EQ(raw->rows("SELECT track_id FROM play_history"), std::vector<std::string>{"t1"});
  EXPECT_EQ(raw->rows("SELECT track_id FROM playlist_tracks ORDER BY position"),
            (std::vector<std::string>{"t1", "t2"}));

  // The kept sums equal sums made afresh from the tracks that are left.
  const LibraryStats kept = all_time();
  // Only t2 is left: 2 plays of 50 seconds make 100.
  EXPECT_EQ(kept.total_play_count, 2);
  EXPECT_EQ(kept.total_play_duration_secs, 100);
  // With the sum tables gone, opening the cache again has to build them from the tracks. Comparing
  // the whole struct then shows any sum that the removal failed to bring down.
  raw->exec(
      "DROP TABLE play_totals; DROP TABLE artist_plays; DROP TABLE album_plays;"
      "DROP TABLE genre_plays;");
  cache.reset();
  auto reopened = Cache::open(dir.path());
  ASSERT_TRUE(reopened) << reopened.error();
  cache = std::move(*reopened);
  EXPECT_EQ(all_time(), kept);
}

TEST_F(RowRemovals, StoredRowsComeInRowIdOrderUpToTheLastOne) {
  // `after` is exclusive and `last` inclusive, so a caller goes on from the last row id it was
  // given: after 2 comes row 3 alone. An absent parent is shown as "~".
  auto page = [&](int64_t after, int64_t last, int32_t limit) {
    std::vector<std::string> out;
    auto rows = cache->stored_rows(LibraryTable::Albums, after, last, limit);
    EXPECT_TRUE(rows) << rows.error();
    for (const auto& r : *rows) {
      out.push_back(std::to_string(r.rowid) + " " + r.id + " " + r.parent.value_or("~"));
    }
    return out;
  };
  ASSERT_TRUE(cache->upsert_album(album("al3", "Third")));
  EXPECT_EQ(*cache->last_row_id(LibraryTable::Albums), 3);
  EXPECT_EQ(page(0, 3, 2), (std::vector<std::string>{"1 al1 ar1", "2 al2 ~"}));
  EXPECT_EQ(page(2, 3, 2), (std::vector<std::string>{"3 al3 ~"}));
  EXPECT_EQ(page(0, 2, 5), (std::vector<std::string>{"1 al1 ar1", "2 al2 ~"}));
  EXPECT_EQ(*cache->last_row_id(LibraryTable::Tracks), 2);
}

TEST_F(RowRemovals, AFailedRemovalChangesNothing) {
  // The trigger refuses t2 only, while t1 could be deleted. Finding both afterwards shows that the
  // call works as one unit.
  raw->exec(
      "CREATE TRIGGER refuse BEFORE DELETE ON tracks WHEN OLD.id = 't2' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto removed = cache->remove_rows(LibraryTable::Tracks, {"t1", "t2"});
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "Remove error: refused");
  EXPECT_EQ(raw->rows("SELECT id FROM tracks ORDER BY id"), (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(fts_check(*raw, "tracks_fts"), "ok");
  EXPECT_EQ(all_time().total_play_count, 5);
}

}  // namespace
}  // namespace halvo::cache::testing
