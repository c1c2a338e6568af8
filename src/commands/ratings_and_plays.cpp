#include <fmt/format.h>

#include <chrono>
#include <memory>

#include "audio/player.h"
#include "commands/library.h"
#include "util/utc_time.h"

namespace halvo::commands {

CommandResult set_rating(const StatePtr& state, std::string id, int32_t rating) {
  auto session = state->copy_session();
  if (!session) return fail(session.error());
  if (auto rated = session->client.set_rating(id, rating); !rated) return fail(rated.error());

  // The one place that holds two locks at once, always cache, then player. One id serves
  // tracks and albums alike; whichever row has it takes the rating.
  Status stored = state->cache.with([&](std::unique_ptr<cache::Cache>& c) -> Status {
    // The rating is the account's that was signed in when it was asked for: its server has it,
    // and the library and the player of another account that signed in since are left alone.
    if (!state->is_current(session->epoch)) return {};
    if (c) {
      if (auto st = c->set_track_rating(id, rating); !st) return st;
      if (auto st = c->set_album_rating(id, rating); !st) return st;
    }
    state->player.with([&](std::unique_ptr<audio::AudioPlayer>& player) {
      player->set_current_track_rating(id, rating);
      player->queue().rate(id, rating);
    });
    return {};
  });
  if (!stored) return fail(stored.error());
  return null_reply();
}

CommandResult scrobble(const StatePtr& state, std::string id) {
  auto client = state->copy_client();
  if (!client) return fail(client.error());
  if (auto sent = client->scrobble(id); !sent) return fail(sent.error());
  return null_reply();
}

CommandResult record_play(const StatePtr& state, std::string track_id,
                          std::optional<std::string> played_at) {
  auto at = std::chrono::system_clock::now();
  if (played_at) {
    auto given = util::parse_utc_time_text(*played_at);
    if (!given) return fail(fmt::format("Invalid play time: {}", *played_at));
    at = *given;
  }
  Status recorded = state->with_cache([&](cache::Cache& library) {
    return state->plays.record(library, cache::KeptPlay{std::move(track_id), at});
  });
  if (!recorded) return fail(recorded.error());
  return null_reply();
}

}  // namespace halvo::commands
