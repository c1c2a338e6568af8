// The server play counts summed over the library and per artist, album and genre: the all-time
// statistics read these few rows instead of grouping every played track at each call.
//
// The sums follow the conditions of the statistics: the library totals take the tracks whose play
// count is not 0, the groups those above 0 with a key (a genre also not empty). A group's
// `tracks` counts its tracks; a group that dropped to none keeps its row and the reads skip it.
// Sums grow by plain addition, never by SUM(), so that a total beyond 64 bits becomes a real
// number, which the reads take as a failed total, rather than failing a write.
//
// They are kept by the cache's track writes, not by triggers: a trigger gives each track write a
// statement journal, whose savepoint makes the full-text tables flush their pending terms per
// track.

#include <fmt/core.h>

#include <array>
#include <optional>

#include "cache/internal.h"

namespace halvo::cache::detail {
namespace {

constexpr std::string_view kTables = R"sql(
CREATE TABLE IF NOT EXISTS play_totals (
  id INTEGER PRIMARY KEY CHECK (id = 0),
  plays INTEGER NOT NULL,
  seconds INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS artist_plays (
  artist_id TEXT PRIMARY KEY, plays INTEGER NOT NULL, tracks INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS album_plays (
  album_id TEXT PRIMARY KEY, plays INTEGER NOT NULL, tracks INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS genre_plays (
  genre TEXT PRIMARY KEY, plays INTEGER NOT NULL, tracks INTEGER NOT NULL
) WITHOUT ROWID;
)sql";

// Fills the sums from every stored track.
constexpr std::string_view kFill = R"sql(
INSERT INTO play_totals SELECT 0, play_count, COALESCE(duration, 0) * play_count FROM tracks
  WHERE play_count != 0
  ON CONFLICT (id) DO UPDATE SET plays = plays + excluded.plays, seconds = seconds + excluded.seconds;
INSERT INTO artist_plays SELECT artist_id, play_count, 1 FROM tracks
  WHERE play_count > 0 AND artist_id IS NOT NULL
  ON CONFLICT (artist_id) DO UPDATE SET plays = plays + excluded.plays, tracks = tracks + 1;
INSERT INTO album_plays SELECT album_id, play_count, 1 FROM tracks
  WHERE play_count > 0 AND album_id IS NOT NULL
  ON CONFLICT (album_id) DO UPDATE SET plays = plays + excluded.plays, tracks = tracks + 1;
INSERT INTO genre_plays SELECT genre, play_count, 1 FROM tracks
  WHERE play_count > 0 AND genre IS NOT NULL AND genre != ''
  ON CONFLICT (genre) DO UPDATE SET plays = plays + excluded.plays, tracks = tracks + 1;
)sql";

// One track in or out (`{sign}`): single-row statements, since a statement that may write
// several rows opens a statement journal, and its savepoint makes the full-text tables flush
// their pending terms. So the conditions of kFill are tested here, with SQLite's comparison
// rules for the values' storage types.
constexpr std::string_view kTotal =
    "INSERT INTO play_totals VALUES (0, {0}?1, {0}(COALESCE(?2, 0) * ?1)) ON CONFLICT (id) "
    "DO UPDATE SET plays = plays + excluded.plays, seconds = seconds + excluded.seconds";
constexpr std::string_view kGroup =
    "INSERT INTO {1} VALUES (?1, {0}?2, {0}1) ON CONFLICT ({2}) "
    "DO UPDATE SET plays = plays + excluded.plays, tracks = tracks + excluded.tracks";

// How `value` compares with 0: -1, 0 or 1, or nothing when it is NULL. Text and blobs are
// greater than every number.
std::optional<int> compare_with_zero(const SumValue& value) {
  switch (value.type) {
    case SQLITE_NULL:
      return std::nullopt;
    case SQLITE_INTEGER:
      return (value.integer > 0) - (value.integer < 0);
    case SQLITE_FLOAT:
      return (value.real > 0) - (value.real < 0);
    default:
      return 1;
  }
}

Status bind(sql::Statement& s, int index, const SumValue& v) {
  switch (v.type) {
    case SQLITE_INTEGER:
      return s.bind_int(index, v.integer);
    case SQLITE_FLOAT:
      if (sqlite3_bind_double(s.get(), index, v.real) != SQLITE_OK)
        return fail(sql::message(s.db()));
      return {};
    case SQLITE_TEXT:
      return s.bind_text(index, v.bytes);
    case SQLITE_BLOB:
      if (sqlite3_bind_blob64(s.get(), index, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT) !=
          SQLITE_OK) {
        return fail(sql::message(s.db()));
      }
      return {};
    default:
      return s.bind_null(index);
  }
}

Status run(sql::StatementCache& statements, const std::string& sql, const SumValue& first,
           const SumValue& second) {
  auto stmt = statements.get(sql);
  if (!stmt) return fail(stmt.error());
  if (auto st = bind(*stmt, 1, first); !st) return st;
  if (auto st = bind(*stmt, 2, second); !st) return st;
  return stmt->run();
}

// Indexes that the versions without sums create at every open: finding one means that such a
// version has opened, and may have written, the file since the sums were last made.
constexpr std::string_view kRetiredIndexes[] = {
    "idx_tracks_played_artist", "idx_tracks_played_album", "idx_tracks_played_genre",
    "idx_tracks_played_time"};

}  // namespace

SumValue SumValue::of(const sqlite3_value* value) {
  auto* v = const_cast<sqlite3_value*>(value);
  SumValue out;
  out.type = sqlite3_value_type(v);
  switch (out.type) {
    case SQLITE_INTEGER:
      out.integer = sqlite3_value_int64(v);
      break;
    case SQLITE_FLOAT:
      out.real = sqlite3_value_double(v);
      break;
    case SQLITE_TEXT:
      out.bytes = {reinterpret_cast<const char*>(sqlite3_value_text(v)),
                   static_cast<size_t>(sqlite3_value_bytes(v))};
      break;
    case SQLITE_BLOB:
      out.bytes = {static_cast<const char*>(sqlite3_value_blob(v)),
                   static_cast<size_t>(sqlite3_value_bytes(v))};
      break;
    default:
      break;
  }
  return out;
}

Status prepare_play_sums(sqlite3* db) {
  std::string retired;
  for (const auto name : kRetiredIndexes) {
    retired += fmt::format("{}'{}'", retired.empty() ? "" : ", ", name);
  }
  {
    auto check = sql::Statement::prepare(
        db, fmt::format("SELECT (SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                        "name = 'play_totals'), (SELECT count(*) FROM sqlite_master WHERE "
                        "type = 'index' AND name IN ({}))",
                        retired));
    if (!check) return fail(check.error());
    auto row = check->step();
    if (!row) return fail(row.error());
    if (*row && sqlite3_column_int64(check->get(), 0) == 1 &&
        sqlite3_column_int64(check->get(), 1) == 0) {
      return {};
    }
  }
  auto tx = sql::Savepoint::begin(db, "halvo_play_sums");
  if (!tx) return fail(tx.error());
  std::string rebuild =
      std::string(kTables) +
      "DELETE FROM play_totals; DELETE FROM artist_plays; DELETE FROM album_plays;"
      "DELETE FROM genre_plays;";
  rebuild += kFill;
  for (const auto name : kRetiredIndexes) rebuild += fmt::format("DROP INDEX IF EXISTS {};", name);
  if (auto st = sql::exec_batch(db, rebuild); !st) return st;
  return tx->release();
}

Status PlaySums::apply(std::string_view sign, const TrackSums& track) {
  const auto& [play_count, duration, artist_id, album_id, genre] = track;
  const auto compared = compare_with_zero(play_count);
  if (!compared || *compared == 0) return {};
  const bool minus = sign == "-";
  static const std::string totals[2] = {fmt::format(fmt::runtime(kTotal), "+"),
                                        fmt::format(fmt::runtime(kTotal), "-")};
  if (auto st = run(statements_, totals[minus], play_count, duration); !st) return st;
  if (*compared < 0) return {};
  static const std::string groups[3][2] = {
      {fmt::format(fmt::runtime(kGroup), "+", "artist_plays", "artist_id"),
       fmt::format(fmt::runtime(kGroup), "-", "artist_plays", "artist_id")},
      {fmt::format(fmt::runtime(kGroup), "+", "album_plays", "album_id"),
       fmt::format(fmt::runtime(kGroup), "-", "album_plays", "album_id")},
      {fmt::format(fmt::runtime(kGroup), "+", "genre_plays", "genre"),
       fmt::format(fmt::runtime(kGroup), "-", "genre_plays", "genre")}};
  const bool empty_genre = genre.type == SQLITE_TEXT && genre.bytes.empty();
  const SumValue* keys[3] = {&artist_id, &album_id, empty_genre ? nullptr : &genre};
  for (int i = 0; i < 3; ++i) {
    if (!keys[i] || keys[i]->type == SQLITE_NULL) continue;
    if (auto st = run(statements_, groups[i][minus], *keys[i], play_count); !st) return st;
  }
  return {};
}

}  // namespace halvo::cache::detail
