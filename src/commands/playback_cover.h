#pragma once

// What the media controls show when a track starts.
//
// Everything on the session bus can read the now-playing record, so the cover is never given as
// the server's address (it carries the login token). It is shown from a local copy in the data
// folder's cover files instead: at once when the copy exists, otherwise after a task of its own
// has fetched and written it; without a data folder, or for a cover id that is not a plain file
// name, the record has no cover.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/mpris.h"
#include "state/state.h"
#include "subsonic/client.h"
#include "subsonic/records.h"

namespace halvo::commands {

// The file that holds the local copy of cover `cover_id` at `size` under `app_dir`, or none
// when the id could name anything but one file in the covers folder.
std::optional<std::filesystem::path> local_cover_path(const std::filesystem::path& app_dir,
                                                      const std::string& cover_id, int size);

// Sends `now` (completed with the local cover when there is one) and Playing to the media
// controls, holding their lock once for both; starts the cover's fetch when it is missing.
void publish_track_start(const state::StatePtr& state, const subsonic::SubsonicClient& client,
                         const subsonic::Song& track, platform::NowPlaying now);

}  // namespace halvo::commands
