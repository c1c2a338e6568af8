#include <fmt/core.h>

#include <cstdio>
#include <ctime>

#include "cache/cache.h"
#include "cache/internal.h"

namespace halvo::cache {

using detail::labelled;
using detail::Labels;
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

// A library total: any failure counts as 0.
int64_t total(sqlite3* db, std::string_view sql) {
  auto stmt = Statement::prepare(db, sql);
  if (!stmt) return 0;
  auto more = stmt->step();
  if (!more || !*more) return 0;
  sql::Row row(*stmt);
  const int64_t value = row.i64(0);
  return row.error() ? 0 : value;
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

constexpr std::string_view kInRange = "ph.played_at >= ?1 AND ph.played_at < ?2";

}  // namespace

Result<PeriodAggregate> Cache::period_aggregate(std::string_view from, std::string_view to) const {
  constexpr std::string_view kLabel = "Period aggregate error: ";
  const Range range = utc_range(from, to);
  auto stmt = Statement::prepare(
      db_, fmt::format("SELECT COUNT(*), COUNT(DISTINCT ph.track_id), COUNT(DISTINCT t.artist_id), "
                       "COUNT(DISTINCT t.album_id), COALESCE(SUM(COALESCE(t.duration, 0)), 0) "
                       "FROM play_history ph LEFT JOIN tracks t ON t.id = ph.track_id WHERE {}",
                       kInRange));
  if (!stmt) return labelled(kLabel, stmt.error());
  Status st = stmt->bind_text(1, range.from);
  if (st) st = stmt->bind_text(2, range.to);
  if (!st) return labelled(kLabel, st.error());
  auto more = stmt->step();
  if (!more) return labelled(kLabel, more.error());
  if (!*more) return labelled(kLabel, "no row");
  sql::Row row(*stmt);
  PeriodAggregate out{row.i64(0), row.i64(1), row.i64(2), row.i64(3), row.i64(4)};
  if (row.error()) return labelled(kLabel, *row.error());
  return out;
}

Result<std::vector<DailyPlays>> Cache::daily_plays(std::string_view from, std::string_view to) const {
  const Range range = utc_range(from, to);
  return list_query<DailyPlays>(
      db_, "daily_plays",
      fmt::format("SELECT date(ph.played_at, 'localtime') AS day, COUNT(*), "
                  "COALESCE(SUM(COALESCE(t.duration, 0)), 0) "
                  "FROM play_history ph LEFT JOIN tracks t ON t.id = ph.track_id "
                  "WHERE {} GROUP BY day ORDER BY day",
                  kInRange),
      &range, [](sql::Row& r) { return DailyPlays{r.text(0), r.i64(1), r.i64(2)}; });
}

Result<LibraryStats> Cache::get_stats(std::string_view from, std::string_view to,
                                      std::string_view prev_from, std::string_view prev_to,
                                      bool all_time) const {
  LibraryStats s;
  s.total_tracks = total(db_, "SELECT COUNT(*) FROM tracks");
  s.total_albums = total(db_, "SELECT COUNT(*) FROM albums");
  s.total_artists = total(db_, "SELECT COUNT(*) FROM artists");
  // The distinct non-empty genres, found by stepping the genre index from one value to the next
  // rather than reading an entry per track.
  s.total_genres = total(
      db_,
      "WITH RECURSIVE g(genre) AS (SELECT MIN(genre) FROM tracks WHERE genre > '' "
      "UNION ALL SELECT (SELECT MIN(genre) FROM tracks WHERE genre > g.genre) FROM g "
      "WHERE g.genre IS NOT NULL) SELECT COUNT(genre) FROM g");
  // Tracks without plays add nothing to the sums, so only the others are read.
  s.total_play_count =
      total(db_, "SELECT COALESCE(SUM(play_count), 0) FROM tracks WHERE play_count != 0");
  s.total_play_duration_secs = total(
      db_,
      "SELECT COALESCE(SUM(COALESCE(duration,0) * COALESCE(play_count,0)), 0) FROM tracks "
      "WHERE play_count != 0");

  if (all_time) {
    auto tracks = list_query<TopTrack>(
        db_, "top_tracks_all_time",
        "SELECT id, title, artist, album, cover_art, album_id, artist_id, "
        "COALESCE(play_count, 0) AS plays FROM tracks WHERE play_count > 0 "
        "ORDER BY play_count DESC LIMIT 10",
        nullptr, read_top_track);
    if (!tracks) return fail(tracks.error());
    // The groups are summed over the played tracks alone (an index holds exactly those) before
    // the few resulting rows meet the artist and album tables. A track id is unique, so its
    // distinct count within a group is the group's row count.
    auto artists = list_query<TopArtist>(
        db_, "top_artists_all_time",
        "SELECT a.id, a.name, a.cover_art, g.plays, g.track_count FROM "
        "(SELECT artist_id, SUM(COALESCE(play_count, 0)) AS plays, COUNT(*) AS track_count "
        "FROM tracks WHERE play_count > 0 AND artist_id IS NOT NULL GROUP BY artist_id) g "
        "JOIN artists a ON a.id = g.artist_id ORDER BY g.plays DESC LIMIT 10",
        nullptr, read_top_artist);
    if (!artists) return fail(artists.error());
    auto albums = list_query<TopAlbum>(
        db_, "top_albums_all_time",
        "SELECT a.id, a.name, a.artist, a.cover_art, a.artist_id, g.plays FROM "
        "(SELECT album_id, SUM(COALESCE(play_count, 0)) AS plays "
        "FROM tracks WHERE play_count > 0 AND album_id IS NOT NULL GROUP BY album_id) g "
        "JOIN albums a ON a.id = g.album_id ORDER BY g.plays DESC LIMIT 10",
        nullptr, read_top_album);
    if (!albums) return fail(albums.error());
    auto genres = list_query<TopGenre>(
        db_, "top_genres_all_time",
        "SELECT genre, SUM(COALESCE(play_count, 0)) AS plays, COUNT(*) FROM tracks "
        "WHERE play_count > 0 AND genre IS NOT NULL AND genre != '' "
        "GROUP BY genre ORDER BY plays DESC LIMIT 8",
        nullptr, read_top_genre);
    if (!genres) return fail(genres.error());
    s.top_tracks = std::move(*tracks);
    s.top_artists = std::move(*artists);
    s.top_albums = std::move(*albums);
    s.top_genres = std::move(*genres);
    s.period_plays = s.total_play_count;
    s.period_unique_tracks = s.total_tracks;
    s.period_unique_artists = s.total_artists;
    s.period_unique_albums = s.total_albums;
    s.period_duration_secs = s.total_play_duration_secs;
    return s;
  }

  auto current = period_aggregate(from, to);
  if (!current) return fail(current.error());
  auto previous = period_aggregate(prev_from, prev_to);
  if (!previous) return fail(previous.error());

  const Range range = utc_range(from, to);
  auto tracks = list_query<TopTrack>(
      db_, "top_tracks_period",
      fmt::format("SELECT t.id, t.title, t.artist, t.album, t.cover_art, t.album_id, t.artist_id, "
                  "COUNT(*) AS plays FROM play_history ph JOIN tracks t ON t.id = ph.track_id "
                  "WHERE {} GROUP BY t.id ORDER BY plays DESC LIMIT 10",
                  kInRange),
      &range, read_top_track);
  if (!tracks) return fail(tracks.error());
  auto artists = list_query<TopArtist>(
      db_, "top_artists_period",
      fmt::format("SELECT a.id, a.name, a.cover_art, COUNT(*) AS plays, "
                  "COUNT(DISTINCT ph.track_id) FROM play_history ph "
                  "JOIN tracks t ON t.id = ph.track_id JOIN artists a ON a.id = t.artist_id "
                  "WHERE {} GROUP BY a.id ORDER BY plays DESC LIMIT 10",
                  kInRange),
      &range, read_top_artist);
  if (!artists) return fail(artists.error());
  auto albums = list_query<TopAlbum>(
      db_, "top_albums_period",
      fmt::format("SELECT a.id, a.name, a.artist, a.cover_art, a.artist_id, COUNT(*) AS plays "
                  "FROM play_history ph JOIN tracks t ON t.id = ph.track_id "
                  "JOIN albums a ON a.id = t.album_id "
                  "WHERE {} GROUP BY a.id ORDER BY plays DESC LIMIT 10",
                  kInRange),
      &range, read_top_album);
  if (!albums) return fail(albums.error());
  auto genres = list_query<TopGenre>(
      db_, "top_genres_period",
      fmt::format("SELECT t.genre, COUNT(*) AS plays, COUNT(DISTINCT ph.track_id) "
                  "FROM play_history ph JOIN tracks t ON t.id = ph.track_id "
                  "WHERE {} AND t.genre IS NOT NULL AND t.genre != '' "
                  "GROUP BY t.genre ORDER BY plays DESC LIMIT 8",
                  kInRange),
      &range, read_top_genre);
  if (!genres) return fail(genres.error());
  auto days = daily_plays(from, to);
  if (!days) return fail(days.error());

  s.period_plays = current->plays;
  s.period_unique_tracks = current->unique_tracks;
  s.period_unique_artists = current->unique_artists;
  s.period_unique_albums = current->unique_albums;
  s.period_duration_secs = current->duration_secs;
  s.prev_plays = previous->plays;
  s.prev_unique_tracks = previous->unique_tracks;
  s.prev_unique_artists = previous->unique_artists;
  s.prev_unique_albums = previous->unique_albums;
  s.prev_duration_secs = previous->duration_secs;
  s.top_tracks = std::move(*tracks);
  s.top_artists = std::move(*artists);
  s.top_albums = std::move(*albums);
  s.top_genres = std::move(*genres);
  s.daily_plays = std::move(*days);
  return s;
}

}  // namespace halvo::cache
