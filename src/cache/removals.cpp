// The removal of artists, albums and tracks that the server no longer lists, with their
// full-text entries and play sums.

#include <fmt/core.h>

#include <algorithm>

#include "cache/cache.h"
#include "cache/internal.h"
#include "cache/sqlite.h"

namespace halvo::cache {

using detail::labelled;
using sql::Statement;

namespace {

// A table's name, the column a row belongs by, and the statements that take one stored row out
// of its full-text index: the entry is removed with the values it was made from, read first.
struct TableRemoval {
  std::string_view table;
  std::string_view parent;  // empty: none
  std::string_view read;    // ?1 id: rowid, the indexed columns, then (tracks) the summed ones
  std::string_view remove_entry;  // ?1 rowid, then the indexed columns
  int indexed;                    // how many indexed columns
};

constexpr TableRemoval kArtists{"artists", "", "SELECT rowid, name FROM artists WHERE id = ?1",
                                "INSERT INTO artists_fts(artists_fts, rowid, name) "
                                "VALUES('delete', ?1, ?2)",
                                1};
constexpr TableRemoval kAlbums{"albums", "artist_id",
                               "SELECT rowid, name, artist FROM albums WHERE id = ?1",
                               "INSERT INTO albums_fts(albums_fts, rowid, name, artist) "
                               "VALUES('delete', ?1, ?2, ?3)",
                               2};
// The summed columns in the order of detail::TrackSums: play count, duration, artist, album,
// genre.
constexpr TableRemoval kTracks{
    "tracks", "album_id",
    "SELECT rowid, title, album, artist, genre, play_count, duration, artist_id, album_id, genre "
    "FROM tracks WHERE id = ?1",
    "INSERT INTO tracks_fts(tracks_fts, rowid, title, album, artist, genre) "
    "VALUES('delete', ?1, ?2, ?3, ?4, ?5)",
    4};

const TableRemoval& removal_of(LibraryTable table) {
  switch (table) {
    case LibraryTable::Artists:
      return kArtists;
    case LibraryTable::Albums:
      return kAlbums;
    case LibraryTable::Tracks:
      break;
  }
  return kTracks;
}

// Removes one stored row: its full-text entry and its share of the play sums, made from the
// values the read still holds, then the row.
Status remove_row(sql::StatementCache& stmts, const TableRemoval& t, std::string_view id) {
  int64_t rowid = 0;
  {
    auto read = stmts.get(std::string(t.read));
    if (!read) return fail(read.error());
    if (auto st = read->bind_text(1, id); !st) return st;
    auto found = read->step();
    if (!found) return fail(found.error());
    if (!*found) return {};
    sqlite3_stmt* row = read->get();
    rowid = sqlite3_column_int64(row, 0);

    auto entry = stmts.get(std::string(t.remove_entry));
    if (!entry) return fail(entry.error());
    Status st = entry->bind_int(1, rowid);
    for (int i = 1; st && i <= t.indexed; ++i) {
      st = entry->bind_value(i + 1, sqlite3_column_value(row, i));
    }
    if (st) st = entry->run();
    if (!st) return st;

    if (&t == &kTracks) {
      detail::TrackSums sums;
      for (size_t i = 0; i < sums.size(); ++i) {
        sums[i] =
            detail::SumValue::of(sqlite3_column_value(row, t.indexed + 1 + static_cast<int>(i)));
      }
      if (auto taken = detail::PlaySums(stmts).take_away(sums); !taken) return taken;
    }
  }
  auto remove = stmts.get(fmt::format("DELETE FROM {} WHERE rowid = ?1", t.table));
  if (!remove) return fail(remove.error());
  if (auto bound = remove->bind_int(1, rowid); !bound) return bound;
  return remove->run();
}

}  // namespace

Result<int64_t> Cache::last_row_id(LibraryTable table) const {
  constexpr std::string_view kLabel = "last_row_id: ";
  auto stmt = Statement::prepare(
      db_, fmt::format("SELECT COALESCE(MAX(rowid), 0) FROM {}", removal_of(table).table));
  if (!stmt) return labelled(kLabel, stmt.error());
  auto row = stmt->step();
  if (!row) return labelled(kLabel, row.error());
  if (!*row) return labelled(kLabel, "no row");
  sql::Row r(*stmt);
  const int64_t last = r.i64(0);
  if (r.error()) return labelled(kLabel, *r.error());
  return last;
}

Result<std::vector<StoredRow>> Cache::stored_rows(LibraryTable table, int64_t after, int64_t last,
                                                  int32_t limit) const {
  const auto labels = detail::Labels::named("stored_rows");
  const TableRemoval& t = removal_of(table);
  auto stmt = Statement::prepare(
      db_, fmt::format("SELECT rowid, id, {} FROM {} WHERE rowid > ?1 AND rowid <= ?2 "
                       "ORDER BY rowid LIMIT ?3",
                       t.parent.empty() ? std::string_view("NULL") : t.parent, t.table));
  if (!stmt) return labelled(labels.prepare, stmt.error());
  Status st = stmt->bind_int(1, after);
  if (st) st = stmt->bind_int(2, last);
  if (st) st = stmt->bind_int(3, limit);
  if (!st) return labelled(labels.query, st.error());
  return detail::collect<StoredRow>(
      *stmt, labels.row,
      [](sql::Row& r) {
        return StoredRow{r.i64(0), r.text(1), r.opt_text(2)};
      },
      static_cast<std::size_t>(std::max(limit, 0)));
}

Status Cache::remove_rows(LibraryTable table, const std::vector<std::string>& ids) {
  constexpr std::string_view kLabel = "Remove error: ";
  const TableRemoval& t = removal_of(table);
  return write_unit(kLabel, [&]() -> Status {
    for (const auto& id : ids) {
      if (auto st = remove_row(*statements_, t, id); !st) return labelled(kLabel, st.error());
    }
    return {};
  });
}

}  // namespace halvo::cache
