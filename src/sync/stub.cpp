// Stands in for the library sync until it is built: takes the run as the real loop would, so
// that `connect` leaves the same state behind, and starts no work.

#include "sync/sync.h"

namespace halvo::sync {

void start_background_sync(const app::StatePtr& state) { (void)state->begin_sync_run(); }

void initial_playlist_sync(const app::StatePtr&) {}

}  // namespace halvo::sync
