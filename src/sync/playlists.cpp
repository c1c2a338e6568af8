#include "sync/playlists.h"

#include <string>
#include <vector>

#include "sync/walks.h"
#include "util/log.h"

namespace halvo::sync {

Result<std::optional<uint32_t>> sync_playlists(state::AppState& state,
                                               const state::Session& session,
                                               const std::function<bool()>& should_continue) {
  const subsonic::SubsonicClient& client = session.client;
  WalkHooks hooks;
  hooks.should_continue = [&] {
    return state.is_current(session.epoch) && (!should_continue || should_continue());
  };

  // Tag commands may create playlists while this run goes on; what they stamp after this mark
  // is missing from the listing below, and the clean-up spares it.
  const uint64_t listed_at = state.tag_edits.mark();
  if (!hooks.should_continue()) return std::optional<uint32_t>{};

  // Only a complete listing may decide which cached playlists are gone: an "ok" reply without
  // its "playlists" object is a broken reply, not an empty server. A server without playlists
  // sends the object without entries.
  auto reply = client.request<subsonic::PlaylistsListContainer>("getPlaylists", {}, "playlists");
  if (!reply) return fail(reply.error());
  if (!*reply) return fail("Playlists not found");
  const std::vector<subsonic::PlaylistSummary> listed = std::move((*reply)->playlist);

  std::vector<std::string> ids;
  ids.reserve(listed.size());
  for (const auto& playlist : listed) ids.push_back(playlist.id);

  for (const auto& playlist : listed) {
    if (!hooks.should_continue()) return std::optional<uint32_t>{};
    // Any failure ends the run before the removals: only a complete run decides what is gone.
    auto detail = client.get_playlist(playlist.id);
    if (!detail) return fail(detail.error());

    std::vector<std::string> members;
    if (detail->entry) {
      members.reserve(detail->entry->size());
      for (const auto& song : *detail->entry) members.push_back(song.id);
    }
    auto step = detail::cache_step(state, hooks, true, [&](cache::Cache& cache) -> Status {
      if (auto done = cache.upsert_playlist_row(playlist.id, playlist.name); !done) return done;
      // A track listed twice is kept once, at its first position; the others keep theirs.
      if (auto done = cache.set_playlist_tracks_bulk(playlist.id, members); !done) return done;
      if (detail->entry) {
        for (const auto& song : *detail->entry) {
          if (auto done = cache.upsert_track(song); !done) return done;
        }
      }
      return {};
    });
    if (!step) return fail(step.error());
    if (!*step) return std::optional<uint32_t>{};
  }

  auto removed = detail::cache_step(state, hooks, true, [&](cache::Cache& cache) {
    // Read under the cache lock: a tag command stamps a playlist before it writes its row.
    std::vector<std::string> keep = ids;
    for (auto& id : state.tag_edits.changed_since(listed_at)) keep.push_back(std::move(id));
    return cache.delete_playlists_not_in(keep);
  });
  if (!removed) return fail(removed.error());
  if (!*removed) return std::optional<uint32_t>{};
  return std::optional<uint32_t>{static_cast<uint32_t>(ids.size())};
}

Result<std::optional<uint32_t>> sync_playlists(state::AppState& state,
                                               const std::function<bool()>& should_continue) {
  auto session = state.copy_session();
  if (!session) return fail(session.error());
  return sync_playlists(state, *session, should_continue);
}

Result<uint32_t> sync_playlists(state::AppState& state) {
  auto count = sync_playlists(state, {});
  if (!count) return fail(count.error());
  if (!*count) return fail(state::kAccountChanged);
  return **count;
}

void initial_playlist_sync(const state::StatePtr& state, const state::Session& session) {
  auto log = halvo::log::get("halvo_lib::commands");
  auto count = sync_playlists(*state, session, {});
  if (!count) {
    log->warn("[playlists] initial sync failed: {}", count.error());
  } else if (!*count) {
    log->info("[playlists] initial sync ended: {}", state::kAccountChanged);
  } else {
    log->info("[playlists] synced {} playlists", **count);
  }
}

}  // namespace halvo::sync
