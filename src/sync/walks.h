#pragma once

// The library walks that copy the server's library into the cache: the full walk (every artist,
// its albums, their tracks) and the incremental walk (the server's newest albums that the cache
// lacks). An album's row is written in the same cache transaction as the last of its tracks, so
// a walk that fails or is killed never leaves an album in the cache without all its tracks. A
// large album's tracks go in several transactions, with the cache lock let go between them. The
// walks write ratings as the server lists them, none included; a full walk that completes then
// removes what the server no longer lists (listing.h).

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "state/state.h"
#include "sync/status.h"
#include "util/result.h"

namespace halvo::sync {

// What a walk needs besides the state; the command `sync_library` sets only the stop test.
struct WalkHooks {
  StatusSink status;                      // where progress goes; empty: nowhere
  std::function<bool()> should_continue;  // the stop test; empty: never stops
  // Pauses; answers whether the walk may go on afterwards. Empty: no pauses.
  std::function<bool(std::chrono::milliseconds)> pause;
};

enum class WalkEnd { Completed, Failed, Stopped };

template <class Counts>
struct WalkOutcome {
  WalkEnd end = WalkEnd::Completed;
  Counts counts{};
  std::string error;  // when failed
};

struct FullCounts {
  uint64_t artists = 0;  // listed by the server, skipped ones included
  uint64_t albums = 0;   // whose turn came, those whose tracks failed included
  uint64_t tracks = 0;   // written to the cache

  bool operator==(const FullCounts&) const = default;
};

WalkOutcome<FullCounts> full_sync(state::AppState& state, const WalkHooks& hooks);

// Counts the newest albums that the cache did not hold.
WalkOutcome<uint64_t> incremental_sync(state::AppState& state, const WalkHooks& hooks);

// The full walk at once, without statuses or pauses, for the account signed in now: "Synced {}
// artists, {} albums, {} tracks", the text of the failure, or "Another account signed in
// meanwhile" when one did before the walk's end.
Result<std::string> sync_library(state::AppState& state);

// After a walk: folds the cache's write-ahead log back into the library file and empties it, so
// that a large walk's log does not keep its size on the disk. A failure leaves the log as it
// was and is only logged.
void fold_cache_log(state::AppState& state);

namespace detail {

// One short cache step under the cache lock: fails "Cache not initialized" without a cache, and
// answers false (nothing done) when the walk may no longer go on, so that a replaced loop
// writes nothing into the cache its successor installed. With `transaction` the step is one
// transaction.
Result<bool> cache_step(state::AppState& state, const WalkHooks& hooks, bool transaction,
                        const std::function<Status(cache::Cache&)>& step);

}  // namespace detail
}  // namespace halvo::sync
