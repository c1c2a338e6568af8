#pragma once

// The background library sync as the rest of the program starts it.

#include "state/state.h"

namespace halvo::sync {

// Starts the background library sync loop on a thread that the state owns and returns at once.
// The loop takes a run with state.start_sync_loop(); when a loop already runs nothing is
// started. The loop keeps going while state.sync_should_continue(run) holds and waits with
// state.sync_wait(run, ...), so that `connect`'s state.stop_sync() ends it at its next check.
// Its events go out through state.emit("sync-status", payload).
void start_background_sync(state::AppState& state);

// One mirror of the server's playlists into the cache of the sign-in `session` belongs to, run
// on the calling thread (`connect` starts it as a task of its own); it ends when another
// account signs in. Its outcome is only logged.
void initial_playlist_sync(const state::StatePtr& state, const state::Session& session);

}  // namespace halvo::sync
