/*
 * Checks the bounds of a statistics period and the figures counted within them. The bounds tests
 * pass a time zone and a moment to a pure calculation and compare local calendar times. The
 * figures tests fill a small library and a play history in UTC, then ask for statistics as of a
 * fixed moment, so the results do not depend on the day the tests run. The last test asks an empty
 * cache through the command itself and pins the set and order of the keys.
 */
#include "commands/stats.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <iomanip>
#include <sstream>

#include "library_fixture.h"
#include "scoped_env.h"

namespace halvo::testing {
namespace {

using commands::StatsBounds;

// Time zones as POSIX rules, so the tests need no time-zone database.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
// POSIX offsets count westward, so EST5EDT is five hours behind UTC, and four behind in summer:
// 02:00 UTC on 2 June is 22:00 on 1 June here.
constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";
// Daylight saving starts at midnight on the first Monday of November: that day has no 00:00.
constexpr const char* kMidnightChange = "<-03>3<-02>,M11.1.1/0,M2.3.0/0";

// Reads the text as UTC whatever TZ is set to: timegm, unlike mktime, ignores the local zone. That
// matters because the tests change TZ.
std::chrono::system_clock::time_point utc(const std::string& text) {
  std::tm tm{};
  std::istringstream in(text);
  in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

struct BoundsCase {
  const char* name;
  const char* tz;
  const char* now_utc;
  const char* period;
  // In order: start and end of the period, start and end of the one before, and whether all time
  // is meant. The four times are local, unlike now_utc, and are empty for all time.
  StatsBounds expected;
};
void PrintTo(const BoundsCase& c, std::ostream* os) { *os << c.name; }

class PeriodBounds : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(PeriodBounds, AreLocalCalendarPeriods) {
  const auto& c = GetParam();
  // The calculation gets no zone as an argument and takes it from the environment, so TZ has to be
  // set before the call.
  ScopedEnv tz("TZ", c.tz);
  EXPECT_EQ(commands::stats_bounds(c.period, utc(c.now_utc)), c.expected);
}

// Weeks start on Monday, and the previous period ends where the current one starts. Berlin is two
// hours ahead in June, so 22:00:05 UTC on Sunday 1 June already lies five seconds into the week of
// 2 June. Across the change of 30 March 2025 the previous week has only 167 hours: going back 168
// from Monday 00:00 would land on Sunday 23 March at 23:00 instead of Monday the 24th. On 31 March
// the previous month must still be February, although it has no 31st. A period other than the
// exact lower-case words falls back to all time.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeriodBounds,
    ::testing::Values(
        BoundsCase{"WeekJustAfterMondayMidnight",
                   kBerlin,
                   "2025-06-01 22:00:05",
                   "week",
                   {"2025-06-02 00:00:00", "2025-06-02 00:00:05", "2025-05-26 00:00:00",
                    "2025-06-02 00:00:00", false}},
        BoundsCase{"WeekOnSundayNight",
                   kBerlin,
                   "2025-06-08 21:59:59",
                   "week",
                   {"2025-06-02 00:00:00", "2025-06-08 23:59:59", "2025-05-26 00:00:00",
                    "2025-06-02 00:00:00", false}},
        BoundsCase{"WeekOfTheLocalDateNotTheUtcDate",
                   kNewYork,
                   "2025-06-02 02:00:00",
                   "week",
                   {"2025-05-26 00:00:00", "2025-06-01 22:00:00", "2025-05-19 00:00:00",
                    "2025-05-26 00:00:00", false}},
        BoundsCase{"WeekAcrossADaylightSavingChange",
                   kBerlin,
                   "2025-04-02 08:00:00",
                   "week",
                   {"2025-03-31 00:00:00", "2025-04-02 10:00:00", "2025-03-24 00:00:00",
                    "2025-03-31 00:00:00", false}},
        BoundsCase{"WeekStartingOnAMissingMidnight",
                   kMidnightChange,
                   "2025-11-05 15:00:00",
                   "week",
                   {"2025-11-03 00:00:00", "2025-11-05 13:00:00", "2025-10-27 00:00:00",
                    "2025-11-03 00:00:00", false}},
        BoundsCase{"MonthInJanuary",
                   "UTC0",
                   "2025-01-15 12:00:00",
                   "month",
                   {"2025-01-01 00:00:00", "2025-01-15 12:00:00", "2024-12-01 00:00:00",
                    "2025-01-01 00:00:00", false}},
        BoundsCase{"MonthOnMarch31",
                   kBerlin,
                   "2025-03-31 08:00:00",
                   "month",
                   {"2025-03-01 00:00:00", "2025-03-31 10:00:00", "2025-02-01 00:00:00",
                    "2025-03-01 00:00:00", false}},
        BoundsCase{"All", kBerlin, "2025-03-31 08:00:00", "all", {"", "", "", "", true}},
        BoundsCase{
            "CapitalsMeanAllTime", kBerlin, "2025-03-31 08:00:00", "Week", {"", "", "", "", true}},
        BoundsCase{
            "EmptyMeansAllTime", kBerlin, "2025-03-31 08:00:00", "", {"", "", "", "", true}}),
    [](const auto& info) { return std::string(info.param.name); });

// A small library and play history around the local week's start, read at a fixed moment in
// Berlin: Wednesday 2025-06-04 12:00 local, 10:00 UTC.
class StatsTest : public LibraryTest {
 protected:
  // Set in the constructor, which runs before SetUp, so the zone is in place before the core
  // exists.
  StatsTest() { set_env_before_core("TZ", kBerlin); }

  void SetUp() override {
    LibraryTest::SetUp();
    store(make_artist("ar1", "Artist One"));
    auto album = make_album("al1", "Album One", "ar1");
    album.artist = "Artist One";
    store(album);
    auto one = make_song("t1", "One", "al1");
    one.artist = "Artist One";
    one.artist_id = "ar1";
    one.album = "Album One";
    one.genre = "Rock";
    one.duration = 100;
    // Three stored plays of 100 seconds give the all-time figures of 3 plays and 300 seconds; they
    // are independent of the number of history rows added below.
    one.play_count = 3;
    store(one);
    // This track has no artist, album, genre or play count, so its plays count in the period's
    // totals but add nothing to the top artists, albums and genres.
    auto two = make_song("t2", "Two");
    two.duration = 50;
    store(two);
    for (const auto& [track, at] : std::vector<std::pair<std::string, std::string>>{
             {"t2", "2025-05-25 21:59:59"},  // Sun 23:59:59 local: before last week
             {"t1", "2025-06-01 21:30:00"},  // Sun 23:30 local: last week, this month
             {"t1", "2025-06-01 22:30:00"},  // Mon 00:30 local (Sunday in UTC): this week
             {"t2", "2025-06-03 09:00:00"},
             {"t2", "2025-06-03 10:00:00"},
             {"gone", "2025-06-04 09:00:00"},  // a track the cache does not hold
             {"t1", "2025-06-04 10:00:00"},    // the present second: not yet counted
         }) {
      raw_->exec("INSERT INTO play_history (track_id, played_at) VALUES ('" + track + "', '" + at +
                 "')");
    }
  }

  // Returns the answer's raw JSON, so that a test can compare the exact text or parse it. A
  // failure is reported here and gives an empty string.
  std::string stats(const std::string& period) {
    // The moment is passed in as a function, which replaces the real clock.
    auto answer =
        commands::get_stats_at(core_->state(), period, [] { return utc("2025-06-04 10:00:00"); });
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer ? answer->json : std::string();
  }
};

// The local week starts at 22:00 UTC on Sunday 1 June. Four plays follow it: t1 once, t2 twice and
// the uncached track once, which makes 100 + 50 + 50 + 0 = 200 seconds. The uncached track counts
// among the plays, the unique tracks and the daily plays, but is left out of the top tracks, where
// it would have no title. The play at exactly 10:00:00 is left out, since the end of the period is
// exclusive.
TEST_F(StatsTest, WeekAgainstTheWeekBefore) {
  EXPECT_EQ(
      stats("week"),
      R"({"total_tracks":2,"total_albums":1,"total_artists":1,"total_genres":1,)"
      R"("total_play_count":3,"total_play_duration_secs":300,)"
      R"("period_plays":4,"period_unique_tracks":3,"period_unique_artists":1,)"
      R"("period_unique_albums":1,"period_duration_secs":200,)"
      R"("prev_plays":1,"prev_unique_tracks":1,"prev_unique_artists":1,"prev_unique_albums":1,)"
      R"("prev_duration_secs":100,)"
      R"("top_tracks":[{"id":"t2","title":"Two","artist":null,"album":null,"cover_art":null,)"
      R"("album_id":null,"artist_id":null,"plays":2},)"
      R"({"id":"t1","title":"One","artist":"Artist One","album":"Album One","cover_art":null,)"
      R"("album_id":"al1","artist_id":"ar1","plays":1}],)"
      R"("top_artists":[{"id":"ar1","name":"Artist One","cover_art":null,"plays":1,"track_count":1}],)"
      R"("top_albums":[{"id":"al1","name":"Album One","artist":"Artist One","cover_art":null,)"
      R"("artist_id":"ar1","plays":1}],)"
      R"("top_genres":[{"genre":"Rock","plays":1,"track_count":1}],)"
      R"("daily_plays":[{"date":"2025-06-02","count":1,"duration_secs":100},)"
      R"({"date":"2025-06-03","count":2,"duration_secs":100},)"
      R"({"date":"2025-06-04","count":1,"duration_secs":0}]})");
}

TEST_F(StatsTest, MonthAndAllTime) {
  auto month = Json::parse(stats("month"));
  // June starts at 22:00 UTC on 31 May, so the play of Sunday evening joins the week's four. Only
  // the play of 25 May falls into the month before.
  EXPECT_EQ(month["period_plays"], 5);
  EXPECT_EQ(month["prev_plays"], 1);

  // All time takes its plays from the tracks' stored play counts: 3, although the history holds
  // seven rows.
  auto all = Json::parse(stats("all"));
  EXPECT_EQ(all["period_plays"], 3);
  EXPECT_EQ(all["period_unique_tracks"], 2);
  EXPECT_EQ(all["period_duration_secs"], 300);
  // All time has nothing before it to compare with, so these stay in the answer as zeros.
  for (const char* key : {"prev_plays", "prev_unique_tracks", "prev_unique_artists",
                          "prev_unique_albums", "prev_duration_secs"}) {
    EXPECT_EQ(all[key], 0) << key;
  }
  EXPECT_EQ(all["daily_plays"], Json::array());
  // By history rows t1 and t2 would tie at three each; the stored play count puts t1 first.
  EXPECT_EQ(all["top_tracks"][0]["id"], "t1");
}

// With nothing cached, each figure is 0 and each list is an empty array; no key is null or left
// out.
TEST_F(LibraryTest, StatsOfAnEmptyCacheHaveEveryKey) {
  auto answer = call_json("get_stats", {{"period", "week"}});
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items()) {
    keys.push_back(key);
    EXPECT_TRUE(value == 0 || value == Json::array()) << key;
  }
  // The order is compared too, and it is not alphabetical, so the JSON type has to keep the order
  // in which keys were written.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "total_tracks",         "total_albums",         "total_artists",
                      "total_genres",         "total_play_count",     "total_play_duration_secs",
                      "period_plays",         "period_unique_tracks", "period_unique_artists",
                      "period_unique_albums", "period_duration_secs", "prev_plays",
                      "prev_unique_tracks",   "prev_unique_artists",  "prev_unique_albums",
                      "prev_duration_secs",   "top_tracks",           "top_artists",
                      "top_albums",           "top_genres",           "daily_plays"}));
}

}  // namespace
}  // namespace halvo::testing
