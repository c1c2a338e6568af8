#pragma once

// The playlist mirror: the cache's playlists (the tags) follow the server's. Every listed
// playlist gets its name and its tracks in the server's order; cached playlists that a complete
// listing no longer names are removed. Tag colours live only in the cache and are kept.

#include <cstdint>
#include <functional>

#include "state/state.h"
#include "sync/sync.h"
#include "util/result.h"

namespace halvo::sync {

// Answers the number of playlists the server listed. The run belongs to the account of
// `session` and asks its server with its client; it ends, answering none, before any request
// or write once another account has signed in, or once `should_continue` (the background
// loop's stop test, or empty) answers false. Both are asked under the cache lock before each
// write.
Result<std::optional<uint32_t>> sync_playlists(state::AppState& state,
                                               const state::Session& session,
                                               const std::function<bool()>& should_continue);
// The same for the account signed in now.
Result<std::optional<uint32_t>> sync_playlists(state::AppState& state,
                                               const std::function<bool()>& should_continue);

// The mirror as a command runs it: the number of playlists, or the failure's text ("Another
// account signed in meanwhile" when that ended it).
Result<uint32_t> sync_playlists(state::AppState& state);

}  // namespace halvo::sync
