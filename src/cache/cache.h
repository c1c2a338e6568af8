#pragma once

// The local library cache: one SQLite connection to `library.db` in the data folder, holding the
// server's artists, albums, tracks and playlists (as tags), the local play history and the sync's
// bookkeeping. Every operation answers its value or one labelled error text.
//
// Not thread-safe by design: callers serialise every use with the application's cache lock, and
// may hold it across a `write_batch`.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/records.h"
#include "subsonic/records.h"
#include "util/result.h"

struct sqlite3;

namespace halvo::cache {

namespace sql {
class StatementCache;
}
namespace detail {
class Checkpointer;
}

// The search text as full-text terms: split at Unicode white space, each word quoted as a
// full-text string (inner quotes doubled) and marked as a prefix. Typed punctuation and operator
// words are searched for, never read as query syntax. Empty or blank text yields no terms.
std::vector<std::string> build_fts_query(std::string_view text);

// The library tables whose rows follow the server's listing.
enum class LibraryTable { Artists, Albums, Tracks };

// A stored row as the removal of what the server no longer lists judges it: its row id, its id,
// and what it belongs to (an album's artist id, a track's album id; none for an artist).
struct StoredRow {
  int64_t rowid = 0;
  std::string id;
  std::optional<std::string> parent;
};

// How a write treats the stored rating of a row that is stored already.
enum class RatingWrite {
  KeepUnlessRated,  // only a rating above 0 replaces the stored one
  AsListed,         // the record's rating replaces it, none included (the server's own listing)
};

class Cache {
 public:
  // Opens or creates `data_dir / "library.db"`, creating the folder; switches to write-ahead
  // logging, creates the schema, adds the columns an older file lacks, and rebuilds the artist
  // and album full-text indexes.
  static Result<std::unique_ptr<Cache>> open(const std::filesystem::path& data_dir);

  ~Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // The database file this cache has open.
  std::filesystem::path file() const;

  // ---------------------------------------------------------------- library writes
  // Each upsert writes its row and its full-text entry as one unit: on failure neither changes.
  // An album or track that is stored already is updated in place, in the columns whose value
  // changes, and its full-text entry only when its text changes: writing it again unchanged
  // writes nothing. An artist's row is replaced, with a new row id.
  Status upsert_artist(const subsonic::Artist& artist);
  Status upsert_album(const subsonic::Album& album,
                      RatingWrite rating = RatingWrite::KeepUnlessRated);
  Status upsert_track(const subsonic::Song& song,
                      RatingWrite rating = RatingWrite::KeepUnlessRated);

  // Runs `body` (which calls the writes above) as one transaction: committed when it succeeds,
  // rolled back as a whole when it fails. Used per album by the sync. Nested calls become
  // savepoints. Fails with the body's text, "Batch begin error: {}" or "Batch commit error: {}".
  Status write_batch(const std::function<Status()>& body);

  // Copies the write-ahead log into the database file and cuts the log file to nothing (after a
  // large write such as a sync, whose log would otherwise keep its size on the disk). Fails
  // "Log fold error: {}", the log then left as it was.
  Status fold_log();

  Result<int64_t> track_count() const;
  Result<bool> album_exists(std::string_view album_id) const;
  Result<std::optional<std::string>> get_sync_meta(std::string_view key) const;
  Status set_sync_meta(std::string_view key, std::string_view value);

  // ---------------------------------------------------------------- removals
  // The highest row id of `table`, 0 when it is empty.
  Result<int64_t> last_row_id(LibraryTable table) const;
  // Up to `limit` rows of `table` whose row id is above `after` and at most `last`, in row-id
  // order. Fails "stored_rows: {}".
  Result<std::vector<StoredRow>> stored_rows(LibraryTable table, int64_t after, int64_t last,
                                             int32_t limit) const;
  // Removes the rows of `table` with these ids, with their full-text entries and, for tracks,
  // their share of the play sums; ids not stored are passed over. The play history keeps its
  // rows, and so do the playlists' members, which follow the server's playlists. One unit: on
  // failure nothing changes. Fails "Remove error: {}".
  Status remove_rows(LibraryTable table, const std::vector<std::string>& ids);

  // ---------------------------------------------------------------- ratings and play history
  Status set_track_rating(std::string_view id, int32_t rating);
  Status set_album_rating(std::string_view id, int32_t rating);
  // One play now (the database's current UTC time).
  Status record_play(std::string_view track_id);
  // One play at `at`, stored in the history's UTC form to the second.
  Status record_play(std::string_view track_id, std::chrono::system_clock::time_point at);

  // ---------------------------------------------------------------- full-text search
  Result<std::vector<subsonic::Artist>> search_artists(std::string_view query) const;
  Result<std::vector<subsonic::Album>> search_albums(std::string_view query) const;
  Result<std::vector<CachedTrack>> search_tracks(std::string_view query) const;

  // ---------------------------------------------------------------- track lists
  // `sort_field` "artist", "created", "play_count" or "user_rating" (anything else: title);
  // `sort_dir` exactly "desc" descends, anything else ascends. Missing values sort last.
  Result<std::vector<CachedTrack>> get_tracks_paged(int32_t offset, int32_t limit,
                                                    std::string_view sort_field,
                                                    std::string_view sort_dir) const;
  Result<std::vector<CachedTrack>> get_tracks_by_genre(std::string_view genre, int32_t offset,
                                                       int32_t limit) const;
  Result<std::vector<CachedTrack>> get_tracks_by_rating(int32_t offset, int32_t limit) const;

  // ---------------------------------------------------------------- album list, genres, lookups
  Result<std::vector<subsonic::Album>> get_all_albums() const;
  Result<std::vector<subsonic::Genre>> get_genres() const;
  Result<std::optional<subsonic::Song>> get_track_by_id(std::string_view id) const;
  Result<std::optional<subsonic::AlbumDetail>> get_album_with_tracks(std::string_view id) const;
  Result<std::optional<subsonic::ArtistDetail>> get_artist_with_albums(std::string_view id) const;

  // ---------------------------------------------------------------- playlists and tags
  Status upsert_playlist_row(std::string_view playlist_id, std::string_view name);
  Status delete_playlist(std::string_view playlist_id);
  Status delete_playlists_not_in(const std::vector<std::string>& keep_ids);
  Result<std::vector<subsonic::PlaylistSummary>> get_cached_playlists() const;
  Result<std::optional<std::string>> find_playlist_id_by_name_ci(std::string_view name) const;
  Status clear_playlist_tracks(std::string_view playlist_id);
  // The playlist's members become `track_ids` in the server's order, each at its 0-based index.
  // A track listed more than once is kept once, at the index of its first occurrence.
  Status set_playlist_tracks_bulk(std::string_view playlist_id,
                                  const std::vector<std::string>& track_ids);
  Result<bool> append_playlist_track_if_missing(std::string_view playlist_id,
                                                std::string_view track_id);
  Result<bool> playlist_has_track(std::string_view playlist_id, std::string_view track_id) const;
  Result<std::optional<int32_t>> get_track_position_in_playlist(std::string_view playlist_id,
                                                                std::string_view track_id) const;
  Result<std::vector<CachedTrack>> get_flat_songs_for_playlist(std::string_view playlist_id,
                                                               int32_t offset, int32_t limit) const;
  Result<std::vector<std::vector<TagInfo>>> get_tags_for_track_ids(
      const std::vector<std::string>& track_ids) const;
  Result<std::vector<std::string>> get_tag_names_for_track(std::string_view track_id) const;
  // After a track was taken off the server's playlist: the playlist's members become
  // `members_after`, the server's list after the removal, each at its index there (a track
  // listed twice at its first). One transaction: on failure nothing changes.
  Status remove_track_from_playlist(std::string_view playlist_id,
                                    const std::vector<std::string>& members_after);
  Status rename_playlist(std::string_view playlist_id, std::string_view name);
  Status set_playlist_color(std::string_view playlist_id, std::string_view color);

  // ---------------------------------------------------------------- listening statistics
  // Bounds are local wall-clock times "%Y-%m-%d %H:%M:%S"; ranges are [from, to). With
  // `all_time` the bounds are not read.
  Result<LibraryStats> get_stats(std::string_view from, std::string_view to,
                                 std::string_view prev_from, std::string_view prev_to,
                                 bool all_time) const;
  Result<PeriodAggregate> period_aggregate(std::string_view from, std::string_view to) const;
  Result<std::vector<DailyPlays>> daily_plays(std::string_view from, std::string_view to) const;

 private:
  explicit Cache(sqlite3* db);
  // Runs one record's writes as a unit: inside its own savepoint, or, inside a batch, without one
  // (each savepoint would make the full-text tables flush their pending terms); a failure there
  // marks the batch, which is then rolled back as a whole even if its body goes on and succeeds.
  // `label` goes in front of a savepoint's own failure; `write` labels its failures itself.
  Status write_unit(std::string_view label, const std::function<Status()>& write);

  sqlite3* db_;
  std::unique_ptr<sql::StatementCache> statements_;  // the write path's statements
  std::unique_ptr<detail::Checkpointer> checkpointer_;
  int batch_depth_ = 0;
  std::optional<std::string> batch_failure_;
};

}  // namespace halvo::cache
