#pragma once

// Every track that starts playing is a play, whoever started it (the page, the media keys, the
// queue running on): the core records it in the play history and reports it to the server,
// once per start, with the time it started. Neither waits on the start, and neither is retried
// with another account's library or credentials.

#include <string>

#include "state/state.h"
#include "subsonic/client.h"
#include "subsonic/records.h"

namespace halvo::commands {

// Called once a start has really begun to play `track` with `client`: a task of its own records
// the play in the library of the account that `client` signs in to (kept beside it when it
// cannot take it now) and scrobbles it with `client`, whose failure is let go. A play whose
// account has meanwhile been replaced by another sign-in is not recorded.
void record_play_started(const state::StatePtr& state, const subsonic::SubsonicClient& client,
                         const subsonic::Song& track);

// Starts a task that writes the open library's kept plays, when a retry is due (at most every
// PlayLog::kRetryInterval).
void retry_kept_plays_when_due(const state::StatePtr& state);

// The poll's view of the plays: {"recorded":n,"failed":n,"lastError":text or null}.
std::string play_counts_json(const state::StatePtr& state);

}  // namespace halvo::commands
