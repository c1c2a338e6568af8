#include "cache/cache.h"

#include <fmt/core.h>
#include <sqlite3.h>

#include <chrono>
#include <system_error>

#include "cache/checkpoint.h"
#include "cache/internal.h"
#include "cache/sqlite.h"
#include "util/text.h"
#include "util/utc_time.h"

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
CREATE INDEX IF NOT EXISTS idx_tracks_album ON tracks(album_id);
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
// the others serve the sorted pages (each direction has its own index, since titles ascend under
// both), the genre counts and an artist's albums at library sizes of a million tracks. The
// all-time statistics read the play sums (play_sums.cpp) instead of indexes of their own.
//
// Indexes that no read needs are dropped, since each costs every track write its pages: the
// rated tracks read the descending rating page's index, the genre reads the one that leads with
// the genre, and no read looks tracks up by artist. Earlier versions create them again at their
// open, and the next open here drops them again.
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
DROP INDEX IF EXISTS idx_tracks_rating;
DROP INDEX IF EXISTS idx_tracks_genre;
DROP INDEX IF EXISTS idx_tracks_artist;
)sql";

constexpr std::string_view kRebuild =
    "INSERT INTO artists_fts(artists_fts) VALUES('rebuild');"
    "INSERT INTO albums_fts(albums_fts) VALUES('rebuild');";

// How long a statement waits for another connection's lock before it fails as busy.
constexpr int kBusyTimeoutMs = 5000;

// Switching a new file to write-ahead logging reads its header and then writes it. SQLite does
// not wait for a lock between those two steps (a read that turns into a write could deadlock with
// another one), so a connection that meets another one switching the same new file, as
// overlapping sign-ins do, fails at once with "database is locked". The switch is tried again
// until the busy time-out has passed; once one connection has switched the file, the others find
// it switched and write nothing.
Status switch_to_wal(sqlite3* db) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  int rc;
  while (((rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr)) & 0xff) ==
             SQLITE_BUSY &&
         std::chrono::steady_clock::now() < deadline) {
    sqlite3_sleep(5);
  }
  if (rc != SQLITE_OK) return fail(sql::message(db));
  return {};
}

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

// ------------------------------------------------------------------------------- open

Result<std::unique_ptr<Cache>> Cache::open(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return fail("Failed to create dir: " + ec.message());

  const std::string file = (data_dir / "library.db").string();
  if (file.find('\0') != std::string::npos || !util::is_valid_utf8(file)) {
    return fail("Failed to open DB: path is not valid UTF-8 text without NUL characters");
  }
  sqlite3* raw = nullptr;
  // SQLite's own file system, with nothing between: a commit survives the process's end, and other
  // processes see it, only because each write SQLite makes is in the file once the call returns.
  // Nothing in the file system's interface marks a commit's last write (SQLite publishes the
  // commit in the log's shared index right after it), so a layer that held a write back past its
  // return could lose a committed transaction.
  const int rc = sqlite3_open_v2(
      file.c_str(), &raw,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  sql::Connection db(raw);
  if (rc != SQLITE_OK) {
    return fail("Failed to open DB: " +
                (raw ? sql::message(raw) : std::string(sqlite3_errstr(rc))));
  }
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);

  if (auto st = switch_to_wal(raw); !st) return fail("Pragma error: " + st.error());
  if (auto st = sql::exec_batch(raw, "PRAGMA synchronous=NORMAL;"); !st) {
    return fail("Pragma error: " + st.error());
  }
  // A larger page cache than SQLite's 2 MB default keeps the many indexes of a large library in
  // memory while the sync writes it; a failure here only costs speed. The automatic checkpoint
  // serves the open's own writes; afterwards the cache's checkpointer takes its place.
  // The log file is cut back to 64 MiB each time it starts over, however far a large write grew it.
  (void)sql::exec_batch(raw,
                        "PRAGMA cache_size=-65536; PRAGMA wal_autocheckpoint=16384; "
                        "PRAGMA journal_size_limit=67108864;");
  if (auto st = sql::exec_batch(raw, kSchema); !st) return fail("Schema error: " + st.error());
  for (const auto migration : kMigrations) {
    (void)sql::exec_batch(raw, migration);  // fails harmlessly when the column exists
  }
  if (auto st = sql::exec_batch(raw, kLateIndexes); !st) return fail("Schema error: " + st.error());
  if (auto st = detail::prepare_play_sums(raw); !st) return fail("Schema error: " + st.error());
  if (auto st = sql::exec_batch(raw, kRebuild); !st)
    return fail("FTS rebuild error: " + st.error());
  return std::unique_ptr<Cache>(new Cache(db.release()));
}

Cache::Cache(sqlite3* db)
    : db_(db),
      statements_(std::make_unique<sql::StatementCache>(db)),
      checkpointer_(std::make_unique<detail::Checkpointer>(db)) {}

std::filesystem::path Cache::file() const {
  const char* name = sqlite3_db_filename(db_, "main");
  return name != nullptr ? std::filesystem::path(name) : std::filesystem::path();
}

Cache::~Cache() {
  statements_.reset();
  checkpointer_.reset();  // before the close, which then copies what is left as the last connection
  sqlite3_close_v2(db_);
}

// ------------------------------------------------------------------------------- batches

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

Status Cache::fold_log() {
  const int rc = checkpointer_->fold();
  if (rc != SQLITE_OK) return fail("Log fold error: " + sql::message(db_));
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
                          [&](Statement& s) {
                            return all({s.bind_text(1, key), s.bind_text(2, value)});
                          });
  if (!st) return labelled("sync_meta write error: ", st.error());
  return {};
}

// ------------------------------------------------------------------------------- ratings, plays

Status Cache::set_track_rating(std::string_view id, int32_t rating) {
  auto st =
      run_statement(db_, "UPDATE tracks SET user_rating = ?1 WHERE id = ?2", [&](Statement& s) {
        return all({s.bind_int(1, rating), s.bind_text(2, id)});
      });
  if (!st) return labelled("Update rating error: ", st.error());
  return {};
}

Status Cache::set_album_rating(std::string_view id, int32_t rating) {
  auto st =
      run_statement(db_, "UPDATE albums SET user_rating = ?1 WHERE id = ?2", [&](Statement& s) {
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

Status Cache::record_play(std::string_view track_id, std::chrono::system_clock::time_point at) {
  const std::string played_at = util::utc_time_text(at);
  auto st = run_statement(db_, "INSERT INTO play_history (track_id, played_at) VALUES (?1, ?2)",
                          [&](Statement& s) {
                            return all({s.bind_text(1, track_id), s.bind_text(2, played_at)});
                          });
  if (!st) return labelled("Record play error: ", st.error());
  return {};
}

// ------------------------------------------------------------------------------- conversions

namespace detail {

namespace {

void read_column(sql::Row& r, int col, std::string& value) { value = r.text(col); }
void read_column(sql::Row& r, int col, std::optional<std::string>& value) {
  value = r.opt_text(col);
}
void read_column(sql::Row& r, int col, std::optional<int32_t>& value) { value = r.opt_i32(col); }
void read_column(sql::Row& r, int col, std::optional<int64_t>& value) { value = r.opt_i64(col); }

// The track columns (kTrackColumns), one by one in their order, into the kept fields.
template <class Track>
Track read_track_columns(sql::Row& r) {
  Track track;
  int col = 0;
#define HALVO_READ_FIELD(name) read_column(r, col++, track.name);
  HALVO_CACHED_TRACK_FIELDS(HALVO_READ_FIELD)
#undef HALVO_READ_FIELD
  return track;
}

}  // namespace

CachedTrack read_cached_track(sql::Row& r) { return read_track_columns<CachedTrack>(r); }

subsonic::Song read_song(sql::Row& r) { return read_track_columns<subsonic::Song>(r); }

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
