/*
 * Checks what the cache leaves in its database when rows are written, written again, refused or
 * rolled back. The tests write through cache and mostly read back through raw, a separate
 * connection that sees only committed data, so they check the stored columns and the transactions
 * as well as the cache's own answers. Parameterised fixtures hold the rules for ratings, play
 * counts and unchanged columns, one case per combination of stored and written value. The
 * remaining tests follow the full-text index, which must stay in step with its rows, then batches,
 * sync bookkeeping and recorded plays.
 */
#include <functional>

#include "cache_fixture.h"

namespace halvo::cache::testing {
namespace {

// ------------------------------------------------------------------ rating and count rules

struct KeepCase {
  std::string name;
  std::optional<int32_t> stored;
  std::optional<int32_t> written;
  std::string expected;  // as the column reads back
};

class RatingRule : public CacheTest, public ::testing::WithParamInterface<KeepCase> {
 protected:
  // An album and a track stored with the case's first rating, then written again with its
  // second in `mode`: both read back as expected.
  void expect_rating_after_rewrite(RatingWrite mode) {
    // The first write creates the rows and the second one updates them, so the mode under test is
    // passed only to the second.
    const auto& c = GetParam();
    auto a = album("al1", "A");
    auto t = song("t1", "T");
    a.user_rating = c.stored;
    t.user_rating = c.stored;
    ASSERT_TRUE(cache->upsert_album(a));
    ASSERT_TRUE(cache->upsert_track(t));
    a.user_rating = c.written;
    t.user_rating = c.written;
    ASSERT_TRUE(cache->upsert_album(a, mode));
    ASSERT_TRUE(cache->upsert_track(t, mode));
    EXPECT_EQ(raw->value("SELECT user_rating FROM albums"), c.expected);
    EXPECT_EQ(raw->value("SELECT user_rating FROM tracks"), c.expected);
  }
};

// Only a positive rating replaces the stored one here, and it does so even when lower: 2 over 4
// reads back as 2. Zero, a negative number and no rating leave the old value alone.
TEST_P(RatingRule, UpsertsNeverLowerAStoredRating) {
  expect_rating_after_rewrite(RatingWrite::KeepUnlessRated);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RatingRule,
    ::testing::Values(KeepCase{"zero_keeps", 4, 0, "4"}, KeepCase{"absent_keeps", 4, {}, "4"},
                      KeepCase{"lower_positive_replaces", 4, 2, "2"},
                      KeepCase{"new_row_without_rating_is_null", {}, {}, "NULL"},
                      KeepCase{"negative_keeps", 3, -1, "3"}),
    [](const auto& info) { return info.param.name; });

// A fixture of its own gives this mode its own cases while sharing the helper. A TEST_P added to
// RatingRule would run with the cases of the other mode, which expect different results.
class ListedRating : public RatingRule {};

// The library walks write the server's own listing: its rating stands, none included.
TEST_P(ListedRating, ReplacesTheStoredRating) {
  expect_rating_after_rewrite(RatingWrite::AsListed);
}

// Zero and no rating stay distinct in the column: a listed 0 is stored as 0, a missing one as
// NULL.
INSTANTIATE_TEST_SUITE_P(Cases, ListedRating,
                         ::testing::Values(KeepCase{"absent_clears", 4, {}, "NULL"},
                                           KeepCase{"zero_clears", 4, 0, "0"},
                                           KeepCase{"lower_replaces", 4, 2, "2"},
                                           KeepCase{"same_stays", 4, 4, "4"}),
                         [](const auto& info) { return info.param.name; });

struct CountCase {
  std::string name;
  std::optional<int64_t> stored;
  std::optional<int64_t> written;
  std::string expected;
};

class PlayCountRule : public CacheTest, public ::testing::WithParamInterface<CountCase> {};

// Unlike a rating under KeepUnlessRated, a count of zero is a real value and replaces 12. The
// created time follows the same rule for absent values, so the second write, which has none, must
// not clear it.
TEST_P(PlayCountRule, AbsentKeepsPresentReplaces) {
  const auto& c = GetParam();
  auto t = song("t1", "T");
  t.play_count = c.stored;
  t.created = "2024-01-01T00:00:00Z";
  ASSERT_TRUE(cache->upsert_track(t));
  t.play_count = c.written;
  t.created.reset();
  ASSERT_TRUE(cache->upsert_track(t));
  EXPECT_EQ(raw->value("SELECT play_count, created FROM tracks"),
            c.expected + "|2024-01-01T00:00:00Z");
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayCountRule,
                         ::testing::Values(CountCase{"absent_keeps", 12, {}, "12"},
                                           CountCase{"zero_replaces", 12, 0, "0"},
                                           CountCase{"new_replaces", 12, 30, "30"},
                                           CountCase{
                                               "new_row_without_count_is_null", {}, {}, "NULL"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(CacheTest, TrackUpdateReplacesOtherColumnsIncludingNull) {
  auto t = song("t1", "Old");
  t.album = "Al";
  t.genre = "Rock";
  t.size = 123;
  t.path = "a/b.mp3";
  ASSERT_TRUE(cache->upsert_track(t));
  t.title = "New";
  // Genre has no keep rule: an empty value in the new record clears the column, so a caller must
  // pass the whole track and not just the fields it wants to change.
  t.genre.reset();
  ASSERT_TRUE(cache->upsert_track(t));
  auto back = cache->get_track_by_id("t1");
  ASSERT_TRUE(back && *back) << (back ? "none" : back.error());
  EXPECT_EQ((*back)->title, "New");
  EXPECT_EQ((*back)->album, "Al");
  EXPECT_FALSE((*back)->genre);
  // Size and path were set on both writes, yet a track read back by id carries neither.
  EXPECT_FALSE((*back)->size);
  EXPECT_FALSE((*back)->path);
}

// ------------------------------------------------------------------ what a rewrite writes

struct RewriteCase {
  std::string name;
  // Edits the song that was just stored, so whatever it leaves alone is written again with the
  // same value.
  std::function<void(Song&)> change;
  std::vector<std::string> written;  // the columns the rewrite writes
  bool full_text = false;            // whether the full-text entry is renewed
};

class TrackRewrite : public CacheTest, public ::testing::WithParamInterface<RewriteCase> {};

// Written again, a stored track writes only the columns whose value changes (so only their
// indexes are touched), its full-text entry only when its text changes, and nothing at all when
// nothing changes.
TEST_P(TrackRewrite, WritesOnlyWhatChanges) {
  auto t = song("t1", "Night Drive");
  t.album = "Roads";
  t.genre = "Rock";
  t.duration = 200;
  t.play_count = 3;
  t.user_rating = 4;
  t.created = "2024-01-01T00:00:00Z";
  ASSERT_TRUE(cache->upsert_track(t));
  // Collects one row for each column that a later update names. SQLite fires an UPDATE OF trigger
  // when the column appears in the SET list, even if its value stays the same, so a needless
  // assignment shows up here too.
  raw->exec("CREATE TABLE written (col TEXT)");
  // Reading the column names from the schema gives a column added later its own trigger without a
  // change to this test.
  for (const auto& column : raw->rows("SELECT name FROM pragma_table_info('tracks')")) {
    raw->exec("CREATE TRIGGER log_" + column + " AFTER UPDATE OF " + column +
              " ON tracks BEGIN INSERT INTO written VALUES ('" + column + "'); END");
  }
  // This table holds the full-text index itself, so comparing its rows before and after shows
  // whether the index was written, which a search could not tell.
  const auto entry = raw->rows("SELECT * FROM tracks_fts_data");

  GetParam().change(t);
  ASSERT_TRUE(cache->upsert_track(t));
  // The names come back sorted, so a case must list its columns in alphabetical order, as with
  // album before duration.
  EXPECT_EQ(raw->rows("SELECT col FROM written ORDER BY col"), GetParam().written);
  EXPECT_EQ(raw->rows("SELECT * FROM tracks_fts_data") != entry, GetParam().full_text);
  EXPECT_EQ(fts_check(*raw, "tracks_fts"), "ok");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrackRewrite,
    ::testing::Values(RewriteCase{"same_record", [](Song&) {}, {}},
                      RewriteCase{"kept_values_count_as_unchanged",
                                  [](Song& s) {
                                    // By the rules above, these three values leave the stored 3, 4
                                    // and creation time in place. The comparison must be made
                                    // against the values that result, not the ones passed in, or
                                    // this case would log three columns.
                                    s.play_count.reset();
                                    s.user_rating = 0;
                                    s.created.reset();
                                  },
                                  {}},
                      RewriteCase{"play_count", [](Song& s) { s.play_count = 4; }, {"play_count"}},
                      RewriteCase{"duration_and_cleared_album",
                                  [](Song& s) {
                                    s.duration = 201;
                                    s.album.reset();
                                  },
                                  {"album", "duration"},
                                  true},
                      RewriteCase{
                          "title", [](Song& s) { s.title = "Night Ride"; }, {"title"}, true}),
    [](const auto& info) { return info.param.name; });

// ------------------------------------------------------------------ full-text upkeep

TEST_F(CacheTest, RenamedRowsAreFoundByTheNewNameOnly) {
  ASSERT_TRUE(cache->upsert_album(album("al1", "Blue Morning")));
  ASSERT_TRUE(cache->upsert_artist(artist("ar1", "Old Name")));
  ASSERT_TRUE(cache->upsert_track(song("t1", "First Title")));
  ASSERT_TRUE(cache->upsert_album(album("al1", "Red Evening")));
  ASSERT_TRUE(cache->upsert_artist(artist("ar1", "New Name")));
  ASSERT_TRUE(cache->upsert_track(song("t1", "Second Title")));

  EXPECT_TRUE(cache->search_albums("blue")->empty());
  EXPECT_EQ(ids(*cache->search_albums("evening")), std::vector<std::string>{"al1"});
  EXPECT_TRUE(cache->search_artists("old")->empty());
  // Both the old and the new name contain this word, so a leftover entry for the old name could
  // show up as a second hit.
  EXPECT_EQ(ids(*cache->search_artists("name")), std::vector<std::string>{"ar1"});
  EXPECT_TRUE(cache->search_tracks("first")->empty());
  EXPECT_EQ(ids(*cache->search_tracks("second")), std::vector<std::string>{"t1"});
  for (const char* table : {"tracks_fts", "albums_fts", "artists_fts"}) {
    EXPECT_EQ(fts_check(*raw, table), "ok") << table;
  }
}

// An artist row is replaced even when the record is identical, so its rowid must not be kept as a
// lasting reference; the id is what stays the same.
TEST_F(CacheTest, ArtistRewriteGetsNewRowIdAndIsFoundOnce) {
  ASSERT_TRUE(cache->upsert_artist(artist("ar1", "Echo")));
  const auto first = raw->value("SELECT rowid FROM artists");
  ASSERT_TRUE(cache->upsert_artist(artist("ar1", "Echo")));
  EXPECT_NE(raw->value("SELECT rowid FROM artists"), first);
  EXPECT_EQ(ids(*cache->search_artists("echo")), std::vector<std::string>{"ar1"});
}

// A write that fails must leave the row and its full-text entry as they were: the entry of the
// stored row is not lost, and no stale entry is left behind.
TEST_F(CacheTest, FailedRewriteLeavesRowAndIndexInStep) {
  ASSERT_TRUE(cache->upsert_track(song("t1", "Keeper")));
  ASSERT_TRUE(cache->upsert_album(album("al1", "Keeper Album")));
  // RAISE(ABORT) undoes only the statement that fails and leaves earlier changes of the same
  // transaction in place. Any index change made before the refused update must therefore be rolled
  // back by the cache itself.
  raw->exec(
      "CREATE TRIGGER refuse_track BEFORE UPDATE ON tracks WHEN NEW.title = 'Boom' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
      "CREATE TRIGGER refuse_album BEFORE UPDATE ON albums WHEN NEW.name = 'Boom' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");

  auto st = cache->upsert_track(song("t1", "Boom"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Insert track error: refused");
  auto al = cache->upsert_album(album("al1", "Boom"));
  ASSERT_FALSE(al);
  EXPECT_EQ(al.error(), "Insert album error: refused");

  EXPECT_EQ(ids(*cache->search_tracks("keeper")), std::vector<std::string>{"t1"});
  EXPECT_EQ(ids(*cache->search_albums("keeper")), std::vector<std::string>{"al1"});
  EXPECT_EQ(fts_check(*raw, "tracks_fts"), "ok");
  EXPECT_EQ(fts_check(*raw, "albums_fts"), "ok");
  // No transaction stays open: a later write commits and is seen by another connection.
  ASSERT_TRUE(cache->upsert_track(song("t2", "After")));
  EXPECT_EQ(raw->value("SELECT count(*) FROM tracks"), "2");
}

// ------------------------------------------------------------------ batches

TEST_F(CacheTest, BatchCommitsWholeOrNothing) {
  ASSERT_TRUE(cache->write_batch([&]() -> Status {
    if (auto st = cache->upsert_album(album("al1", "Batch One")); !st) return st;
    return cache->upsert_track(song("t1", "Batch Track"));
  }));
  EXPECT_EQ(raw->value("SELECT count(*) FROM tracks"), "1");

  auto failed = cache->write_batch([&]() -> Status {
    if (auto st = cache->upsert_album(album("al2", "Batch Two")); !st) return st;
    if (auto st = cache->upsert_track(song("t2", "Second Batch Track")); !st) return st;
    // Both upserts have succeeded by now, so it is the returned failure alone that undoes them,
    // index entries included. The caller gets its text unchanged.
    return fail("stopped");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "stopped");
  EXPECT_EQ(raw->value("SELECT count(*) FROM tracks"), "1");
  EXPECT_EQ(raw->value("SELECT count(*) FROM albums"), "1");
  EXPECT_TRUE(cache->search_tracks("second")->empty());
  EXPECT_EQ(fts_check(*raw, "tracks_fts"), "ok");

  // Nested: the inner batch fails and is undone, the outer one goes on and commits.
  ASSERT_TRUE(cache->write_batch([&]() -> Status {
    (void)cache->write_batch([&]() -> Status {
      (void)cache->upsert_track(song("t3", "Inner"));
      return fail("inner");
    });
    return cache->upsert_track(song("t4", "Outer"));
  }));
  // t1 comes from the first batch and t4 from the outer one; t2 and t3 went with their failed
  // batches. Undoing the inner batch must not end the outer transaction.
  EXPECT_EQ(raw->rows("SELECT id FROM tracks ORDER BY id"), (std::vector<std::string>{"t1", "t4"}));
}

// A body that ignores a failed upsert must not commit the half-written row.
TEST_F(CacheTest, BatchWithAFailedUpsertRollsBackEvenIfTheBodyGoesOn) {
  ASSERT_TRUE(cache->upsert_track(song("t1", "Keeper")));
  raw->exec(
      "CREATE TRIGGER refuse_track BEFORE UPDATE ON tracks WHEN NEW.title = 'Boom' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto st = cache->write_batch([&]() -> Status {
    (void)cache->upsert_track(song("t1", "Boom"));
    return cache->upsert_track(song("t2", "Other"));
  });
  ASSERT_FALSE(st);
  // The body returned success from its last upsert, yet the batch reports the error it ignored,
  // and t2 is lost along with the refused change.
  EXPECT_EQ(st.error(), "Insert track error: refused");
  EXPECT_EQ(raw->rows("SELECT id FROM tracks"), std::vector<std::string>{"t1"});
  EXPECT_EQ(ids(*cache->search_tracks("keeper")), std::vector<std::string>{"t1"});
  EXPECT_EQ(fts_check(*raw, "tracks_fts"), "ok");
  // The failure must not outlive its batch: the next one commits, leaving t1 and t3.
  ASSERT_TRUE(cache->write_batch([&]() { return cache->upsert_track(song("t3", "Next")); }));
  EXPECT_EQ(raw->value("SELECT count(*) FROM tracks"), "2");
}

// ------------------------------------------------------------------ sync reads and bookkeeping

TEST_F(CacheTest, SyncReadsAndMeta) {
  EXPECT_EQ(*cache->track_count(), 0);
  EXPECT_FALSE(*cache->album_exists("al1"));
  // A key that was never set is a successful read with no value, not an error.
  EXPECT_EQ(*cache->get_sync_meta("last_full_sync"), std::nullopt);

  ASSERT_TRUE(cache->upsert_album(album("al1", "A")));
  ASSERT_TRUE(cache->upsert_track(song("t1", "T")));
  ASSERT_TRUE(cache->set_sync_meta("last_full_sync", "100"));
  ASSERT_TRUE(cache->set_sync_meta("last_full_sync", "200"));
  EXPECT_EQ(*cache->track_count(), 1);
  EXPECT_TRUE(*cache->album_exists("al1"));
  EXPECT_FALSE(*cache->album_exists("AL1"));
  EXPECT_EQ(*cache->get_sync_meta("last_full_sync"), "200");

  // Stores a blob where text is expected; the read must fail and not convert it.
  raw->exec("INSERT INTO sync_meta VALUES ('number', x'35')");
  auto number = cache->get_sync_meta("number");
  ASSERT_FALSE(number);
  EXPECT_TRUE(number.error().starts_with("sync_meta read error: ")) << number.error();
}

TEST_F(CacheTest, RatingsAndPlays) {
  ASSERT_TRUE(cache->upsert_track(song("t1", "T")));
  // The track and the album share an id, so a rating sent to the wrong table would show in the
  // values below.
  ASSERT_TRUE(cache->upsert_album(album("t1", "Same id")));
  ASSERT_TRUE(cache->set_track_rating("t1", 0));
  ASSERT_TRUE(cache->set_album_rating("t1", 5));
  // Rating a track the cache does not hold succeeds and changes no row.
  ASSERT_TRUE(cache->set_track_rating("missing", 3));
  EXPECT_EQ(raw->value("SELECT user_rating FROM tracks"), "0");
  EXPECT_EQ(raw->value("SELECT user_rating FROM albums"), "5");

  ASSERT_TRUE(cache->record_play("t1"));
  ASSERT_TRUE(cache->record_play("not-cached"));
  // Both plays count, cached or not. The stored time is compared with the current UTC time, within
  // a minute because the clock is not fixed, so local time stored by mistake would fail wherever
  // the zone differs from UTC.
  EXPECT_EQ(raw->value("SELECT count(*) FROM play_history WHERE "
                       "abs(strftime('%s', played_at) - strftime('%s', 'now')) < 60"),
            "2");
}

}  // namespace
}  // namespace halvo::cache::testing
