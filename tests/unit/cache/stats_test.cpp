/*
 * Checks the listening statistics the cache reports, for all time from the play counts stored with
 * the tracks and for a bounded period from the rows of play_history. The last argument of
 * get_stats picks between the two. StatsLibrary stores a small library through the cache and adds
 * plays through raw, so that a test can choose the UTC time of each one. StatsInZone repeats the
 * period tests under different time zones, with bounds given in local time. The last tests cover
 * empty and reversed ranges and the error texts of failing steps.
 */
#include "cache_fixture.h"

namespace halvo::cache::testing {
namespace {

// Four tracks: t3 belongs to an artist the cache lacks and has no genre; t2 was never played on
// the server; plays may name tracks the cache does not hold.
class StatsLibrary : public CacheTest {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    ASSERT_TRUE(cache->upsert_artist(artist("ar1", "One")));
    ASSERT_TRUE(cache->upsert_artist(artist("ar2", "Two")));
    ASSERT_TRUE(cache->upsert_album(album("al1", "First")));
    ASSERT_TRUE(cache->upsert_album(album("al2", "Second")));
    const auto make = [](std::string id, std::string artist_id, std::string album_id,
                         std::string genre, std::optional<int64_t> duration,
                         std::optional<int64_t> plays) {
      auto s = song(id, "Title " + id);
      s.artist_id = std::move(artist_id);
      s.album_id = std::move(album_id);
      s.genre = std::move(genre);
      s.duration = duration;
      s.play_count = plays;
      return s;
    };
    for (const auto& s :
         {make("t1", "ar1", "al1", "Rock", 100, 10), make("t2", "ar1", "al2", "Jazz", {}, 0),
          make("t3", "ghost", "al1", "", 50, {}), make("t4", "ar2", "al2", "Rock", 200, 3)}) {
      ASSERT_TRUE(cache->upsert_track(s));
    }
  }
  // Inserts the row directly because record_play takes only a track id and leaves no choice of
  // time. The values go into the SQL text unescaped, so they must hold no single quote.
  void play(const std::string& track, const std::string& utc) {
    raw->exec("INSERT INTO play_history (track_id, played_at) VALUES ('" + track + "', '" + utc +
              "')");
  }
};

TEST_F(StatsLibrary, AllTimeUsesServerPlayCounts) {
  play("t1", "2024-01-01 00:00:00");  // local plays play no part
  auto s = cache->get_stats("", "", "", "", true);
  ASSERT_TRUE(s) << s.error();
  // Seconds are duration times count: 100 * 10 for t1 and 200 * 3 for t4 give 1600, while t2 and
  // t3 add nothing. The artist ghost and the empty genre are not counted, hence two artists and
  // two genres.
  EXPECT_EQ(
      (std::vector<int64_t>{s->total_tracks, s->total_albums, s->total_artists, s->total_genres,
                            s->total_play_count, s->total_play_duration_secs}),
      (std::vector<int64_t>{4, 2, 2, 2, 13, 1600}));
  EXPECT_EQ(
      (std::vector<int64_t>{s->period_plays, s->period_unique_tracks, s->period_unique_artists,
                            s->period_unique_albums, s->period_duration_secs}),
      (std::vector<int64_t>{13, 4, 2, 2, 1600}));
  EXPECT_EQ((std::vector<int64_t>{s->prev_plays, s->prev_unique_tracks, s->prev_unique_artists,
                                  s->prev_unique_albums, s->prev_duration_secs}),
            (std::vector<int64_t>{0, 0, 0, 0, 0}));
  // A track needs at least one play to be listed, so t2 and t3 are missing. Likewise the last
  // number for ar1 is 1 although t2 is also its track, and Jazz is absent.
  EXPECT_EQ(ids(s->top_tracks), (std::vector<std::string>{"t1", "t4"}));
  EXPECT_EQ(s->top_tracks[0].plays, 10);
  EXPECT_EQ(s->top_artists,
            (std::vector<TopArtist>{{"ar1", "One", {}, 10, 1}, {"ar2", "Two", {}, 3, 1}}));
  EXPECT_EQ(ids(s->top_albums), (std::vector<std::string>{"al1", "al2"}));
  EXPECT_EQ(s->top_genres, (std::vector<TopGenre>{{"Rock", 13, 2}}));
  EXPECT_TRUE(s->daily_plays.empty());
}

TEST_F(StatsLibrary, AllTimeListsAreCapped) {
  // Counts run from 100 to 110, so the new tracks outrank t1 and t4. Thirteen played tracks are
  // cut to 10, and twelve genres, Rock included, to 8.
  ASSERT_TRUE(cache->write_batch([&]() -> Status {
    for (int i = 0; i < 11; ++i) {
      auto s = song("many" + std::to_string(i), "x");
      s.play_count = 100 + i;
      s.genre = "G" + std::to_string(i);
      if (auto st = cache->upsert_track(s); !st) return st;
    }
    return {};
  }));
  auto s = cache->get_stats("", "", "", "", true);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->top_tracks.size(), 10u);
  EXPECT_EQ(s->top_tracks.front().id, "many10");
  EXPECT_EQ(s->top_genres.size(), 8u);
}

TEST_F(CacheTest, EmptyLibraryGivesZerosInBothCases) {
  for (bool all : {true, false}) {
    auto s = cache->get_stats("2024-01-01 00:00:00", "2024-02-01 00:00:00", "2023-12-01 00:00:00",
                              "2024-01-01 00:00:00", all);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(*s, LibraryStats{});
  }
}

// The same local plays under two time zones: the stored UTC times differ, the local days,
// weeks and months they fall in do not.
struct ZoneCase {
  std::string name;
  // A POSIX zone rule, where a positive offset lies west of UTC: JST-9 is nine hours ahead,
  // EST5EDT five behind, or four in summer.
  std::string tz;
  // UTC times of the plays at these local times:
  // 03-04 00:00:00, 03-04 23:30:00, 03-05 00:30:00, 03-03 23:59:59, 03-06 12:00:00, 03-07 10:00:00
  std::vector<std::string> week_plays;
  // 02-29 23:30:00 and 03-31 23:30:00 local
  std::vector<std::string> month_plays;
};

class StatsInZone : public StatsLibrary, public ::testing::WithParamInterface<ZoneCase> {
 protected:
  // Google Test calls SetUp after the fixture is constructed, so the zone is set before the
  // library is stored.
  ScopedTimeZone zone_{GetParam().tz};
};

TEST_P(StatsInZone, WeekFromMondayCountsByLocalTime) {
  const auto& utc = GetParam().week_plays;
  play("t1", utc[0]);
  play("t1", utc[1]);
  play("uncached", utc[2]);
  play("t4", utc[3]);
  play("t4", utc[4]);
  play("t2", utc[5]);
  auto s = cache->get_stats("2024-03-04 00:00:00", "2024-03-07 10:00:00", "2024-02-26 00:00:00",
                            "2024-03-04 00:00:00", false);
  ASSERT_TRUE(s) << s.error();
  // The start of a range counts and its end does not: 03-04 00:00:00 is in, 03-07 10:00:00 is out.
  // The uncached track counts as a play and as a unique track but brings no artist, album or
  // seconds: 100 + 100 + 0 + 200 = 400.
  EXPECT_EQ(
      (std::vector<int64_t>{s->period_plays, s->period_unique_tracks, s->period_unique_artists,
                            s->period_unique_albums, s->period_duration_secs}),
      (std::vector<int64_t>{4, 3, 2, 2, 400}));
  EXPECT_EQ((std::vector<int64_t>{s->prev_plays, s->prev_unique_tracks, s->prev_unique_artists,
                                  s->prev_unique_albums, s->prev_duration_secs}),
            (std::vector<int64_t>{1, 1, 1, 1, 200}));
  EXPECT_EQ(s->total_play_count, 13);
  EXPECT_EQ(s->top_tracks.size(), 2u);
  EXPECT_EQ(s->top_tracks[0].id, "t1");
  EXPECT_EQ(s->top_tracks[0].plays, 2);
  EXPECT_EQ(s->top_artists,
            (std::vector<TopArtist>{{"ar1", "One", {}, 2, 1}, {"ar2", "Two", {}, 1, 1}}));
  EXPECT_EQ(s->top_albums[0].id, "al1");
  EXPECT_EQ(s->top_genres, (std::vector<TopGenre>{{"Rock", 3, 2}}));
  // The uncached play still gives 5 March its entry, with 0 seconds, though the track is missing
  // from top_tracks.
  EXPECT_EQ(s->daily_plays,
            (std::vector<DailyPlays>{
                {"2024-03-04", 2, 200}, {"2024-03-05", 1, 0}, {"2024-03-06", 1, 200}}));
}

// Under the New York rules the plays are stored as 03-01 04:30 and 04-01 03:30. Bounds taken as
// UTC would put the first in March and the second in April, giving 100 seconds for the period and
// not 200.
TEST_P(StatsInZone, MonthAndPreviousMonthByLocalTime) {
  play("t1", GetParam().month_plays[0]);
  play("t4", GetParam().month_plays[1]);
  auto s = cache->get_stats("2024-03-01 00:00:00", "2024-04-01 00:00:00", "2024-02-01 00:00:00",
                            "2024-03-01 00:00:00", false);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->period_plays, 1);
  EXPECT_EQ(s->period_duration_secs, 200);
  EXPECT_EQ(s->prev_plays, 1);
  EXPECT_EQ(s->prev_duration_secs, 100);
  EXPECT_EQ(s->daily_plays, (std::vector<DailyPlays>{{"2024-03-31", 1, 200}}));
}

INSTANTIATE_TEST_SUITE_P(
    Zones, StatsInZone,
    ::testing::Values(
        ZoneCase{"nine_hours_east",
                 "JST-9",
                 {"2024-03-03 15:00:00", "2024-03-04 14:30:00", "2024-03-04 15:30:00",
                  "2024-03-03 14:59:59", "2024-03-06 03:00:00", "2024-03-07 01:00:00"},
                 {"2024-02-29 14:30:00", "2024-03-31 14:30:00"}},
        // Daylight saving starts on 10 March: 31 March is four hours behind UTC, February five.
        ZoneCase{"new_york_rules",
                 "EST5EDT,M3.2.0,M11.1.0",
                 {"2024-03-04 05:00:00", "2024-03-05 04:30:00", "2024-03-05 05:30:00",
                  "2024-03-04 04:59:59", "2024-03-06 17:00:00", "2024-03-07 15:00:00"},
                 {"2024-03-01 04:30:00", "2024-04-01 03:30:00"}}),
    [](const auto& info) { return info.param.name; });

// The play lies between the reversed bounds when local time is near UTC, so swapping them would
// wrongly count it.
TEST_F(StatsLibrary, EmptyOrReversedRangeGivesZeros) {
  play("t1", "2024-03-05 12:00:00");
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"", ""}, {"2024-03-06 00:00:00", "2024-03-05 00:00:00"}}) {
    auto s = cache->get_stats(from, to, from, to, false);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->period_plays, 0);
    EXPECT_TRUE(s->top_tracks.empty());
    EXPECT_TRUE(s->daily_plays.empty());
  }
}

TEST_F(StatsLibrary, FailingStepsCarryTheirLabels) {
  raw->exec("DROP TABLE artists_fts; DROP TABLE artists");
  auto bounded = cache->get_stats("2024-01-01 00:00:00", "2024-02-01 00:00:00", "", "", false);
  ASSERT_FALSE(bounded);
  EXPECT_EQ(bounded.error(), "top_artists_period: no such table: artists");
  auto all = cache->get_stats("", "", "", "", true);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error(), "top_artists_all_time: no such table: artists");

  // Dropped only now because the period aggregate runs before the artist list: without
  // play_history its error would come first and hide the top_artists_period label.
  raw->exec("DROP TABLE play_history");
  auto aggregate = cache->get_stats("2024-01-01 00:00:00", "2024-02-01 00:00:00", "", "", false);
  ASSERT_FALSE(aggregate);
  EXPECT_EQ(aggregate.error(), "Period aggregate error: no such table: play_history");
  auto days = cache->daily_plays("", "");
  ASSERT_FALSE(days);
  EXPECT_EQ(days.error(), "daily_plays: no such table: play_history");
}

}  // namespace
}  // namespace halvo::cache::testing
