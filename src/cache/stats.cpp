#include <fmt/core.h>

#include <cstdio>
#include <ctime>

#include "cache/cache.h"
#include "cache/internal.h"

namespace halvo::cache {

using detail::labelled;
using detail::Labels;
using detail::total;
using sql::Statement;

namespace {

// Plays are stored in UTC while the periods are local calendar periods. Converting a bound from
// local to UTC once, rather than every play to local time, compares the same instants and lets
// the index on `played_at` serve the range. A bound that is not a local time of the form
// "%Y-%m-%d %H:%M:%S" is used as it stands (an empty bound thus still yields an empty range).
std::string local_bound_to_utc(std::string_view bound) {
  if (bound.size() != 19) return std::string(bound);
  std::tm tm{};
  int consumed = 0;
  const std::string text(bound);
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &consumed) != 6 ||
      consumed != 19) {
    return text;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  const std::time_t instant = std::mktime(&tm);
  if (instant == static_cast<std::time_t>(-1)) return text;
  std::tm utc{};
  if (gmtime_r(&instant, &utc) == nullptr) return text;
  char out[32];
  if (std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &utc) == 0) return text;
  return out;
}

// A range in UTC, ready to bind as ?1 and ?2.
struct Range {
  std::string from;
  std::string to;
};

Range utc_range(std::string_view from, std::string_view to) {
  return {local_bound_to_utc(from), local_bound_to_utc(to)};
}

// A labelled list query with no parameters (all time) or the two bounds of a range.
template <class T, class Convert>
Result<std::vector<T>> list_query(sqlite3* db, std::string_view label, std::string_view sql,
                                  const Range* range, Convert convert) {
  const auto labels = Labels::named(label);
  auto stmt = Statement::prepare(db, sql);
  if (!stmt) return labelled(labels.prepare, stmt.error());
  const int given = range ? 2 : 0;
  const int expected = sqlite3_bind_parameter_count(stmt->get());
  if (expected != given) {
    return labelled(labels.query,
                    fmt::format("statement takes {} parameters, {} given", expected, given));
  }
  if (range) {
    Status st = stmt->bind_text(1, range->from);
    if (st) st = stmt->bind_text(2, range->to);
    if (!st) return labelled(labels.query, st.error());
  }
  return detail::collect<T>(*stmt, labels.row, convert);
}

TopTrack read_top_track(sql::Row& r) {
  return TopTrack{r.text(0),     r.text(1),     r.opt_text(2), r.opt_text(3),
                  r.opt_text(4), r.opt_text(5), r.opt_text(6), r.i64(7)};
}
TopArtist read_top_artist(sql::Row& r) {
  return TopArtist{r.text(0), r.text(1), r.opt_text(2), r.i64(3), r.i64(4)};
}
TopAlbum read_top_album(sql::Row& r) {
  return TopAlbum{r.text(0), r.text(1), r.opt_text(2), r.opt_text(3), r.opt_text(4), r.i64(5)};
}
TopGenre read_top_genre(sql::Row& r) { return TopGenre{r.text(0), r.i64(1), r.i64(2)}; }

// The plays of a range grouped by track: one row per distinct track id with its number of plays,
// and the track's columns when the cache holds it (`cached`). Each figure of the range is then
// read from these rows, so that each track is looked up once per call rather than once per play
// and statement.
constexpr std::string_view kRangeTable =
    "CREATE TEMP TABLE IF NOT EXISTS stats_range (track_id TEXT PRIMARY KEY, plays INTEGER, "
    "cached INTEGER, title TEXT, artist TEXT, album TEXT, cover_art TEXT, album_id TEXT, "
    "artist_id TEXT, genre TEXT, duration INTEGER) WITHOUT ROWID";

// Plays of [?1, ?2) per track, left-joined with the track: the rows `{}` are selected from.
constexpr std::string_view kPlaysPerTrack =
    "(SELECT track_id, COUNT(*) AS plays FROM play_history "
    "WHERE played_at >= ?1 AND played_at < ?2 GROUP BY track_id) p "
    "LEFT JOIN tracks t ON t.id = p.track_id";

Status fill_range(sqlite3* db, const Range& range, const Labels& labels) {
  if (auto st = sql::exec_batch(db, kRangeTable); !st) return labelled(labels.prepare, st.error());
  if (auto st = sql::exec_batch(db, "DELETE FROM temp.stats_range"); !st) {
    return labelled(labels.prepare, st.error());
  }
  auto fill = Statement::prepare(
      db, fmt::format("INSERT INTO temp.stats_range SELECT p.track_id, p.plays, t.id IS NOT NULL, "
                      "t.title, t.artist, t.album, t.cover_art, t.album_id, t.artist_id, t.genre, "
                      "t.duration FROM {}",
                      kPlaysPerTrack));
  if (!fill) return labelled(labels.prepare, fill.error());
  Status st = fill->bind_text(1, range.from);
  if (st) st = fill->bind_text(2, range.to);
  if (!st) return labelled(labels.query, st.error());
  if (auto ran = fill->run(); !ran) return labelled(labels.row, ran.error());
  return {};
}

// One row of five counters; every failure gets `label`.
Result<PeriodAggregate> read_aggregate(sqlite3* db, std::string_view sql, const Range* range,
                                       std::string_view label) {
  auto stmt = Statement::prepare(db, sql);
  if (!stmt) return labelled(label, stmt.error());
  if (range) {
    Status st = stmt->bind_text(1, range->from);
    if (st) st = stmt->bind_text(2, range->to);
    if (!st) return labelled(label, st.error());
  }
  auto more = stmt->step();
  if (!more) return labelled(label, more.error());
  if (!*more) return labelled(label, "no row");
  sql::Row row(*stmt);
  PeriodAggregate out{row.i64(0), row.i64(1), row.i64(2), row.i64(3), row.i64(4)};
  if (row.error()) return labelled(label, *row.error());
  return out;
}

constexpr std::string_view kAggregateLabel = "Period aggregate error: ";

// The five counters over per-track rows `{}` with columns plays, artist_id, album_id, duration.
constexpr std::string_view kAggregate =
    "SELECT COALESCE(SUM(plays), 0), COUNT(*), COUNT(DISTINCT artist_id), "
    "COUNT(DISTINCT album_id), COALESCE(SUM(plays * COALESCE(duration, 0)), 0) FROM {}";

// The days of the range held in `stats_range`, bounds as ?1 and ?2.
Result<std::vector<DailyPlays>> days_of_range(sqlite3* db, const Range& range) {
  return list_query<DailyPlays>(
      db, "daily_plays",
      "SELECT date(ph.played_at, 'localtime') AS day, COUNT(*), "
      "COALESCE(SUM(COALESCE(r.duration, 0)), 0) FROM play_history ph "
      "LEFT JOIN temp.stats_range r ON r.track_id = ph.track_id "
      "WHERE ph.played_at >= ?1 AND ph.played_at < ?2 GROUP BY day ORDER BY day",
      &range, [](sql::Row& r) {
        return DailyPlays{r.text(0), r.i64(1), r.i64(2)};
      });
}

// The library's totals: its tracks, albums, artists and genres, and every play counted so far.
LibraryStats library_totals(sqlite3* db) {
  LibraryStats s;
  s.total_tracks = total(db, "SELECT COUNT(*) FROM tracks");
  s.total_albums = total(db, "SELECT COUNT(*) FROM albums");
  s.total_artists = total(db, "SELECT COUNT(*) FROM artists");
  s.total_genres = total(db, detail::kGenreTotalSql);
  s.total_play_count = total(db, "SELECT plays FROM play_totals");
  s.total_play_duration_secs = total(db, "SELECT seconds FROM play_totals");
  return s;
}

void take_period(LibraryStats& s, const PeriodAggregate& period) {
  s.period_plays = period.plays;
  s.period_unique_tracks = period.unique_tracks;
  s.period_unique_artists = period.unique_artists;
  s.period_unique_albums = period.unique_albums;
  s.period_duration_secs = period.duration_secs;
}

// One list query without parameters: its label and its statement.
struct ListQuery {
  std::string_view label;
  std::string_view sql;
};

// The queries of the four top lists.
struct TopListQueries {
  ListQuery tracks;
  ListQuery artists;
  ListQuery albums;
  ListQuery genres;
};

// All time, the groups come from the play sums kept per artist, album and genre. Equal play
// counts are ordered by the group's key, as grouping the tracks once gave them.
constexpr TopListQueries kAllTimeLists{
    {"top_tracks_all_time",
     "SELECT id, title, artist, album, cover_art, album_id, artist_id, "
     "COALESCE(play_count, 0) AS plays FROM tracks WHERE play_count > 0 "
     "ORDER BY play_count DESC LIMIT 10"},
    {"top_artists_all_time",
     "SELECT a.id, a.name, a.cover_art, g.plays, g.tracks FROM artist_plays g "
     "JOIN artists a ON a.id = g.artist_id WHERE g.tracks > 0 "
     "ORDER BY g.plays DESC, g.artist_id LIMIT 10"},
    {"top_albums_all_time",
     "SELECT a.id, a.name, a.artist, a.cover_art, a.artist_id, g.plays FROM album_plays g "
     "JOIN albums a ON a.id = g.album_id WHERE g.tracks > 0 "
     "ORDER BY g.plays DESC, g.album_id LIMIT 10"},
    {"top_genres_all_time",
     "SELECT genre, plays, tracks FROM genre_plays WHERE tracks > 0 "
     "ORDER BY plays DESC, genre LIMIT 8"},
};

// For a period, the lists read the range's rows in `stats_range`. Equal play counts are ordered
// by the group's key descending, as grouping the plays once gave them.
constexpr TopListQueries kPeriodLists{
    {"top_tracks_period",
     "SELECT track_id, title, artist, album, cover_art, album_id, artist_id, plays "
     "FROM temp.stats_range WHERE cached ORDER BY plays DESC, track_id DESC LIMIT 10"},
    {"top_artists_period",
     "SELECT a.id, a.name, a.cover_art, SUM(r.plays) AS plays, COUNT(*) "
     "FROM temp.stats_range r JOIN artists a ON a.id = r.artist_id "
     "GROUP BY a.id ORDER BY plays DESC, a.id DESC LIMIT 10"},
    {"top_albums_period",
     "SELECT a.id, a.name, a.artist, a.cover_art, a.artist_id, SUM(r.plays) AS plays "
     "FROM temp.stats_range r JOIN albums a ON a.id = r.album_id "
     "GROUP BY a.id ORDER BY plays DESC, a.id DESC LIMIT 10"},
    {"top_genres_period",
     "SELECT genre, SUM(plays) AS plays, COUNT(*) FROM temp.stats_range "
     "WHERE genre IS NOT NULL AND genre != '' "
     "GROUP BY genre ORDER BY plays DESC, genre DESC LIMIT 8"},
};

struct TopLists {
  std::vector<TopTrack> tracks;
  std::vector<TopArtist> artists;
  std::vector<TopAlbum> albums;
  std::vector<TopGenre> genres;
};

// The four lists in turn; the first that fails answers its error.
Result<TopLists> read_top_lists(sqlite3* db, const TopListQueries& q) {
  auto tracks = list_query<TopTrack>(db, q.tracks.label, q.tracks.sql, nullptr, read_top_track);
  if (!tracks) return fail(tracks.error());
  auto artists =
      list_query<TopArtist>(db, q.artists.label, q.artists.sql, nullptr, read_top_artist);
  if (!artists) return fail(artists.error());
  auto albums = list_query<TopAlbum>(db, q.albums.label, q.albums.sql, nullptr, read_top_album);
  if (!albums) return fail(albums.error());
  auto genres = list_query<TopGenre>(db, q.genres.label, q.genres.sql, nullptr, read_top_genre);
  if (!genres) return fail(genres.error());
  return TopLists{std::move(*tracks), std::move(*artists), std::move(*albums), std::move(*genres)};
}

void take_lists(LibraryStats& s, TopLists lists) {
  s.top_tracks = std::move(lists.tracks);
  s.top_artists = std::move(lists.artists);
  s.top_albums = std::move(lists.albums);
  s.top_genres = std::move(lists.genres);
}

}  // namespace

Result<PeriodAggregate> Cache::period_aggregate(std::string_view from, std::string_view to) const {
  const Range range = utc_range(from, to);
  return read_aggregate(
      db_,
      fmt::format("SELECT COALESCE(SUM(p.plays), 0), COUNT(*), COUNT(DISTINCT t.artist_id), "
                  "COUNT(DISTINCT t.album_id), COALESCE(SUM(p.plays * COALESCE(t.duration, 0)), 0) "
                  "FROM {}",
                  kPlaysPerTrack),
      &range, kAggregateLabel);
}

Result<std::vector<DailyPlays>> Cache::daily_plays(std::string_view from,
                                                   std::string_view to) const {
  const Range range = utc_range(from, to);
  if (auto st = fill_range(db_, range, Labels::named("daily_plays")); !st) return fail(st.error());
  return days_of_range(db_, range);
}

Result<LibraryStats> Cache::get_stats(std::string_view from, std::string_view to,
                                      std::string_view prev_from, std::string_view prev_to,
                                      bool all_time) const {
  LibraryStats s = library_totals(db_);
  if (all_time) {
    auto lists = read_top_lists(db_, kAllTimeLists);
    if (!lists) return fail(lists.error());
    take_lists(s, std::move(*lists));
    // All time, the period is the whole library.
    take_period(s, PeriodAggregate{s.total_play_count, s.total_tracks, s.total_artists,
                                   s.total_albums, s.total_play_duration_secs});
    return s;
  }

  const Range range = utc_range(from, to);
  const auto aggregate_labels = Labels{std::string(kAggregateLabel), std::string(kAggregateLabel),
                                       std::string(kAggregateLabel)};
  if (auto st = fill_range(db_, range, aggregate_labels); !st) return fail(st.error());
  auto current = read_aggregate(db_, fmt::format(fmt::runtime(kAggregate), "temp.stats_range"),
                                nullptr, kAggregateLabel);
  if (!current) return fail(current.error());
  auto previous = period_aggregate(prev_from, prev_to);
  if (!previous) return fail(previous.error());
  auto lists = read_top_lists(db_, kPeriodLists);
  if (!lists) return fail(lists.error());
  auto days = days_of_range(db_, range);
  if (!days) return fail(days.error());

  take_period(s, *current);
  s.prev_plays = previous->plays;
  s.prev_unique_tracks = previous->unique_tracks;
  s.prev_unique_artists = previous->unique_artists;
  s.prev_unique_albums = previous->unique_albums;
  s.prev_duration_secs = previous->duration_secs;
  take_lists(s, std::move(*lists));
  s.daily_plays = std::move(*days);
  return s;
}

namespace detail {

int64_t total(sqlite3* db, std::string_view sql) {
  auto stmt = Statement::prepare(db, sql);
  if (!stmt) return 0;
  auto more = stmt->step();
  if (!more || !*more) return 0;
  sql::Row row(*stmt);
  const int64_t value = row.i64(0);
  return row.error() ? 0 : value;
}

}  // namespace detail

}  // namespace halvo::cache
