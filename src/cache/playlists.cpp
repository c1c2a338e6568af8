/*
 * Keeps playlists and their members in two SQLite tables: `playlists` holds id, name and color,
 * and `playlist_tracks` ties a track to a playlist at a position. The tag queries read the same
 * rows from the track's side, so a track's tags are the playlists that hold it. Single-statement
 * writes go through `run_labelled`, and list reads are mostly handed to `detail::collect`. Whole
 * member lists are written by `insert_members`, which opens no savepoint itself: its callers begin
 * one first and release it after the last insert. Failures come back with a label naming the step.
 */
#include <fmt/core.h>

#include <map>
#include <unordered_set>

#include "cache/cache.h"
#include "cache/internal.h"
#include "util/text.h"

namespace halvo::cache {

using detail::labelled;
using detail::Labels;
using sql::Statement;

namespace {

// One "?" per id, joined by commas: only placeholders ever enter the statement text.
std::string placeholders(size_t count) {
  // For a count of 3 this gives "?,?,?". SQLite numbers bare placeholders from 1 in order of
  // appearance, which is why callers bind element i at index i + 1. A count of 0 gives an empty
  // text, and both callers deal with an empty list before they get here.
  std::string out;
  for (size_t i = 0; i < count; ++i) out += i ? ",?" : "?";
  return out;
}

// Binds the values to consecutive parameters, the first at index `first`, and stops at the first
// one that fails.
Status bind_texts(Statement& s, int first, std::initializer_list<std::string_view> values) {
  int index = first;
  for (const auto value : values) {
    if (auto st = s.bind_text(index++, value); !st) return st;
  }
  return {};
}

// Prepares, binds and runs one statement; a failure anywhere gets `label`.
template <class Bind>
Status run_labelled(sqlite3* db, std::string_view sql, std::string_view label, Bind bind) {
  auto stmt = Statement::prepare(db, sql);
  if (!stmt) return labelled(label, stmt.error());
  if (auto st = bind(*stmt); !st) return labelled(label, st.error());
  if (auto st = stmt->run(); !st) return labelled(label, st.error());
  return {};
}

// Shared by `insert_members` and `append_playlist_track_if_missing`, which both bind the two ids
// at 1 and 2 and the position at 3.
constexpr std::string_view kInsertMember =
    "INSERT INTO playlist_tracks (playlist_id, track_id, position) VALUES (?1, ?2, ?3)";

// Whether the playlist holds the track; every failure gets `label`.
Result<bool> has_member(sqlite3* db, std::string_view playlist_id, std::string_view track_id,
                        std::string_view label) {
  auto stmt = Statement::prepare(
      db, "SELECT COUNT(*) FROM playlist_tracks WHERE playlist_id = ?1 AND track_id = ?2");
  if (!stmt) return labelled(label, stmt.error());
  if (auto st = bind_texts(*stmt, 1, {playlist_id, track_id}); !st)
    return labelled(label, st.error());
  auto more = stmt->step();
  if (!more) return labelled(label, more.error());
  // COUNT(*) without GROUP BY yields one row even when nothing matches, so a missing row is
  // reported as a failure and not taken as "not a member".
  if (!*more) return labelled(label, "no row");
  sql::Row row(*stmt);
  const int32_t count = row.i32(0);
  if (row.error()) return labelled(label, *row.error());
  return count > 0;
}

// Inserts the playlist's members at their indices in `track_ids`. A server playlist may list a
// track twice; the table holds it once, at its first index, so the stored positions remain the
// server's indices.
Status insert_members(sqlite3* db, std::string_view playlist_id,
                      const std::vector<std::string>& track_ids, std::string_view label) {
  // The views point into the strings of `track_ids`, which stay in place and unchanged for the
  // whole loop, so no id is copied.
  std::unordered_set<std::string_view> seen;
  for (size_t i = 0; i < track_ids.size(); ++i) {
    // A repeated id is skipped but still uses up its index: {a, b, a, c} stores a at 0, b at 1 and
    // c at 3. Positions can therefore have gaps, and the number of rows can't be used as the next
    // free position.
    if (!seen.insert(track_ids[i]).second) continue;
    auto st = run_labelled(db, kInsertMember, label, [&](Statement& s) {
      if (auto b = bind_texts(s, 1, {playlist_id, track_ids[i]}); !b) return b;
      return s.bind_int(3, static_cast<int32_t>(i));
    });
    if (!st) return st;
  }
  return {};
}

}  // namespace

// On a known id only the name is overwritten. The row itself stays, and with it the color set
// through `set_playlist_color`, which replacing the whole row would lose.
Status Cache::upsert_playlist_row(std::string_view playlist_id, std::string_view name) {
  return run_labelled(db_,
                      "INSERT INTO playlists (id, name) VALUES (?1, ?2) "
                      "ON CONFLICT(id) DO UPDATE SET name = excluded.name",
                      "upsert_playlist_row: ", [&](Statement& s) {
                        return bind_texts(s, 1, {playlist_id, name});
                      });
}

// Removes the members first and then the playlist's own row, each under its own label so that an
// error tells which step failed. An unknown id matches no rows and counts as success.
Status Cache::delete_playlist(std::string_view playlist_id) {
  const auto bind = [&](Statement& s) { return s.bind_text(1, playlist_id); };
  if (auto st = run_labelled(db_, "DELETE FROM playlist_tracks WHERE playlist_id = ?1",
                             "delete_playlist tracks: ", bind);
      !st) {
    return st;
  }
  return run_labelled(db_, "DELETE FROM playlists WHERE id = ?1", "delete_playlist: ", bind);
}

// Deletes each playlist whose id is not in `keep_ids`, along with its members. An empty list means
// that nothing is kept and clears both tables, so a caller must not pass one merely because it
// failed to learn the ids.
Status Cache::delete_playlists_not_in(const std::vector<std::string>& keep_ids) {
  constexpr std::string_view kLabel = "delete_playlists_not_in: ";
  if (keep_ids.empty()) {
    if (auto st = sql::exec_batch(db_, "DELETE FROM playlist_tracks"); !st) {
      return labelled(kLabel, st.error());
    }
    if (auto st = sql::exec_batch(db_, "DELETE FROM playlists"); !st) {
      return labelled(kLabel, st.error());
    }
    return {};
  }
  const std::string list = placeholders(keep_ids.size());
  // Both deletes take the same id list, so this prepares either text and binds all the ids afresh.
  // A list longer than SQLite's limit on bound parameters already fails when the first statement
  // is prepared, before anything is deleted.
  const auto run = [&](std::string sql, std::string_view label) -> Status {
    auto stmt = Statement::prepare(db_, sql);
    if (!stmt) return labelled(kLabel, stmt.error());
    for (size_t i = 0; i < keep_ids.size(); ++i) {
      if (auto st = stmt->bind_text(static_cast<int>(i + 1), keep_ids[i]); !st) {
        return labelled(label, st.error());
      }
    }
    if (auto st = stmt->run(); !st) return labelled(label, st.error());
    return {};
  };
  if (auto st = run(fmt::format("DELETE FROM playlist_tracks WHERE playlist_id NOT IN ({})", list),
                    "delete_playlists_not_in tracks: ");
      !st) {
    return st;
  }
  return run(fmt::format("DELETE FROM playlists WHERE id NOT IN ({})", list),
             "delete_playlists_not_in pl: ");
}

// The count comes from a subquery per playlist, so a playlist without members is still listed,
// with 0. It counts stored member rows: a track the server lists twice counts once, and a member
// with no row in `tracks` counts too.
Result<std::vector<subsonic::PlaylistSummary>> Cache::get_cached_playlists() const {
  const auto labels = Labels::named("get_cached_playlists");
  auto stmt = Statement::prepare(
      db_,
      "SELECT p.id, p.name, "
      "(SELECT COUNT(*) FROM playlist_tracks pt WHERE pt.playlist_id = p.id) as cnt, p.color "
      "FROM playlists p ORDER BY LOWER(p.name)");
  if (!stmt) return labelled(labels.prepare, stmt.error());
  return detail::collect<subsonic::PlaylistSummary>(*stmt, labels.row, [](sql::Row& r) {
    subsonic::PlaylistSummary p;
    p.id = r.text(0);
    p.name = r.text(1);
    p.song_count = r.i32(2);
    p.color = r.opt_text(3);
    return p;
  });
}

Result<std::optional<std::string>> Cache::find_playlist_id_by_name_ci(std::string_view name) const {
  constexpr std::string_view kLabel = "find_playlist_id_by_name_ci: ";
  // Only the searched name is trimmed; stored names are compared as they are, apart from case. A
  // blank name answers none without a query. Should several playlists match, LIMIT 1 without an
  // ORDER BY leaves open which id is returned.
  const std::string_view trimmed = util::trim_white_space(name);
  if (trimmed.empty()) return std::optional<std::string>();
  auto stmt =
      Statement::prepare(db_, "SELECT id FROM playlists WHERE LOWER(name) = LOWER(?1) LIMIT 1");
  if (!stmt) return labelled(kLabel, stmt.error());
  if (auto st = stmt->bind_text(1, trimmed); !st) return labelled(kLabel, st.error());
  auto more = stmt->step();
  if (!more) return labelled(kLabel, more.error());
  if (!*more) return std::optional<std::string>();
  sql::Row row(*stmt);
  std::string id = row.text(0);
  if (row.error()) return labelled(kLabel, *row.error());
  return std::optional<std::string>(std::move(id));
}

Status Cache::clear_playlist_tracks(std::string_view playlist_id) {
  return run_labelled(
      db_, "DELETE FROM playlist_tracks WHERE playlist_id = ?1",
      "clear_playlist_tracks: ", [&](Statement& s) { return s.bind_text(1, playlist_id); });
}

Status Cache::set_playlist_tracks_bulk(std::string_view playlist_id,
                                       const std::vector<std::string>& track_ids) {
  if (auto st = clear_playlist_tracks(playlist_id); !st) return st;
  // The inserts form one unit: any failure rolls all of them back, and no transaction is left
  // open for later writes to fall into.
  auto sp = sql::Savepoint::begin(db_, "halvo_playlist_tracks");
  if (!sp) return labelled("set_playlist_tracks_bulk tx: ", sp.error());
  // There is no explicit rollback on this path: returning before `release()` is what undoes the
  // inserts.
  if (auto st = insert_members(db_, playlist_id, track_ids, "set_playlist_tracks_bulk insert: ");
      !st) {
    return st;
  }
  if (auto st = sp->release(); !st)
    return labelled("set_playlist_tracks_bulk commit: ", st.error());
  return {};
}

Result<bool> Cache::playlist_has_track(std::string_view playlist_id,
                                       std::string_view track_id) const {
  return has_member(db_, playlist_id, track_id, "playlist_has_track: ");
}

// Answers true when the track was added and false when it was already there, in which case nothing
// is written and its position stays as it was.
Result<bool> Cache::append_playlist_track_if_missing(std::string_view playlist_id,
                                                     std::string_view track_id) {
  auto has = has_member(db_, playlist_id, track_id, "append_playlist_track_if_missing: ");
  if (!has) return fail(has.error());
  if (*has) return false;

  constexpr std::string_view kMaxLabel = "append_playlist_track_if_missing max: ";
  auto stmt =
      Statement::prepare(db_, "SELECT MAX(position) FROM playlist_tracks WHERE playlist_id = ?1");
  if (!stmt) return labelled(kMaxLabel, stmt.error());
  if (auto st = stmt->bind_text(1, playlist_id); !st) return labelled(kMaxLabel, st.error());
  auto more = stmt->step();
  if (!more) return labelled(kMaxLabel, more.error());
  // MAX over no rows is a single NULL row, so an empty playlist leaves this unset and the new
  // track goes to position 0. Otherwise it goes one past the highest position: with members at 0,
  // 1 and 3 the new one gets 4, where a row count would have given 3, a position already taken.
  std::optional<int32_t> max;
  if (*more) {
    sql::Row row(*stmt);
    max = row.opt_i32(0);
    if (row.error()) return labelled(kMaxLabel, *row.error());
  }
  const int32_t position = max ? *max + 1 : 0;
  auto st = run_labelled(db_, kInsertMember,
                         "append_playlist_track_if_missing insert: ", [&](Statement& s) {
                           if (auto b = bind_texts(s, 1, {playlist_id, track_id}); !b) return b;
                           return s.bind_int(3, position);
                         });
  if (!st) return fail(st.error());
  return true;
}

// Answers the stored position, or none when the track is not in the playlist. Because of the gaps
// left by repeated tracks, this is not necessarily the row's place in the list that
// `get_flat_songs_for_playlist` returns.
Result<std::optional<int32_t>> Cache::get_track_position_in_playlist(
    std::string_view playlist_id, std::string_view track_id) const {
  constexpr std::string_view kLabel = "get_track_position_in_playlist: ";
  auto stmt = Statement::prepare(
      db_, "SELECT position FROM playlist_tracks WHERE playlist_id = ?1 AND track_id = ?2");
  if (!stmt) return labelled(kLabel, stmt.error());
  if (auto st = bind_texts(*stmt, 1, {playlist_id, track_id}); !st)
    return labelled(kLabel, st.error());
  auto more = stmt->step();
  if (!more) return labelled(kLabel, more.error());
  if (!*more) return std::optional<int32_t>();
  sql::Row row(*stmt);
  const int32_t position = row.i32(0);
  if (row.error()) return labelled(kLabel, *row.error());
  return std::optional<int32_t>(position);
}

// The inner join leaves out members whose track is not in `tracks`, so the pages together can hold
// fewer songs than the count from `get_cached_playlists`. The title only decides between members
// at equal positions.
Result<std::vector<CachedTrack>> Cache::get_flat_songs_for_playlist(std::string_view playlist_id,
                                                                    int32_t offset,
                                                                    int32_t limit) const {
  const auto labels = Labels::named("get_flat_songs_for_playlist");
  auto stmt = Statement::prepare(
      db_, fmt::format("SELECT {} FROM playlist_tracks pt JOIN tracks t ON t.id = pt.track_id "
                       "WHERE pt.playlist_id = ?1 ORDER BY pt.position ASC, t.title ASC "
                       "LIMIT ?2 OFFSET ?3",
                       detail::kTrackColumnsT));
  if (!stmt) return labelled(labels.prepare, stmt.error());
  // Each bind runs only if the one before succeeded, so `bound` keeps the first error. The limit
  // is ?2 and the offset ?3, the reverse of the argument order.
  Status bound = stmt->bind_text(1, playlist_id);
  if (bound) bound = stmt->bind_int(2, limit);
  if (bound) bound = stmt->bind_int(3, offset);
  if (!bound) return labelled(labels.query, bound.error());
  return detail::collect<CachedTrack>(*stmt, labels.row, detail::read_cached_track);
}

// The result runs parallel to `track_ids`: entry i holds the tags of id i, and is empty for a
// track in no playlist. A playlist without a color is given as 'default'.
Result<std::vector<std::vector<TagInfo>>> Cache::get_tags_for_track_ids(
    const std::vector<std::string>& track_ids) const {
  std::vector<std::vector<TagInfo>> out;
  if (track_ids.empty()) return out;
  const auto labels = Labels::named("get_tags_for_track_ids");
  auto stmt = Statement::prepare(
      db_, fmt::format("SELECT pt.track_id, p.name, COALESCE(p.color, 'default') "
                       "FROM playlist_tracks pt JOIN playlists p ON p.id = pt.playlist_id "
                       "WHERE pt.track_id IN ({}) ORDER BY pt.track_id, LOWER(p.name)",
                       placeholders(track_ids.size())));
  if (!stmt) return labelled(labels.prepare, stmt.error());
  for (size_t i = 0; i < track_ids.size(); ++i) {
    if (auto st = stmt->bind_text(static_cast<int>(i + 1), track_ids[i]); !st) {
      return labelled(labels.query, st.error());
    }
  }
  // Rows are gathered by track id because the query returns them in id order, not in the caller's.
  // Within a track they arrive sorted by playlist name, and appending keeps that order.
  std::map<std::string, std::vector<TagInfo>, std::less<>> by_track;
  for (;;) {
    auto more = stmt->step();
    if (!more) return labelled(labels.row, more.error());
    if (!*more) break;
    sql::Row row(*stmt);
    std::string track_id = row.text(0);
    TagInfo tag{row.text(1), row.text(2)};
    if (row.error()) return labelled(labels.prepare, *row.error());
    by_track[std::move(track_id)].push_back(std::move(tag));
  }
  out.reserve(track_ids.size());
  for (const auto& id : track_ids) {
    auto it = by_track.find(id);
    // The tags are copied and not moved out, since an id may occur more than once: for {a, b, a}
    // the first and third entries must both be filled.
    out.push_back(it == by_track.end() ? std::vector<TagInfo>() : it->second);
  }
  return out;
}

Result<std::vector<std::string>> Cache::get_tag_names_for_track(std::string_view track_id) const {
  const auto labels = Labels::named("get_tag_names_for_track");
  auto stmt = Statement::prepare(db_,
                                 "SELECT p.name FROM playlists p "
                                 "JOIN playlist_tracks pt ON pt.playlist_id = p.id "
                                 "WHERE pt.track_id = ?1 ORDER BY LOWER(p.name)");
  if (!stmt) return labelled(labels.prepare, stmt.error());
  if (auto st = stmt->bind_text(1, track_id); !st) return labelled(labels.query, st.error());
  return detail::collect<std::string>(*stmt, labels.row, [](sql::Row& r) { return r.text(0); });
}

// Takes the complete list of members that remain, not the track to remove, and rewrites the
// playlist from it. This renumbers the positions: taking b out of {a, b, c} means passing {a, c},
// and c moves from 2 to 1. An empty list leaves the playlist without members.
Status Cache::remove_track_from_playlist(std::string_view playlist_id,
                                         const std::vector<std::string>& members_after) {
  constexpr std::string_view kLabel = "remove_track_from_playlist: ";
  // The old rows go and the new ones come together or not at all.
  auto sp = sql::Savepoint::begin(db_, "halvo_remove_member");
  if (!sp) return labelled(kLabel, sp.error());
  if (auto st = run_labelled(db_, "DELETE FROM playlist_tracks WHERE playlist_id = ?1", kLabel,
                             [&](Statement& s) { return s.bind_text(1, playlist_id); });
      !st) {
    return st;
  }
  if (auto st = insert_members(db_, playlist_id, members_after, kLabel); !st) return st;
  if (auto st = sp->release(); !st) return labelled(kLabel, st.error());
  return {};
}

// Unlike `upsert_playlist_row`, this creates nothing: an unknown id changes no row and still
// succeeds.
Status Cache::rename_playlist(std::string_view playlist_id, std::string_view name) {
  return run_labelled(db_, "UPDATE playlists SET name = ?2 WHERE id = ?1",
                      "rename_playlist: ", [&](Statement& s) {
                        return bind_texts(s, 1, {playlist_id, name});
                      });
}

// Stores the text as given, without checking it against a set of colors. An unknown id changes
// nothing and succeeds.
Status Cache::set_playlist_color(std::string_view playlist_id, std::string_view color) {
  return run_labelled(db_, "UPDATE playlists SET color = ?2 WHERE id = ?1",
                      "set_playlist_color: ", [&](Statement& s) {
                        return bind_texts(s, 1, {playlist_id, color});
                      });
}

}  // namespace halvo::cache
