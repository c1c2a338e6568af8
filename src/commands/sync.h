#pragma once

// The library sync's page commands.

#include "commands/reply.h"
#include "state/state.h"

namespace halvo::commands {

// One full library walk at once: "Synced {} artists, {} albums, {} tracks" as a JSON string.
CommandResult sync_library(const state::StatePtr& state);

// One playlist mirror: the number of playlists the server listed, as a bare JSON number.
CommandResult sync_playlists_to_cache(const state::StatePtr& state);

}  // namespace halvo::commands
