// The library writes: one artist, album or track per call, each with its full-text entry.

#include <fmt/core.h>

#include <algorithm>
#include <span>
#include <variant>

#include "cache/cache.h"
#include "cache/internal.h"
#include "cache/sqlite.h"

namespace halvo::cache {

using detail::labelled;
using sql::Statement;

namespace {

// A column's value as a record carries it.
using Bound = std::variant<std::monostate, int64_t, std::string_view>;

Bound bound(const std::string& value) { return std::string_view(value); }
Bound bound(const std::optional<std::string>& value) {
  return value ? Bound(std::string_view(*value)) : Bound();
}
template <class Int>
Bound bound(std::optional<Int> value) {
  return value ? Bound(static_cast<int64_t>(*value)) : Bound();
}

// How a write to a stored row treats a column's stored value.
enum class Merge {
  Replace,         // takes the new value, absent included
  KeepOrPositive,  // takes the new value when it is above 0, else keeps the stored one (ratings)
  KeepOrPresent,   // takes the new value when there is one, else keeps the stored one
};

struct Field {
  std::string_view column;
  Bound value;
  Merge merge = Merge::Replace;
  bool full_text = false;  // part of the full-text entry (always with Merge::Replace)
  int play_sum = 0;        // 1 to 5: its place in detail::TrackSums; 0: not summed
};

// A content table with its full-text index.
struct Table {
  std::string_view name;
  std::string_view fts;
  std::string_view write_label;
  std::string_view fts_label;
};

constexpr Table kAlbums{"albums", "albums_fts", "Insert album error: ", "Album FTS update error: "};
constexpr Table kTracks{"tracks", "tracks_fts", "Insert track error: ", "FTS update error: "};

Status bind(Statement& s, int index, const Bound& value) {
  if (const auto* i = std::get_if<int64_t>(&value)) return s.bind_int(index, *i);
  if (const auto* t = std::get_if<std::string_view>(&value)) return s.bind_text(index, *t);
  return s.bind_null(index);
}

// Whether the current row holds exactly `value` at `col`: the same storage type and the same
// value. A stored real number or blob never equals a record's value.
bool stored_equals(sqlite3_stmt* row, int col, const Bound& value) {
  switch (sqlite3_column_type(row, col)) {
    case SQLITE_NULL:
      return std::holds_alternative<std::monostate>(value);
    case SQLITE_INTEGER: {
      const auto* i = std::get_if<int64_t>(&value);
      return i && *i == sqlite3_column_int64(row, col);
    }
    case SQLITE_TEXT: {
      const auto* t = std::get_if<std::string_view>(&value);
      if (!t) return false;
      const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(row, col));
      return std::string_view(data ? data : "", sqlite3_column_bytes(row, col)) == *t;
    }
    default:
      return false;
  }
}

bool takes_new_value(const Field& field) {
  switch (field.merge) {
    case Merge::Replace:
      return true;
    case Merge::KeepOrPositive: {
      const auto* i = std::get_if<int64_t>(&field.value);
      return i && *i > 0;
    }
    case Merge::KeepOrPresent:
      return !std::holds_alternative<std::monostate>(field.value);
  }
  return true;
}

Merge rating_merge(RatingWrite rating) {
  return rating == RatingWrite::AsListed ? Merge::Replace : Merge::KeepOrPositive;
}

// The fields' column names, comma-separated: all, or those of the full-text entry.
std::string joined(std::span<const Field> fields, bool full_text_only) {
  std::string out;
  for (const auto& f : fields) {
    if (full_text_only && !f.full_text) continue;
    if (!out.empty()) out += ", ";
    out += f.column;
  }
  return out;
}

std::string marks(int first, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += fmt::format("{}?{}", i ? ", " : "", first + i);
  return out;
}

bool sums_read(std::span<const Field> fields) {
  return std::any_of(fields.begin(), fields.end(), [](const Field& f) { return f.play_sum; });
}

detail::SumValue sum_value(const Bound& value) {
  detail::SumValue out;
  if (const auto* i = std::get_if<int64_t>(&value)) {
    out.type = SQLITE_INTEGER;
    out.integer = *i;
  } else if (const auto* t = std::get_if<std::string_view>(&value)) {
    out.type = SQLITE_TEXT;
    out.bytes = *t;
  }
  return out;
}

// The track's values for the play sums: the stored row's (its columns follow the fields from
// column 1), or the record's for the fields in `replaced`; without a row, all the record's.
detail::TrackSums track_sums(std::span<const Field> fields, sqlite3_stmt* row,
                             std::span<const Field* const> replaced) {
  detail::TrackSums out;
  for (size_t i = 0; i < fields.size(); ++i) {
    const Field& f = fields[i];
    if (!f.play_sum) continue;
    const bool record = !row || std::find(replaced.begin(), replaced.end(), &f) != replaced.end();
    out[f.play_sum - 1] =
        record ? sum_value(f.value)
               : detail::SumValue::of(sqlite3_column_value(row, static_cast<int>(i) + 1));
  }
  return out;
}

// Adds the full-text entry of row `rowid` with the record's indexed values.
Status add_entry(sql::StatementCache& stmts, const Table& table, int64_t rowid,
                 std::span<const Field> fields) {
  int count = 0;
  for (const auto& f : fields) count += f.full_text ? 1 : 0;
  auto add = stmts.get(fmt::format("INSERT INTO {}(rowid, {}) VALUES (?1, {})", table.fts,
                                   joined(fields, true), marks(2, count)));
  if (!add) return labelled(table.fts_label, add.error());
  Status st = add->bind_int(1, rowid);
  int index = 2;
  for (const auto& f : fields) {
    if (st && f.full_text) st = bind(*add, index++, f.value);
  }
  if (st) st = add->run();
  if (!st) return labelled(table.fts_label, st.error());
  return {};
}

// Inserts a record under a new id with every value as the record has it, its play sums and its
// full-text entry.
Status insert_record(sqlite3* db, sql::StatementCache& stmts, const Table& table,
                     std::string_view id, std::span<const Field> fields) {
  const auto failed = [&](const std::string& text) { return labelled(table.write_label, text); };
  auto insert =
      stmts.get(fmt::format("INSERT INTO {} (id, {}) VALUES (?1, {})", table.name,
                            joined(fields, false), marks(2, static_cast<int>(fields.size()))));
  if (!insert) return failed(insert.error());
  Status st = insert->bind_text(1, id);
  for (size_t i = 0; st && i < fields.size(); ++i) {
    st = bind(*insert, static_cast<int>(i) + 2, fields[i].value);
  }
  if (st) st = insert->run();
  if (!st) return failed(st.error());
  const int64_t inserted = sqlite3_last_insert_rowid(db);
  if (sums_read(fields)) {
    if (auto added = detail::PlaySums(stmts).add(track_sums(fields, nullptr, {})); !added) {
      return failed(added.error());
    }
  }
  return add_entry(stmts, table, inserted, fields);
}

// The fields whose merged value differs from the stored `row` (column i + 1 holds field i).
std::vector<const Field*> changed_fields(sqlite3_stmt* row, std::span<const Field> fields) {
  std::vector<const Field*> changed;
  for (size_t i = 0; i < fields.size(); ++i) {
    const Field& f = fields[i];
    if (takes_new_value(f) && !stored_equals(row, static_cast<int>(i) + 1, f.value)) {
      changed.push_back(&f);
    }
  }
  return changed;
}

// Removes the full-text entry of `rowid`, made from the stored values the `row` still holds.
Status remove_entry(sql::StatementCache& stmts, const Table& table, int64_t rowid,
                    sqlite3_stmt* row, std::span<const Field> fields) {
  int count = 0;
  for (const auto& f : fields) count += f.full_text ? 1 : 0;
  auto remove = stmts.get(fmt::format("INSERT INTO {0}({0}, rowid, {1}) VALUES('delete', ?1, {2})",
                                      table.fts, joined(fields, true), marks(2, count)));
  if (!remove) return fail(remove.error());
  Status st = remove->bind_int(1, rowid);
  int index = 2;
  for (size_t i = 0; st && i < fields.size(); ++i) {
    if (fields[i].full_text) {
      st = remove->bind_value(index++, sqlite3_column_value(row, static_cast<int>(i) + 1));
    }
  }
  if (st) st = remove->run();
  return st;
}

// Writes the `changed` columns of the row `rowid`.
Status update_columns(sql::StatementCache& stmts, const Table& table, int64_t rowid,
                      const std::vector<const Field*>& changed) {
  std::string set;
  for (size_t i = 0; i < changed.size(); ++i) {
    set += fmt::format("{}{} = ?{}", i ? ", " : "", changed[i]->column, i + 2);
  }
  auto update = stmts.get(fmt::format("UPDATE {} SET {} WHERE rowid = ?1", table.name, set));
  if (!update) return fail(update.error());
  Status st = update->bind_int(1, rowid);
  for (size_t i = 0; st && i < changed.size(); ++i) {
    st = bind(*update, static_cast<int>(i) + 2, changed[i]->value);
  }
  if (st) st = update->run();
  return st;
}

// Writes one record whose key is `id`. A new id is inserted with every value as the record has
// it. A stored row takes each column's merged value, and only the columns whose value changes
// are written, so that only the indexes on those columns are touched; its full-text entry is
// renewed (the old one removed with the values it was made from) only when indexed text changes.
Status write_record(sqlite3* db, sql::StatementCache& stmts, const Table& table,
                    std::string_view id, std::span<const Field> fields) {
  const auto failed = [&](const std::string& text) { return labelled(table.write_label, text); };
  std::vector<const Field*> changed;
  bool text_changed = false;
  int64_t rowid = 0;
  {
    auto read = stmts.get(
        fmt::format("SELECT rowid, {} FROM {} WHERE id = ?1", joined(fields, false), table.name));
    if (!read) return failed(read.error());
    if (auto st = read->bind_text(1, id); !st) return failed(st.error());
    auto found = read->step();
    if (!found) return failed(found.error());
    if (!*found) return insert_record(db, stmts, table, id, fields);
    sqlite3_stmt* row = read->get();
    rowid = sqlite3_column_int64(row, 0);
    changed = changed_fields(row, fields);
    if (changed.empty()) return {};
    text_changed =
        std::any_of(changed.begin(), changed.end(), [](const Field* f) { return f->full_text; });
    if (std::any_of(changed.begin(), changed.end(), [](const Field* f) { return f->play_sum; })) {
      // The track leaves the sums with its stored values and comes back with the ones it gets.
      detail::PlaySums sums(stmts);
      auto st = sums.take_away(track_sums(fields, row, {}));
      if (st) st = sums.add(track_sums(fields, row, changed));
      if (!st) return failed(st.error());
    }
    // Removed while the read still holds the stored values the entry was made from.
    if (text_changed) {
      if (auto st = remove_entry(stmts, table, rowid, row, fields); !st) return failed(st.error());
    }
  }
  if (auto st = update_columns(stmts, table, rowid, changed); !st) return failed(st.error());
  return text_changed ? add_entry(stmts, table, rowid, fields) : Status{};
}

}  // namespace

Status Cache::write_unit(std::string_view label, const std::function<Status()>& write) {
  std::optional<sql::Savepoint> own;
  if (batch_depth_ == 0) {
    auto sp = sql::Savepoint::begin(db_, "halvo_upsert", statements_.get());
    if (!sp) return labelled(label, sp.error());
    own.emplace(std::move(*sp));
  }
  if (auto st = write(); !st) {
    if (!own && !batch_failure_) batch_failure_ = st.error();
    return st;
  }
  if (own) {
    if (auto st = own->release(); !st) return labelled(label, st.error());
  }
  return {};
}

Status Cache::upsert_artist(const subsonic::Artist& a) {
  constexpr std::string_view kWrite = "Insert artist error: ";
  return write_unit(kWrite, [&]() -> Status {
    auto& stmts = *statements_;
    {
      // The entry of the stored row goes first, with the values it was made from: the row is
      // replaced below.
      auto read = stmts.get("SELECT rowid, name FROM artists WHERE id = ?1");
      if (!read) return labelled(kWrite, read.error());
      if (auto st = read->bind_text(1, a.id); !st) return labelled(kWrite, st.error());
      auto found = read->step();
      if (!found) return labelled(kWrite, found.error());
      if (*found) {
        auto remove =
            stmts.get("INSERT INTO artists_fts(artists_fts, rowid, name) VALUES('delete', ?1, ?2)");
        if (!remove) return labelled(kWrite, remove.error());
        Status st = remove->bind_value(1, sqlite3_column_value(read->get(), 0));
        if (st) st = remove->bind_value(2, sqlite3_column_value(read->get(), 1));
        if (st) st = remove->run();
        if (!st) return labelled(kWrite, st.error());
      }
    }
    auto write = stmts.get(
        "INSERT OR REPLACE INTO artists (id, name, album_count, cover_art) VALUES (?1, ?2, ?3, "
        "?4)");
    if (!write) return labelled(kWrite, write.error());
    Status st = write->bind_text(1, a.id);
    if (st) st = write->bind_text(2, a.name);
    if (st) st = write->bind(3, a.album_count);
    if (st) st = write->bind(4, a.cover_art);
    if (st) st = write->run();
    if (!st) return labelled(kWrite, st.error());
    auto add = stmts.get("INSERT INTO artists_fts(rowid, name) VALUES (?1, ?2)");
    if (!add) return labelled("Artist FTS update error: ", add.error());
    st = add->bind_int(1, sqlite3_last_insert_rowid(db_));
    if (st) st = add->bind_text(2, a.name);
    if (st) st = add->run();
    if (!st) return labelled("Artist FTS update error: ", st.error());
    return {};
  });
}

Status Cache::upsert_album(const subsonic::Album& a, RatingWrite rating) {
  const Field fields[] = {
      {"name", bound(a.name), Merge::Replace, true},
      {"artist", bound(a.artist), Merge::Replace, true},
      {"artist_id", bound(a.artist_id)},
      {"cover_art", bound(a.cover_art)},
      {"song_count", bound(a.song_count)},
      {"duration", bound(a.duration)},
      {"year", bound(a.year)},
      {"genre", bound(a.genre)},
      {"user_rating", bound(a.user_rating), rating_merge(rating)},
  };
  return write_unit(kAlbums.write_label,
                    [&] { return write_record(db_, *statements_, kAlbums, a.id, fields); });
}

Status Cache::upsert_track(const subsonic::Song& t, RatingWrite rating) {
  const Field fields[] = {
      {"title", bound(t.title), Merge::Replace, true},
      {"album", bound(t.album), Merge::Replace, true},
      {"album_id", bound(t.album_id), Merge::Replace, false, 4},
      {"artist", bound(t.artist), Merge::Replace, true},
      {"artist_id", bound(t.artist_id), Merge::Replace, false, 3},
      {"track_num", bound(t.track)},
      {"year", bound(t.year)},
      {"genre", bound(t.genre), Merge::Replace, true, 5},
      {"duration", bound(t.duration), Merge::Replace, false, 2},
      {"bit_rate", bound(t.bit_rate)},
      {"cover_art", bound(t.cover_art)},
      {"user_rating", bound(t.user_rating), rating_merge(rating)},
      {"disc_number", bound(t.disc_number)},
      {"play_count", bound(t.play_count), Merge::KeepOrPresent, false, 1},
      {"created", bound(t.created), Merge::KeepOrPresent},
  };
  return write_unit(kTracks.write_label,
                    [&] { return write_record(db_, *statements_, kTracks, t.id, fields); });
}

}  // namespace halvo::cache
