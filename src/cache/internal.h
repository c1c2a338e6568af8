#pragma once

// Pieces shared by the cache's operation files: error labels, the fixed column lists and the
// strict row conversions.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "cache/records.h"
#include "cache/sqlite.h"
#include "subsonic/records.h"
#include "util/result.h"

namespace halvo::cache::detail {

// The three labels of a reading operation: statement not prepared, parameters not bound, a row
// step or conversion failed. Each is a prefix put in front of the database's text.
struct Labels {
  std::string prepare;
  std::string query;
  std::string row;

  static Labels generic() { return {"Prepare error: ", "Query error: ", "Row error: "}; }
  static Labels named(std::string_view name) {
    const std::string n(name);
    return {n + ": ", n + " query: ", n + " row: "};
  }
};

inline std::unexpected<std::string> labelled(std::string_view label, std::string_view text) {
  return fail(std::string(label) + std::string(text));
}

// The sixteen columns of every track list, in record order.
inline constexpr std::string_view kTrackColumns =
    "id, title, album, album_id, artist, artist_id, track_num, year, genre, duration, bit_rate, "
    "cover_art, user_rating, disc_number, play_count, created";
inline constexpr std::string_view kTrackColumnsT =
    "t.id, t.title, t.album, t.album_id, t.artist, t.artist_id, t.track_num, t.year, t.genre, "
    "t.duration, t.bit_rate, t.cover_art, t.user_rating, t.disc_number, t.play_count, t.created";
inline constexpr std::string_view kAlbumColumns =
    "id, name, artist, artist_id, cover_art, song_count, duration, year, genre, user_rating";
inline constexpr std::string_view kAlbumColumnsA =
    "a.id, a.name, a.artist, a.artist_id, a.cover_art, a.song_count, a.duration, a.year, a.genre, "
    "a.user_rating";

// The server play counts summed over the library and per artist, album and genre, which the
// all-time statistics read (play_sums.cpp). Every write to `tracks` that changes one of the
// summed columns keeps them in step through `PlaySums`.
//
// Creates the sums when the file has none, and makes them afresh when a version of the program
// that kept none may have written the file since.
Status prepare_play_sums(sqlite3* db);

// One value of a track as the sums read it: its storage type and value (text and blob bytes are
// borrowed from the record or the row they were read from).
struct SumValue {
  int type = SQLITE_NULL;
  int64_t integer = 0;
  double real = 0;
  std::string_view bytes;

  static SumValue of(const sqlite3_value* value);
};

// A track's play count, duration, artist id, album id and genre.
using TrackSums = std::array<SumValue, 5>;

class PlaySums {
 public:
  explicit PlaySums(sql::StatementCache& statements) : statements_(statements) {}
  Status add(const TrackSums& track) { return apply("+", track); }
  Status take_away(const TrackSums& track) { return apply("-", track); }

 private:
  Status apply(std::string_view sign, const TrackSums& track);
  sql::StatementCache& statements_;
};

// The statements of the track lists whose order or filter an index serves: a page in a sort
// field and direction (?1 limit, ?2 offset; an unknown field sorts by title), the rated tracks
// (?1 limit, ?2 offset), a genre's tracks (?1 genre, ?2 limit, ?3 offset), the genres with their
// track and album counts, and the number of distinct non-empty genres.
std::string track_page_sql(std::string_view sort_field, bool desc);
std::string rated_tracks_sql();
std::string genre_tracks_sql();
inline constexpr std::string_view kGenresSql =
    "SELECT genre, COUNT(*) as song_count, COUNT(DISTINCT album_id) as album_count "
    "FROM tracks WHERE genre IS NOT NULL AND genre != '' GROUP BY genre ORDER BY genre";
// Steps an index that leads with the genre from one value to the next rather than reading an
// entry per track.
inline constexpr std::string_view kGenreTotalSql =
    "WITH RECURSIVE g(genre) AS (SELECT MIN(genre) FROM tracks WHERE genre > '' "
    "UNION ALL SELECT (SELECT MIN(genre) FROM tracks WHERE genre > g.genre) FROM g "
    "WHERE g.genre IS NOT NULL) SELECT COUNT(genre) FROM g";

// The one number a statement answers (a count or a sum); any failure counts as 0.
int64_t total(sqlite3* db, std::string_view sql);

// Row conversions (columns read by position from 0). The row's error says what failed.
CachedTrack read_cached_track(sql::Row& row);
subsonic::Song read_song(sql::Row& row);
subsonic::Album read_album(sql::Row& row);
subsonic::Artist read_artist(sql::Row& row);

// Steps through a prepared and bound statement, converting every row; the first failure fails
// the whole list with `row_label`. `expected` rows are made room for at once.
template <class T, class Convert>
Result<std::vector<T>> collect(sql::Statement& stmt, std::string_view row_label, Convert convert,
                               std::size_t expected = 0) {
  std::vector<T> out;
  out.reserve(expected);
  for (;;) {
    auto more = stmt.step();
    if (!more) return labelled(row_label, more.error());
    if (!*more) return out;
    sql::Row row(stmt);
    T value = convert(row);
    if (row.error()) return labelled(row_label, *row.error());
    out.push_back(std::move(value));
  }
}

}  // namespace halvo::cache::detail
