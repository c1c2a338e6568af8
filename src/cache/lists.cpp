#include <fmt/core.h>

#include "cache/cache.h"
#include "cache/internal.h"

namespace halvo::cache {

using detail::labelled;
using detail::Labels;
using sql::Statement;

namespace {

// Prepares `sql`, lets `bind` bind its parameters and reads every row with `convert`.
template <class T, class Bind, class Convert>
Result<std::vector<T>> read_list(sqlite3* db, std::string_view sql, const Labels& labels, Bind bind,
                                 Convert convert, std::size_t expected = 0) {
  auto stmt = Statement::prepare(db, sql);
  if (!stmt) return labelled(labels.prepare, stmt.error());
  if (auto st = bind(*stmt); !st) return labelled(labels.query, st.error());
  return detail::collect<T>(*stmt, labels.row, convert, expected);
}

Status bind_pair(Statement& s, int first, int64_t a, int64_t b) {
  if (auto st = s.bind_int(first, a); !st) return st;
  return s.bind_int(first + 1, b);
}

// The ORDER BY of a track page. Only these fixed texts ever reach the statement.
//
// Missing values sort last in both directions; "(col IS NULL)" as a first key states that in a
// form the matching expression indexes serve, and gives the same rows as NULLS LAST. Titles are
// never missing, so the title order needs no such key, and its tie-break would repeat it.
std::string_view track_order(std::string_view sort_field, bool desc) {
  if (sort_field == "artist") {
    return desc ? "(artist IS NULL), artist DESC, title ASC"
                : "(artist IS NULL), artist ASC, title ASC";
  }
  if (sort_field == "created") {
    return desc ? "(created IS NULL), created DESC, title ASC"
                : "(created IS NULL), created ASC, title ASC";
  }
  if (sort_field == "play_count") {
    return desc ? "(play_count IS NULL), play_count DESC, title ASC"
                : "(play_count IS NULL), play_count ASC, title ASC";
  }
  if (sort_field == "user_rating") {
    return desc ? "(user_rating IS NULL), user_rating DESC, title ASC"
                : "(user_rating IS NULL), user_rating ASC, title ASC";
  }
  return desc ? "title DESC" : "title ASC";
}

}  // namespace

namespace detail {

std::string track_page_sql(std::string_view sort_field, bool desc) {
  // The page is chosen from the sort index alone (no table row is read for the rows skipped),
  // then its rows are read and put back in the same order.
  return fmt::format(
      "SELECT {0} FROM tracks WHERE rowid IN "
      "(SELECT rowid FROM tracks ORDER BY {1} LIMIT ?1 OFFSET ?2) ORDER BY {1}",
      kTrackColumns, track_order(sort_field, desc));
}

std::string rated_tracks_sql() {
  // Read in the order of the descending rating page's index: "(user_rating IS NULL) = 0", true
  // of every rated track, selects the part of it that holds them.
  return fmt::format(
      "SELECT {} FROM tracks WHERE (user_rating IS NULL) = 0 AND user_rating > 0 "
      "ORDER BY user_rating DESC, title ASC LIMIT ?1 OFFSET ?2",
      kTrackColumns);
}

std::string genre_tracks_sql() {
  // Tracks equal in every key (two albums of one name and artist) keep the order of their rowids,
  // as they had when an index of the genre alone picked them.
  return fmt::format(
      "SELECT {} FROM tracks WHERE genre = ?1 ORDER BY artist, album, track_num, rowid "
      "LIMIT ?2 OFFSET ?3",
      kTrackColumns);
}

}  // namespace detail

// ------------------------------------------------------------------------------- track lists

Result<std::vector<CachedTrack>> Cache::get_tracks_paged(int32_t offset, int32_t limit,
                                                         std::string_view sort_field,
                                                         std::string_view sort_dir) const {
  return read_list<CachedTrack>(
      db_, detail::track_page_sql(sort_field, sort_dir == "desc"), Labels::generic(),
      [&](Statement& s) { return bind_pair(s, 1, limit, offset); }, detail::read_cached_track);
}

Result<std::vector<CachedTrack>> Cache::get_tracks_by_genre(std::string_view genre, int32_t offset,
                                                            int32_t limit) const {
  return read_list<CachedTrack>(
      db_, detail::genre_tracks_sql(), Labels::generic(),
      [&](Statement& s) -> Status {
        if (auto st = s.bind_text(1, genre); !st) return st;
        return bind_pair(s, 2, limit, offset);
      },
      detail::read_cached_track);
}

Result<std::vector<CachedTrack>> Cache::get_tracks_by_rating(int32_t offset, int32_t limit) const {
  return read_list<CachedTrack>(
      db_, detail::rated_tracks_sql(), Labels::generic(),
      [&](Statement& s) { return bind_pair(s, 1, limit, offset); }, detail::read_cached_track);
}

// ------------------------------------------------------------------------------- albums, genres

Result<std::vector<subsonic::Album>> Cache::get_all_albums() const {
  const std::string sql = fmt::format(
      "SELECT {} FROM albums ORDER BY year DESC NULLS LAST, name ASC", detail::kAlbumColumns);
  // Counted first: tens of thousands of albums grown into a list by doubling would each be moved
  // into new memory again at every step.
  return read_list<subsonic::Album>(
      db_, sql, Labels::generic(), [](Statement&) -> Status { return {}; }, detail::read_album,
      // A failed count makes no room; the read that follows reports the failure.
      static_cast<std::size_t>(detail::total(db_, "SELECT COUNT(*) FROM albums")));
}

Result<std::vector<subsonic::Genre>> Cache::get_genres() const {
  return read_list<subsonic::Genre>(
      db_, detail::kGenresSql, Labels::generic(), [](Statement&) -> Status { return {}; },
      [](sql::Row& r) {
        return subsonic::Genre{r.text(0), r.i32(1), r.i32(2)};
      });
}

// ------------------------------------------------------------------------------- lookups

Result<std::optional<subsonic::Song>> Cache::get_track_by_id(std::string_view id) const {
  constexpr std::string_view kLabel = "get_track_by_id error: ";
  auto stmt = Statement::prepare(
      db_, fmt::format("SELECT {} FROM tracks WHERE id = ?1", detail::kTrackColumns));
  if (!stmt) return labelled(kLabel, stmt.error());
  if (auto st = stmt->bind_text(1, id); !st) return labelled(kLabel, st.error());
  auto more = stmt->step();
  if (!more) return labelled(kLabel, more.error());
  if (!*more) return std::optional<subsonic::Song>();
  sql::Row row(*stmt);
  auto song = detail::read_song(row);
  if (row.error()) return labelled(kLabel, *row.error());
  return std::optional<subsonic::Song>(std::move(song));
}

namespace {

// The head row of a lookup (album or artist) by id: none when absent. Binding, stepping and
// converting it fail with "Query error: {}"; preparing with "Prepare error: {}".
template <class T, class Convert>
Result<std::optional<T>> read_head(sqlite3* db, std::string_view sql, std::string_view id,
                                   Convert convert) {
  const auto labels = Labels::generic();
  auto stmt = Statement::prepare(db, sql);
  if (!stmt) return labelled(labels.prepare, stmt.error());
  if (auto st = stmt->bind_text(1, id); !st) return labelled(labels.query, st.error());
  auto more = stmt->step();
  if (!more) return labelled(labels.query, more.error());
  if (!*more) return std::optional<T>();
  sql::Row row(*stmt);
  T value = convert(row);
  if (row.error()) return labelled(labels.query, *row.error());
  return std::optional<T>(std::move(value));
}

}  // namespace

Result<std::optional<subsonic::AlbumDetail>> Cache::get_album_with_tracks(
    std::string_view id) const {
  auto album = read_head<subsonic::Album>(
      db_, fmt::format("SELECT {} FROM albums WHERE id = ?1", detail::kAlbumColumns), id,
      detail::read_album);
  if (!album) return fail(album.error());
  if (!*album) return std::optional<subsonic::AlbumDetail>();
  auto songs = read_list<subsonic::Song>(
      db_,
      fmt::format("SELECT {} FROM tracks WHERE album_id = ?1 ORDER BY disc_number, track_num",
                  detail::kTrackColumns),
      Labels::generic(), [&](Statement& s) { return s.bind_text(1, id); }, detail::read_song);
  if (!songs) return fail(songs.error());
  const auto& a = **album;
  return std::optional<subsonic::AlbumDetail>(
      subsonic::AlbumDetail{a.id, a.name, a.artist, a.artist_id, a.cover_art, a.song_count,
                            a.duration, a.year, a.genre, std::move(*songs), a.user_rating});
}

Result<std::optional<subsonic::ArtistDetail>> Cache::get_artist_with_albums(
    std::string_view id) const {
  auto artist = read_head<subsonic::Artist>(
      db_, "SELECT id, name, album_count, cover_art FROM artists WHERE id = ?1", id,
      detail::read_artist);
  if (!artist) return fail(artist.error());
  if (!*artist) return std::optional<subsonic::ArtistDetail>();
  auto albums = read_list<subsonic::Album>(
      db_,
      fmt::format("SELECT {} FROM albums WHERE artist_id = ?1 ORDER BY year, name",
                  detail::kAlbumColumns),
      Labels::generic(), [&](Statement& s) { return s.bind_text(1, id); }, detail::read_album);
  if (!albums) return fail(albums.error());
  const auto& a = **artist;
  return std::optional<subsonic::ArtistDetail>(
      subsonic::ArtistDetail{a.id, a.name, a.album_count, a.cover_art, std::move(*albums)});
}

}  // namespace halvo::cache
