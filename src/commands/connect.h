#pragma once

#include <string>

#include "commands/reply.h"
#include "state/state.h"

namespace halvo::commands {

// Signs in: builds the client and pings the server, opens the cache in the data folder and
// makes its `covers` folder, then installs client, cache and folder and replaces the background
// sync loop. Any failure answers its text and leaves the state as it was.
CommandResult connect(const state::StatePtr& state, std::string url, std::string username,
                      std::string password);

}  // namespace halvo::commands
