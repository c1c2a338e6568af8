#include "commands/plays.h"

#include <chrono>
#include <mutex>

#include "util/json_writer.h"
#include "util/log.h"

namespace halvo::commands {

namespace {

bool same_account(const subsonic::SubsonicClient& a, const subsonic::SubsonicClient& b) {
  return a.base_url() == b.base_url() && a.username() == b.username();
}

}  // namespace

void record_play_started(const state::StatePtr& state, const subsonic::SubsonicClient& client,
                         const subsonic::Song& track) {
  const auto at = std::chrono::system_clock::now();
  state->runtime().spawn([state, client, id = track.id, at] {
    auto log = log::get("halvo_lib::commands");
    {
      // A sign-in installs its client and its library together under this lock, so the library
      // found here is the one of the installed client, and the play's account is still the
      // installed one only when that client is its own.
      std::lock_guard signed_in(state->connect_mutex);
      auto installed = state->copy_client();
      if (!installed || !same_account(*installed, client)) {
        log->info("play of {} not recorded: another account signed in since it started", id);
      } else if (auto recorded = state->with_cache([&](cache::Cache& library) {
                   return state->plays.record(library, cache::KeptPlay{id, at});
                 });
                 !recorded) {
        log->warn("play of {} not recorded: {}", id, recorded.error());
      }
    }
    if (auto sent = client.scrobble(id, at); !sent) {
      log->info("play of {} not reported to the server: {}", id, sent.error());
    }
  });
}

void retry_kept_plays_when_due(const state::StatePtr& state) {
  if (!state->plays.retry_due(std::chrono::steady_clock::now())) return;
  state->runtime().spawn([state] {
    (void)state->with_cache(
        [&](cache::Cache& library) { return state->plays.record(library, std::nullopt); });
  });
}

std::string play_counts_json(const state::StatePtr& state) {
  const auto counts = state->plays.counts();
  std::string out;
  util::JsonObject(out)
      .field("recorded", static_cast<int64_t>(counts.recorded))
      .field("failed", static_cast<int64_t>(counts.failed))
      .field("lastError", counts.last_error)
      .end();
  return out;
}

}  // namespace halvo::commands
