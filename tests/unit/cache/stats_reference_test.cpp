// The statistics against the plain statements they replaced, which are kept here as the
// reference: a seeded library with many equal play counts (so that the order of ties shows),
// written again in part (so that the kept play sums must follow updates), and plays around the
// local midnights of a zone with daylight saving. The reference reads the same file through a
// connection of its own, with the indexes it was planned with.

#include <fmt/core.h>
#include <gmock/gmock.h>

#include <random>

#include "cache_fixture.h"

namespace halvo::cache::testing {
namespace {

// The reference's partial indexes, as earlier versions created them.
constexpr const char* kReferenceIndexes =
    "CREATE INDEX IF NOT EXISTS ref_played_artist ON tracks(artist_id, play_count) WHERE "
    "play_count > 0;"
    "CREATE INDEX IF NOT EXISTS ref_played_album ON tracks(album_id, play_count) WHERE play_count "
    "> 0;"
    "CREATE INDEX IF NOT EXISTS ref_played_genre ON tracks(genre, play_count) WHERE play_count > 0;"
    "CREATE INDEX IF NOT EXISTS ref_played_time ON tracks(play_count, duration) WHERE play_count "
    "!= 0;";

// One case of the comparison. The bounds are half-open: a play at `from` counts, one at `to` does
// not, so the previous period can end where this one starts without counting a play twice.
struct Period {
  std::string name;
  // Local bounds as the command passes them, and the same instants in UTC for the reference.
  std::string from, to, prev_from, prev_to;
  // These are written out by hand and not computed, so that the reference does not depend on the
  // conversion under test. In the week case the previous period runs from 05:00 to 04:00 UTC, an
  // hour short of seven days, because the clocks change within it.
  std::string utc_from, utc_to, utc_prev_from, utc_prev_to;
  bool all_time = false;
};

// Every figure as text rows: the counters, then each list's rows, fields joined by '|' and
// NULL for an absent value.
std::string text(const std::optional<std::string>& v) { return v ? *v : "NULL"; }

// The order of the lists and of the fields within a row must match reference_rows, since the two
// results are compared line by line. A figure added to LibraryStats is not checked until it is
// added in both places.
std::vector<std::string> rows_of(const LibraryStats& s) {
  std::vector<std::string> out;
  out.push_back(fmt::format("totals|{}|{}|{}|{}|{}|{}", s.total_tracks, s.total_albums,
                            s.total_artists, s.total_genres, s.total_play_count,
                            s.total_play_duration_secs));
  out.push_back(fmt::format("period|{}|{}|{}|{}|{}", s.period_plays, s.period_unique_tracks,
                            s.period_unique_artists, s.period_unique_albums,
                            s.period_duration_secs));
  out.push_back(fmt::format("prev|{}|{}|{}|{}|{}", s.prev_plays, s.prev_unique_tracks,
                            s.prev_unique_artists, s.prev_unique_albums, s.prev_duration_secs));
  for (const auto& t : s.top_tracks) {
    out.push_back(fmt::format("track|{}|{}|{}|{}|{}|{}|{}|{}", t.id, t.title, text(t.artist),
                              text(t.album), text(t.cover_art), text(t.album_id), text(t.artist_id),
                              t.plays));
  }
  for (const auto& a : s.top_artists) {
    out.push_back(fmt::format("artist|{}|{}|{}|{}|{}", a.id, a.name, text(a.cover_art), a.plays,
                              a.track_count));
  }
  for (const auto& a : s.top_albums) {
    out.push_back(fmt::format("album|{}|{}|{}|{}|{}|{}", a.id, a.name, text(a.artist),
                              text(a.cover_art), text(a.artist_id), a.plays));
  }
  for (const auto& g : s.top_genres) {
    out.push_back(fmt::format("genre|{}|{}|{}", g.genre, g.plays, g.track_count));
  }
  for (const auto& d : s.daily_plays) {
    out.push_back(fmt::format("day|{}|{}|{}", d.date, d.count, d.duration_secs));
  }
  return out;
}

// The reference statements of the lists: all time, and over a range (`{}` the range's condition).
const std::vector<std::pair<std::string, std::string>> kAllTimeLists = {
    {"track",
     "SELECT id, title, artist, album, cover_art, album_id, artist_id, COALESCE(play_count, 0) AS "
     "plays FROM tracks WHERE play_count > 0 ORDER BY play_count DESC LIMIT 10"},
    {"artist",
     "SELECT a.id, a.name, a.cover_art, g.plays, g.track_count FROM "
     "(SELECT artist_id, SUM(COALESCE(play_count, 0)) AS plays, COUNT(*) AS track_count "
     "FROM tracks WHERE play_count > 0 AND artist_id IS NOT NULL GROUP BY artist_id) g "
     "JOIN artists a ON a.id = g.artist_id ORDER BY g.plays DESC LIMIT 10"},
    {"album",
     "SELECT a.id, a.name, a.artist, a.cover_art, a.artist_id, g.plays FROM "
     "(SELECT album_id, SUM(COALESCE(play_count, 0)) AS plays "
     "FROM tracks WHERE play_count > 0 AND album_id IS NOT NULL GROUP BY album_id) g "
     "JOIN albums a ON a.id = g.album_id ORDER BY g.plays DESC LIMIT 10"},
    {"genre",
     "SELECT genre, SUM(COALESCE(play_count, 0)) AS plays, COUNT(*) FROM tracks "
     "WHERE play_count > 0 AND genre IS NOT NULL AND genre != '' "
     "GROUP BY genre ORDER BY plays DESC LIMIT 8"}};

// The joins decide what happens to plays of tracks that are not stored: the first four lists drop
// them, while the day list keeps them through its LEFT JOIN and counts them with zero seconds.
// Days are local ones, so a play at 03:00 UTC on 1 March belongs to 29 February.
const std::vector<std::pair<std::string, std::string>> kRangeLists = {
    {"track",
     "SELECT t.id, t.title, t.artist, t.album, t.cover_art, t.album_id, t.artist_id, "
     "COUNT(*) AS plays FROM play_history ph JOIN tracks t ON t.id = ph.track_id "
     "WHERE {} GROUP BY t.id ORDER BY plays DESC LIMIT 10"},
    {"artist",
     "SELECT a.id, a.name, a.cover_art, COUNT(*) AS plays, COUNT(DISTINCT ph.track_id) "
     "FROM play_history ph JOIN tracks t ON t.id = ph.track_id "
     "JOIN artists a ON a.id = t.artist_id WHERE {} GROUP BY a.id ORDER BY plays DESC LIMIT 10"},
    {"album",
     "SELECT a.id, a.name, a.artist, a.cover_art, a.artist_id, COUNT(*) AS plays "
     "FROM play_history ph JOIN tracks t ON t.id = ph.track_id "
     "JOIN albums a ON a.id = t.album_id WHERE {} GROUP BY a.id ORDER BY plays DESC LIMIT 10"},
    {"genre",
     "SELECT t.genre, COUNT(*) AS plays, COUNT(DISTINCT ph.track_id) "
     "FROM play_history ph JOIN tracks t ON t.id = ph.track_id "
     "WHERE {} AND t.genre IS NOT NULL AND t.genre != '' "
     "GROUP BY t.genre ORDER BY plays DESC LIMIT 8"},
    {"day",
     "SELECT date(ph.played_at, 'localtime') AS day, COUNT(*), "
     "COALESCE(SUM(COALESCE(t.duration, 0)), 0) FROM play_history ph "
     "LEFT JOIN tracks t ON t.id = ph.track_id WHERE {} GROUP BY day ORDER BY day"}};

// The same rows from the reference statements.
std::vector<std::string> reference_rows(RawDb& raw, const Period& p) {
  // A row of several columns comes back as one text joined by '|', so `aggregate` below can be
  // appended to its label as it is.
  const auto one = [&](const std::string& sql) { return raw.value(sql); };
  const std::string tracks = one("SELECT COUNT(*) FROM tracks");
  const std::string albums = one("SELECT COUNT(*) FROM albums");
  const std::string artists = one("SELECT COUNT(*) FROM artists");
  const std::string plays = one("SELECT COALESCE(SUM(play_count), 0) FROM tracks");
  // No condition on the play count here: a track with -2 plays lowers both totals, although the
  // lists leave it out. A missing duration or count makes the product zero.
  const std::string seconds =
      one("SELECT COALESCE(SUM(COALESCE(duration,0) * COALESCE(play_count,0)), 0) FROM tracks");
  const std::string genres =
      one("SELECT COUNT(DISTINCT genre) FROM tracks WHERE genre IS NOT NULL AND genre != ''");
  std::vector<std::string> out = {
      fmt::format("totals|{}|{}|{}|{}|{}|{}", tracks, albums, artists, genres, plays, seconds)};
  // A play of a track that is not stored still counts as a play and as a unique track. Its artist
  // and album are NULL, which COUNT(DISTINCT) skips, and it adds no seconds.
  const auto aggregate = [&](const std::string& from, const std::string& to) {
    return one(
        fmt::format("SELECT COUNT(*), COUNT(DISTINCT ph.track_id), COUNT(DISTINCT t.artist_id), "
                    "COUNT(DISTINCT t.album_id), COALESCE(SUM(COALESCE(t.duration, 0)), 0) "
                    "FROM play_history ph LEFT JOIN tracks t ON t.id = ph.track_id "
                    "WHERE ph.played_at >= '{}' AND ph.played_at < '{}'",
                    from, to));
  };
  // Over all time the period repeats the library's totals, in another order of fields, and its
  // unique tracks, artists and albums are the stored ones, played or not. There is no earlier
  // period, hence the zeros.
  if (p.all_time) {
    out.push_back(fmt::format("period|{}|{}|{}|{}|{}", plays, tracks, artists, albums, seconds));
    out.push_back("prev|0|0|0|0|0");
  } else {
    out.push_back("period|" + aggregate(p.utc_from, p.utc_to));
    out.push_back("prev|" + aggregate(p.utc_prev_from, p.utc_prev_to));
  }
  const std::string range =
      fmt::format("ph.played_at >= '{}' AND ph.played_at < '{}'", p.utc_from, p.utc_to);
  // The all-time statements have no placeholder, so fmt ignores the range, which is built from
  // empty bounds in that case. The statements are picked at run time and need fmt::runtime to get
  // past the compile-time format check.
  for (const auto& [prefix, sql] : p.all_time ? kAllTimeLists : kRangeLists) {
    for (const auto& row : raw.rows(fmt::format(fmt::runtime(sql), range))) {
      out.push_back(prefix + "|" + row);
    }
  }
  return out;
}

class StatsReference : public CacheTest, public ::testing::WithParamInterface<Period> {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    // The fixed seed gives the same library in each run. The draws share one sequence, so adding,
    // removing or moving a pick changes the data that comes after it.
    std::mt19937 rng(2024);
    // A plain remainder and not a standard distribution, whose results may differ between library
    // implementations. `n` must not be zero.
    const auto pick = [&](uint32_t n) { return static_cast<int>(rng() % n); };
    // Artists ar0..ar11 and albums al0..al29, the last of each not cached.
    for (int a = 0; a < 11; ++a) {
      auto ar = artist("ar" + std::to_string(a), "Artist " + std::to_string(a));
      if (a % 3 == 0) ar.cover_art = "c-ar" + std::to_string(a);
      ASSERT_TRUE(cache->upsert_artist(ar));
    }
    for (int a = 0; a < 29; ++a) {
      auto al = album("al" + std::to_string(a), "Album " + std::to_string(a));
      // al11 and al23 get ar11, an artist that has no row.
      al.artist_id = "ar" + std::to_string(a % 12);
      if (a % 4) al.artist = "Artist " + std::to_string(a % 12);
      ASSERT_TRUE(cache->upsert_album(al));
    }
    // The empty and the absent genre must stay out of the genre figures, and the spellings of Rock
    // show whether both sides group names alike.
    const std::vector<std::optional<std::string>> genres = {"Rock", "rock",       "Jazz",  "Pop",
                                                            "",     std::nullopt, "Rock ", "Folk"};
    // The 3 stands twice to make equal counts more frequent. Absent, 0 and -2 are the values that
    // the "play_count > 0" lists must leave out.
    const std::vector<std::optional<int64_t>> counts = {std::nullopt, 0, 1, 2, 3, 3, -2};
    const auto make = [&](int i) {
      auto s = song("t" + std::to_string(i), "Title " + std::to_string(i % 50));
      // pick(30) can give al29 and pick(12) below can give ar11, neither of which is stored. Such
      // tracks count in the totals but drop out of the album or artist list at the join.
      s.album_id = "al" + std::to_string(pick(30));
      s.album = "Album";
      if (pick(10)) s.artist_id = "ar" + std::to_string(pick(12));
      s.artist = "Someone";
      s.genre = genres[pick(genres.size())];
      if (pick(8)) s.duration = 60 * (1 + pick(5));
      s.play_count = counts[pick(counts.size())];
      if (pick(5) == 0) s.cover_art = "c-" + s.id;
      return s;
    };
    ASSERT_TRUE(cache->write_batch([&]() -> Status {
      for (int i = 0; i < 240; ++i) {
        if (auto st = cache->upsert_track(make(i)); !st) return st;
      }
      return {};
    }));
    // Written again: new values in every column the sums follow, or the same record.
    for (int i = 0; i < 240; i += 3) {
      // Id and title depend on `i` alone, so this hits the 80 existing rows, while album, artist,
      // genre, duration and count are drawn anew. The kept sums must therefore take the old values
      // out of one group and add the new ones to another.
      ASSERT_TRUE(cache->upsert_track(make(i)));
    }
    // Plays from 2024-01-20 to 2024-03-21 (UTC), a few of tracks the cache lacks.
    raw->exec("BEGIN");
    for (int i = 0; i < 900; ++i) {
      // About one play in 25 goes to an unknown track. Of the rest, two in three fall on the first
      // 40 tracks, which gives these enough plays to fill the range lists.
      const std::string track = pick(25) == 0
                                    ? "gone" + std::to_string(pick(5))
                                    : "t" + std::to_string(pick(3) ? pick(40) : pick(240));
      // The start is 2024-01-20 00:00:00 UTC and the offset stays below 61 days, so the last
      // possible play is at 23:59:59 on 20 March. Plays thus fall before, inside and after the
      // tested ranges.
      const int64_t at = 1705708800 + static_cast<int64_t>(rng() % (61u * 86400u));
      // record_play takes only a track id, so plays at chosen times go in by SQL. datetime()
      // writes year to second with fixed widths, which lets the text comparison with the bounds
      // follow the order of time.
      raw->exec(
          fmt::format("INSERT INTO play_history (track_id, played_at) VALUES ('{}', "
                      "datetime({}, 'unixepoch'))",
                      track, at));
    }
    // Until this commit the cache's own connection would not see the plays.
    raw->exec("COMMIT");
    // The reference lists sort by plays alone, so rows with equal counts come in the order the
    // query plan yields them. The indexes steer that plan and are part of the expected result.
    raw->exec(kReferenceIndexes);
  }

  // A POSIX rule spelled out in full: five hours behind UTC, with summer time from the second
  // Sunday of March to the first Sunday of November. As a member it is constructed before SetUp
  // runs and lasts until the test object is destroyed.
  ScopedTimeZone zone_{"EST5EDT,M3.2.0,M11.1.0"};
};

TEST_P(StatsReference, SameFiguresAsTheReferenceStatements) {
  const auto& p = GetParam();
  auto stats = cache->get_stats(p.from, p.to, p.prev_from, p.prev_to, p.all_time);
  ASSERT_TRUE(stats) << stats.error();
  // ElementsAreArray compares in order, so two tracks with equal plays that change places fail the
  // test.
  EXPECT_THAT(rows_of(*stats), ::testing::ElementsAreArray(reference_rows(*raw, p)));
}

// New York is five hours behind UTC until 10 March 2024 02:00, four hours after.
INSTANTIATE_TEST_SUITE_P(
    Periods, StatsReference,
    ::testing::Values(Period{"all_time", "", "", "", "", "", "", "", "", true},
                      Period{"month", "2024-03-01 00:00:00", "2024-03-20 18:30:00",
                             "2024-02-01 00:00:00", "2024-03-01 00:00:00", "2024-03-01 05:00:00",
                             "2024-03-20 22:30:00", "2024-02-01 05:00:00", "2024-03-01 05:00:00"},
                      Period{"week", "2024-03-11 00:00:00", "2024-03-14 09:15:00",
                             "2024-03-04 00:00:00", "2024-03-11 00:00:00", "2024-03-11 04:00:00",
                             "2024-03-14 13:15:00", "2024-03-04 05:00:00", "2024-03-11 04:00:00"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace halvo::cache::testing
