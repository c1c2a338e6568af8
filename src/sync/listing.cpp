/*
 * Removes from the cache the library rows that the server no longer lists. Marks hold each table's
 * last row id, and the sweep goes no further than them, so rows added later are left alone. A
 * Listing collects hashed ids and must be closed before it is asked about one, because lookups are
 * binary searches. Rows whose parent could not be read are kept, as their absence from the listing
 * proves nothing.
 */
#include "sync/listing.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

namespace halvo::sync {
namespace {

using namespace std::chrono_literals;

// Rows judged per cache step: a command that waits for the cache lock meanwhile waits for one
// step's reading and removals, a few milliseconds.
constexpr int32_t kRowsPerStep = 2000;
constexpr auto kLetWaitersIn = 200ms;

// Walks the rows of `table` up to its mark, one step at a time, and removes those that
// `unlisted` picks. Answers false when the walk may no longer go on.
Result<bool> sweep(state::AppState& state, const WalkHooks& hooks, cache::LibraryTable table,
                   int64_t mark, const std::function<bool(const cache::StoredRow&)>& unlisted,
                   uint64_t& removed) {
  // Both this and `more` live outside the step, since they carry the walk from one cache step to
  // the next.
  int64_t after = 0;
  for (bool more = true; more;) {
    auto step = detail::cache_step(state, hooks, true, [&](cache::Cache& cache) -> Status {
      auto rows = cache.stored_rows(table, after, mark, kRowsPerStep);
      if (!rows) return fail(rows.error());
      // A full batch may have more behind it, so 4000 rows take three steps, the last of which
      // finds none. A short batch ends the walk.
      more = rows->size() == static_cast<std::size_t>(kRowsPerStep);
      // Continuing after the last row id, not at an offset, keeps the place right although rows of
      // this batch are about to be removed.
      if (!rows->empty()) after = rows->back().rowid;
      std::vector<std::string> gone;
      for (auto& row : *rows) {
        // The id is moved out only after the row has been judged, as `unlisted` reads it.
        if (unlisted(row)) gone.push_back(std::move(row.id));
      }
      if (gone.empty()) return {};
      if (auto done = cache.remove_rows(table, gone); !done) return done;
      removed += gone.size();
      return {};
    });
    if (!step || !*step) return step;
    if (more) state.cache.let_waiters_in(kLetWaitersIn);
  }
  return true;
}

}  // namespace

// Ids are kept as 64-bit hashes to save memory. Two ids sharing a hash can make an absent one look
// listed, which keeps a row too many but does not remove a listed one.
uint64_t Listing::key(std::string_view id) { return std::hash<std::string_view>{}(id); }

// Sorts every set and drops repeats; adding a key afterwards would break the order that holds()
// depends on.
void Listing::close() {
  for (Set* set : {&artists_, &albums_, &tracks_, &unread_artists_, &unread_albums_}) {
    std::sort(set->begin(), set->end());
    set->erase(std::unique(set->begin(), set->end()), set->end());
  }
}

bool Listing::holds(const Set& set, std::string_view id) {
  return std::binary_search(set.begin(), set.end(), key(id));
}

Listing::Marks listing_marks(state::AppState& state) {
  Listing::Marks marks;
  (void)state.with_cache([&](cache::Cache& cache) -> Status {
    for (auto [table, mark] : {std::pair{cache::LibraryTable::Artists, &marks.artists},
                               std::pair{cache::LibraryTable::Albums, &marks.albums},
                               std::pair{cache::LibraryTable::Tracks, &marks.tracks}}) {
      auto last = cache.last_row_id(table);
      // A failed read ends the loop; marks already read keep their values and the rest stay as
      // initialised.
      if (!last) return fail(last.error());
      *mark = *last;
    }
    return {};
  });
  return marks;
}

Result<bool> remove_unlisted(state::AppState& state, const WalkHooks& hooks, const Listing& listing,
                             Removed& removed) {
  // Albums first: those kept because their artist's list was unread keep their tracks too.
  std::vector<uint64_t> kept_albums;
  auto albums = sweep(
      state, hooks, cache::LibraryTable::Albums, listing.marks().albums,
      [&](const cache::StoredRow& row) {
        // A row without a parent is kept, since there is no telling whether the list it belongs to
        // was read.
        if (listing.has_album(row.id) || !row.parent) return false;
        if (listing.artist_was_unread(*row.parent)) {
          kept_albums.push_back(Listing::key(row.id));
          return false;
        }
        return true;
      },
      removed.albums);
  if (!albums || !*albums) return albums;
  // Sorted for the binary search in the track sweep below.
  std::sort(kept_albums.begin(), kept_albums.end());

  auto tracks = sweep(
      state, hooks, cache::LibraryTable::Tracks, listing.marks().tracks,
      [&](const cache::StoredRow& row) {
        // An unlisted track goes only if its album's songs were read and the album was not itself
        // kept above for an unread artist.
        if (listing.has_track(row.id) || !row.parent) return false;
        return !listing.album_was_unread(*row.parent) &&
               !std::binary_search(kept_albums.begin(), kept_albums.end(),
                                   Listing::key(*row.parent));
      },
      removed.tracks);
  if (!tracks || !*tracks) return tracks;

  // Artists have no parent to check, so being unlisted is enough. They go last, once the albums
  // and tracks have been dealt with.
  return sweep(
      state, hooks, cache::LibraryTable::Artists, listing.marks().artists,
      [&](const cache::StoredRow& row) { return !listing.has_artist(row.id); }, removed.artists);
}

}  // namespace halvo::sync
