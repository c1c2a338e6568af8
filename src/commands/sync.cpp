/*
 * Calls a sync function and turns its outcome into a reply: the library summary becomes a quoted
 * JSON string, while the playlist count's digits already are JSON.
 */
#include "commands/sync.h"

#include <string>

#include "sync/playlists.h"
#include "sync/walks.h"

namespace halvo::commands {

CommandResult sync_library(const state::StatePtr& state) {
  auto summary = sync::sync_library(*state);
  if (!summary) return fail(std::move(summary.error()));
  return text_reply(*summary);
}

CommandResult sync_playlists_to_cache(const state::StatePtr& state) {
  auto count = sync::sync_playlists(*state);
  if (!count) return fail(std::move(count.error()));
  return raw_reply(std::to_string(*count));
}

}  // namespace halvo::commands
