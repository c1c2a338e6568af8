#include "cache/cache.h"

#include <sqlite3.h>

#include <fmt/core.h>

#include <system_error>

#include "cache/internal.h"
#include "cache/sqlite.h"

namespace halvo::cache {

using detail::labelled;
using sql::Statement;

namespace {

constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS artists (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  album_count INTEGER,
  cover_art TEXT
);
CREATE TABLE IF NOT EXISTS albums (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  artist TEXT,
  artist_id TEXT,
  cover_art TEXT,
  song_count INTEGER,
  duration INTEGER,
  year INTEGER,
  genre TEXT,
  user_rating INTEGER DEFAULT 0
);
CREATE TABLE IF NOT EXISTS tracks (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  album TEXT,
  album_id TEXT,
  artist TEXT,
  artist_id TEXT,
  track_num INTEGER,
  year INTEGER,
  genre TEXT,
  duration INTEGER,
  bit_rate INTEGER,
  cover_art TEXT,
  user_rating INTEGER DEFAULT 0,
  disc_number INTEGER
);
CREATE VIRTUAL TABLE IF NOT EXISTS tracks_fts USING fts5(
  title, album, artist, genre, content='tracks', content_rowid='rowid'
);
CREATE VIRTUAL TABLE IF NOT EXISTS artists_fts USING fts5(
  name, content='artists', content_rowid='rowid'
);
CREATE VIRTUAL TABLE IF NOT EXISTS albums_fts USING fts5(
  name, artist, content='albums', content_rowid='rowid'
);
CREATE INDEX IF NOT EXISTS idx_tracks_rating ON tracks(user_rating DESC);
CREATE INDEX IF NOT EXISTS idx_tracks_album ON tracks(album_id);
CREATE INDEX IF NOT EXISTS idx_tracks_artist ON tracks(artist_id);
CREATE INDEX IF NOT EXISTS idx_tracks_genre ON tracks(genre);
CREATE TABLE IF NOT EXISTS sync_meta (
  key TEXT PRIMARY KEY,
  value TEXT
);
CREATE TABLE IF NOT EXISTS play_history (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  track_id TEXT NOT NULL,
  played_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_play_history_played_at ON play_history(played_at);
CREATE INDEX IF NOT EXISTS idx_play_history_track ON play_history(track_id);
CREATE TABLE IF NOT EXISTS playlists (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS playlist_tracks (
  playlist_id TEXT NOT NULL,
  track_id TEXT NOT NULL,
  position INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (playlist_id, track_id)
);
CREATE INDEX IF NOT EXISTS idx_playlist_tracks_track ON playlist_tracks(track_id);
CREATE INDEX IF NOT EXISTS idx_playlist_tracks_pl_pos ON playlist_tracks(playlist_id, position);
)sql";

constexpr std::string_view kMigrations[] = {
    "ALTER TABLE albums ADD COLUMN user_rating INTEGER DEFAULT 0",
    "ALTER TABLE tracks ADD COLUMN play_count INTEGER DEFAULT 0",
    "ALTER TABLE tracks ADD COLUMN created TEXT",
    "ALTER TABLE playlists ADD COLUMN color TEXT NOT NULL DEFAULT 'default'",
};

// Created once the migrated columns exist. The first is the play-count index every database has;
// the others serve the sorted pages, the genre counts, an artist's albums and the statistics at
// library sizes of a million tracks.
constexpr std::string_view kLateIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_tracks_play_count ON tracks(play_count DESC);
CREATE INDEX IF NOT EXISTS idx_tracks_title ON tracks(title);
CREATE INDEX IF NOT EXISTS idx_tracks_page_artist_asc ON tracks((artist IS NULL), artist, title);
CREATE INDEX IF NOT EXISTS idx_tracks_page_artist_desc ON tracks((artist IS NULL), artist DESC, title);
CREATE INDEX IF NOT EXISTS idx_tracks_page_created_asc ON tracks((created IS NULL), created, title);
CREATE INDEX IF NOT EXISTS idx_tracks_page_created_desc ON tracks((created IS NULL), created DESC, title);
CREATE INDEX IF NOT EXISTS idx_tracks_page_play_count_asc ON tracks((play_count IS NULL), play_count, title);
CREATE INDEX IF NOT EXISTS idx_tracks_page_play_count_desc ON tracks((play_count IS NULL), play_count DESC, title);
CREATE INDEX IF NOT EXISTS idx_tracks_page_user_rating_asc ON tracks((user_rating IS NULL), user_rating, title);
CREATE INDEX IF NOT EXISTS idx_tracks_page_user_rating_desc ON tracks((user_rating IS NULL), user_rating DESC, title);
CREATE INDEX IF NOT EXISTS idx_tracks_genre_album ON tracks(genre, album_id);
CREATE INDEX IF NOT EXISTS idx_albums_artist ON albums(artist_id);
CREATE INDEX IF NOT EXISTS idx_tracks_played_artist ON tracks(artist_id, play_count) WHERE play_count > 0;
CREATE INDEX IF NOT EXISTS idx_tracks_played_album ON tracks(album_id, play_count) WHERE play_count > 0;
CREATE INDEX IF NOT EXISTS idx_tracks_played_genre ON tracks(genre, play_count) WHERE play_count > 0;
CREATE INDEX IF NOT EXISTS idx_tracks_played_time ON tracks(play_count, duration) WHERE play_count != 0;
)sql";

constexpr std::string_view kRebuild =
    "INSERT INTO artists_fts(artists_fts) VALUES('rebuild');"
    "INSERT INTO albums_fts(albums_fts) VALUES('rebuild');";

// Runs one statement with its parameters bound by `bind`, ignoring rows.
template <class Bind>
Status run_statement(sqlite3* db, std::string_view sql, Bind bind) {
  auto stmt = Statement::prepare(db, sql);
  if (!stmt) return fail(stmt.error());
  if (auto st = bind(*stmt); !st) return st;
  return stmt->run();
}

// Status of several binds in a row: the first failure.
Status all(std::initializer_list<Status> results) {
  for (const auto& r : results) {
    if (!r) return r;
  }
  return {};
}

}  // namespace

// Where a content table keeps its full-text entry.
struct FtsTable {
  std::string_view content;  // "tracks"
  std::string_view index;    // "tracks_fts"
  std::string_view columns;  // the indexed columns, comma-separated
  int column_count;
};

constexpr FtsTable kArtistsFts{"artists", "artists_fts", "name", 1};
constexpr FtsTable kAlbumsFts{"albums", "albums_fts", "name, artist", 2};
constexpr FtsTable kTracksFts{"tracks", "tracks_fts", "title, album, artist, genre", 4};

namespace {

// Reads the stored row id and indexed values of `id` and hands them, bound from ?1 on, to the
// statement `sql`, which is then run. Nothing is run when no row has the id.
Status with_indexed_row(sql::StatementCache& stmts, const FtsTable& fts, std::string_view id,
                        const std::string& sql) {
  auto read = stmts.get(fmt::format("SELECT rowid, {} FROM {} WHERE id = ?1", fts.columns, fts.content));
  if (!read) return fail(read.error());
  if (auto st = read->bind_text(1, id); !st) return st;
  auto row = read->step();
  if (!row) return fail(row.error());
  if (!*row) return {};
  auto write = stmts.get(sql);
  if (!write) return fail(write.error());
  for (int i = 0; i <= fts.column_count; ++i) {
    if (auto st = write->bind_value(i + 1, sqlite3_column_value(read->get(), i)); !st) return st;
  }
  return write->run();
}

}  // namespace

// ------------------------------------------------------------------------------- open

Result<std::unique_ptr<Cache>> Cache::open(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return fail("Failed to create dir: " + ec.message());

  const std::string file = (data_dir / "library.db").string();
  if (file.find('\0') != std::string::npos || !sql::is_valid_utf8(file)) {
    return fail("Failed to open DB: path is not valid UTF-8 text without NUL characters");
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(
      file.c_str(), &raw,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  sql::Connection db(raw);
  if (rc != SQLITE_OK) {
    return fail("Failed to open DB: " + (raw ? sql::message(raw) : std::string(sqlite3_errstr(rc))));
  }
  sqlite3_busy_timeout(raw, 5000);

  if (auto st = sql::exec_batch(raw, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"); !st) {
    return fail("Pragma error: " + st.error());
  }
  // A larger page cache than SQLite's 2 MB default keeps the many indexes of a large library in
  // memory while the sync writes it; a failure here only costs speed.
  (void)sql::exec_batch(raw, "PRAGMA cache_size=-65536; PRAGMA wal_autocheckpoint=16384;");
  if (auto st = sql::exec_batch(raw, kSchema); !st) return fail("Schema error: " + st.error());
  for (const auto migration : kMigrations) {
    (void)sql::exec_batch(raw, migration);  // fails harmlessly when the column exists
  }
  if (auto st = sql::exec_batch(raw, kLateIndexes); !st) return fail("Schema error: " + st.error());
  if (auto st = sql::exec_batch(raw, kRebuild); !st) return fail("FTS rebuild error: " + st.error());
  return std::unique_ptr<Cache>(new Cache(db.release()));
}

Cache::Cache(sqlite3* db) : db_(db), statements_(std::make_unique<sql::StatementCache>(db)) {}

Cache::~Cache() {
  statements_.reset();
  sqlite3_close_v2(db_);
}

// ------------------------------------------------------------------------------- writes

// One upsert: drop the full-text entry of the stored row (with the values it was indexed with),
// write the row, add the entry of the row as now stored, as one unit: its own savepoint, or the
// caller's batch. A failure (or a killed process) thus leaves the row and its entry as they
// were. The entry is written with plain values rather than a sub-select, which spares the
// full-text table a flush of its pending terms per statement.
template <class BindRow>
Status Cache::upsert(std::string_view id, const FtsTable& fts, const std::string& write_sql,
                     BindRow bind_row, std::string_view write_label, std::string_view fts_label) {
  auto& stmts = *statements_;
  std::optional<sql::Savepoint> own;
  if (batch_depth_ == 0) {
    auto sp = sql::Savepoint::begin(db_, "halvo_upsert", &stmts);
    if (!sp) return labelled(write_label, sp.error());
    own.emplace(std::move(*sp));
  }
  const auto failed = [&](std::string_view label, const std::string& text) {
    std::string error = std::string(label) + text;
    if (!own && !batch_failure_) batch_failure_ = error;
    return fail(error);
  };
  std::string marks = "?2";
  for (int i = 1; i < fts.column_count; ++i) marks += fmt::format(", ?{}", i + 2);
  if (auto st = with_indexed_row(stmts, fts, id,
                                 fmt::format("INSERT INTO {0}({0}, rowid, {1}) VALUES('delete', ?1, {2})",
                                             fts.index, fts.columns, marks));
      !st) {
    return failed(write_label, st.error());
  }
  auto write = stmts.get(write_sql);
  if (!write) return failed(write_label, write.error());
  if (auto st = bind_row(*write); !st) return failed(write_label, st.error());
  if (auto st = write->run(); !st) return failed(write_label, st.error());
  if (auto st = with_indexed_row(
          stmts, fts, id,
          fmt::format("INSERT INTO {}(rowid, {}) VALUES (?1, {})", fts.index, fts.columns, marks));
      !st) {
    return failed(fts_label, st.error());
  }
  if (own) {
    if (auto st = own->release(); !st) return labelled(write_label, st.error());
  }
  return {};
}


Status Cache::upsert_artist(const subsonic::Artist& a) {
  return upsert(
      a.id, kArtistsFts,
      "INSERT OR REPLACE INTO artists (id, name, album_count, cover_art) VALUES (?1, ?2, ?3, ?4)",
      [&](Statement& s) {
        return all({s.bind_text(1, a.id), s.bind_text(2, a.name), s.bind(3, a.album_count),
                     s.bind(4, a.cover_art)});
      },
      "Insert artist error: ", "Artist FTS update error: ");
}

Status Cache::upsert_album(const subsonic::Album& a) {
  return upsert(
      a.id, kAlbumsFts,
      "INSERT INTO albums (id, name, artist, artist_id, cover_art, song_count, duration, year, "
      "genre, user_rating) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
      "ON CONFLICT(id) DO UPDATE SET name = excluded.name, artist = excluded.artist, "
      "artist_id = excluded.artist_id, cover_art = excluded.cover_art, "
      "song_count = excluded.song_count, duration = excluded.duration, year = excluded.year, "
      "genre = excluded.genre, user_rating = CASE WHEN excluded.user_rating IS NOT NULL AND "
      "excluded.user_rating > 0 THEN excluded.user_rating ELSE albums.user_rating END",
      [&](Statement& s) {
        return all({s.bind_text(1, a.id), s.bind_text(2, a.name), s.bind(3, a.artist),
                     s.bind(4, a.artist_id), s.bind(5, a.cover_art), s.bind(6, a.song_count),
                     s.bind(7, a.duration), s.bind(8, a.year), s.bind(9, a.genre),
                     s.bind(10, a.user_rating)});
      },
      "Insert album error: ", "Album FTS update error: ");
}

Status Cache::upsert_track(const subsonic::Song& t) {
  return upsert(
      t.id, kTracksFts,
      "INSERT INTO tracks (id, title, album, album_id, artist, artist_id, track_num, year, genre, "
      "duration, bit_rate, cover_art, user_rating, disc_number, play_count, created) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16) "
      "ON CONFLICT(id) DO UPDATE SET title = excluded.title, album = excluded.album, "
      "album_id = excluded.album_id, artist = excluded.artist, artist_id = excluded.artist_id, "
      "track_num = excluded.track_num, year = excluded.year, genre = excluded.genre, "
      "duration = excluded.duration, bit_rate = excluded.bit_rate, "
      "cover_art = excluded.cover_art, disc_number = excluded.disc_number, "
      "user_rating = CASE WHEN excluded.user_rating IS NOT NULL AND excluded.user_rating > 0 "
      "THEN excluded.user_rating ELSE tracks.user_rating END, "
      "play_count = COALESCE(excluded.play_count, tracks.play_count), "
      "created = COALESCE(excluded.created, tracks.created)",
      [&](Statement& s) {
        return all({s.bind_text(1, t.id), s.bind_text(2, t.title), s.bind(3, t.album),
                     s.bind(4, t.album_id), s.bind(5, t.artist), s.bind(6, t.artist_id),
                     s.bind(7, t.track), s.bind(8, t.year), s.bind(9, t.genre),
                     s.bind(10, t.duration), s.bind(11, t.bit_rate), s.bind(12, t.cover_art),
                     s.bind(13, t.user_rating), s.bind(14, t.disc_number),
                     s.bind(15, t.play_count), s.bind(16, t.created)});
      },
      "Insert track error: ", "FTS update error: ");
}

Status Cache::write_batch(const std::function<Status()>& body) {
  // A savepoint when the caller is already inside a batch, else a transaction of its own; left
  // unreleased on any failure, it is rolled back as a whole.
  auto sp = sql::Savepoint::begin(db_, "halvo_batch", statements_.get());
  if (!sp) return fail("Batch begin error: " + sp.error());
  auto outer_failure = std::move(batch_failure_);
  batch_failure_.reset();
  ++batch_depth_;
  Status st = body();
  --batch_depth_;
  if (st && batch_failure_) st = fail(*batch_failure_);
  // Whatever failed in here is undone with this level, so the level above stays as it was.
  batch_failure_ = std::move(outer_failure);
  if (!st) return st;
  if (auto released = sp->release(); !released) {
    return fail("Batch commit error: " + released.error());
  }
  return {};
}

// ------------------------------------------------------------------------------- sync reads

Result<int64_t> Cache::track_count() const {
  auto stmt = Statement::prepare(db_, "SELECT COUNT(*) FROM tracks");
  if (!stmt) return labelled("track_count error: ", stmt.error());
  auto row = stmt->step();
  if (!row) return labelled("track_count error: ", row.error());
  if (!*row) return labelled("track_count error: ", "no row");
  sql::Row r(*stmt);
  const int64_t count = r.i64(0);
  if (r.error()) return labelled("track_count error: ", *r.error());
  return count;
}

Result<bool> Cache::album_exists(std::string_view album_id) const {
  constexpr std::string_view kLabel = "album_exists error: ";
  auto stmt = Statement::prepare(db_, "SELECT COUNT(*) FROM albums WHERE id = ?1");
  if (!stmt) return labelled(kLabel, stmt.error());
  if (auto st = stmt->bind_text(1, album_id); !st) return labelled(kLabel, st.error());
  auto row = stmt->step();
  if (!row) return labelled(kLabel, row.error());
  if (!*row) return labelled(kLabel, "no row");
  sql::Row r(*stmt);
  const int64_t count = r.i64(0);
  if (r.error()) return labelled(kLabel, *r.error());
  return count > 0;
}

Result<std::optional<std::string>> Cache::get_sync_meta(std::string_view key) const {
  constexpr std::string_view kLabel = "sync_meta read error: ";
  auto stmt = Statement::prepare(db_, "SELECT value FROM sync_meta WHERE key = ?1");
  if (!stmt) return labelled(kLabel, stmt.error());
  if (auto st = stmt->bind_text(1, key); !st) return labelled(kLabel, st.error());
  auto row = stmt->step();
  if (!row) return labelled(kLabel, row.error());
  if (!*row) return std::optional<std::string>();
  sql::Row r(*stmt);
  std::string value = r.text(0);
  if (r.error()) return labelled(kLabel, *r.error());
  return std::optional<std::string>(std::move(value));
}

Status Cache::set_sync_meta(std::string_view key, std::string_view value) {
  auto st = run_statement(db_, "INSERT OR REPLACE INTO sync_meta (key, value) VALUES (?1, ?2)",
                          [&](Statement& s) { return all({s.bind_text(1, key), s.bind_text(2, value)}); });
  if (!st) return labelled("sync_meta write error: ", st.error());
  return {};
}

// ------------------------------------------------------------------------------- ratings, plays

Status Cache::set_track_rating(std::string_view id, int32_t rating) {
  auto st = run_statement(db_, "UPDATE tracks SET user_rating = ?1 WHERE id = ?2", [&](Statement& s) {
    return all({s.bind_int(1, rating), s.bind_text(2, id)});
  });
  if (!st) return labelled("Update rating error: ", st.error());
  return {};
}

Status Cache::set_album_rating(std::string_view id, int32_t rating) {
  auto st = run_statement(db_, "UPDATE albums SET user_rating = ?1 WHERE id = ?2", [&](Statement& s) {
    return all({s.bind_int(1, rating), s.bind_text(2, id)});
  });
  if (!st) return labelled("Update album rating error: ", st.error());
  return {};
}

Status Cache::record_play(std::string_view track_id) {
  auto st = run_statement(db_, "INSERT INTO play_history (track_id) VALUES (?1)",
                          [&](Statement& s) { return s.bind_text(1, track_id); });
  if (!st) return labelled("Record play error: ", st.error());
  return {};
}

// ------------------------------------------------------------------------------- conversions

namespace detail {

CachedTrack read_cached_track(sql::Row& r) {
  return CachedTrack{r.text(0),     r.text(1),      r.opt_text(2),  r.opt_text(3),
                     r.opt_text(4), r.opt_text(5),  r.opt_i32(6),   r.opt_i32(7),
                     r.opt_text(8), r.opt_i64(9),   r.opt_i32(10),  r.opt_text(11),
                     r.opt_i32(12), r.opt_i32(13),  r.opt_i64(14),  r.opt_text(15)};
}

subsonic::Song read_song(sql::Row& r) {
  subsonic::Song s;
  s.id = r.text(0);
  s.title = r.text(1);
  s.album = r.opt_text(2);
  s.album_id = r.opt_text(3);
  s.artist = r.opt_text(4);
  s.artist_id = r.opt_text(5);
  s.track = r.opt_i32(6);
  s.year = r.opt_i32(7);
  s.genre = r.opt_text(8);
  s.duration = r.opt_i64(9);
  s.bit_rate = r.opt_i32(10);
  s.cover_art = r.opt_text(11);
  s.user_rating = r.opt_i32(12);
  s.disc_number = r.opt_i32(13);
  s.play_count = r.opt_i64(14);
  s.created = r.opt_text(15);
  return s;
}

subsonic::Album read_album(sql::Row& r) {
  subsonic::Album a;
  a.id = r.text(0);
  a.name = r.text(1);
  a.artist = r.opt_text(2);
  a.artist_id = r.opt_text(3);
  a.cover_art = r.opt_text(4);
  a.song_count = r.opt_i32(5);
  a.duration = r.opt_i64(6);
  a.year = r.opt_i32(7);
  a.genre = r.opt_text(8);
  a.user_rating = r.opt_i32(9);
  return a;
}

subsonic::Artist read_artist(sql::Row& r) {
  subsonic::Artist a;
  a.id = r.text(0);
  a.name = r.text(1);
  a.album_count = r.opt_i32(2);
  a.cover_art = r.opt_text(3);
  return a;
}

}  // namespace detail

}  // namespace halvo::cache
