#pragma once

// What the media controls show when a track starts.
//
// Everything on the session bus can read the now-playing record, so the cover is never given as
// the server's address (it carries the login token). It is shown from a local copy in the data
// folder's cover files instead (the 300 px file the page's covers use too), and only once it has
// passed the checks every cover passes on its way to the page: at once when the copy exists,
// otherwise after a task of its own has fetched, checked and written it; without a data folder
// the record has no cover.

#include "platform/mpris.h"
#include "state/state.h"
#include "subsonic/client.h"
#include "subsonic/records.h"

namespace halvo::commands {

// Sends `now` (completed with the local cover when there is one) and Playing to the media
// controls, holding their lock once for both; starts the cover's fetch when it is missing.
void publish_track_start(const state::StatePtr& state, const subsonic::SubsonicClient& client,
                         const subsonic::Song& track, platform::NowPlaying now);

}  // namespace halvo::commands
