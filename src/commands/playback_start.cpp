#include <chrono>
#include <optional>

#include "audio/download.h"
#include "commands/playback.h"
#include "commands/playback_cover.h"
#include "commands/playback_internal.h"
#include "commands/plays.h"
#include "util/log.h"

namespace halvo::commands {
namespace {

using detail::with_player;

std::optional<std::chrono::seconds> positive_seconds(const std::optional<int64_t>& secs) {
  if (!secs || *secs <= 0) return std::nullopt;
  return std::chrono::seconds(*secs);
}

}  // namespace

Status play_song(const StatePtr& state, const state::Session& session,
                 const subsonic::Song& track) {
  const subsonic::SubsonicClient& client = session.client;
  // The player lock is taken only for short steps; the waits for the server (the reply's
  // head, then the bytes the decoder needs to know the format) happen between them, so the
  // other playback commands and the state poll answer meanwhile, and a stop or a later start
  // cancels this one. A cancelled start answers success and plays nothing.
  auto start = with_player(state, [&](audio::AudioPlayer& player) {
    return state->is_current(session.epoch) ? player.begin_start() : nullptr;
  });
  if (!start) return {};
  auto download = std::make_shared<audio::Download>(client, track.id);
  start->attach(download);
  auto buffer = download->wait_for_head();
  if (start->cancelled()) return {};
  // A request that cannot be sent changes nothing: the playing track plays on.
  if (!buffer) return fail(buffer.error());

  auto taken =
      with_player(state, [&](audio::AudioPlayer& player) { return player.take_over(*start); });
  if (!taken) {
    update_nothing_loaded(state);
    return fail(taken.error());
  }
  if (!*taken) return {};

  auto decoder = start->open(audio::StreamReader(*buffer));
  std::optional<std::chrono::milliseconds> silence;
  auto installed = with_player(state, [&](audio::AudioPlayer& player) -> Result<bool> {
    auto done = player.install(*start, std::move(decoder), download, track);
    if (auto gap = player.silence_before()) {
      silence = std::chrono::duration_cast<std::chrono::milliseconds>(*gap);
    }
    return done;
  });
  if (!installed) {
    // The track before was let go when this one took over: nothing is loaded now.
    update_nothing_loaded(state);
    return fail(installed.error());
  }
  if (!*installed) return {};
  record_play_started(state, client, track);
  // The gap between tracks, as the player measured it: what a listener hears as a pause.
  auto log = halvo::log::get("halvo_lib::commands");
  if (silence) {
    log->info("[player] playing {} after {} ms of silence since the track before ended", track.id,
              silence->count());
  } else {
    log->info("[player] playing {}", track.id);
  }

  platform::NowPlaying now{track.title, track.album.value_or(""), track.artist.value_or("Unknown"),
                           std::nullopt, positive_seconds(track.duration)};
  publish_track_start(state, client, track, std::move(now));
  return {};
}

CommandResult play_track(const StatePtr& state, subsonic::Song track) {
  auto session = state->copy_session();
  if (!session) return fail(session.error());
  if (auto played = play_song(state, *session, track); !played) return fail(played.error());
  return null_reply();
}

CommandResult play_track_in_context(const StatePtr& state, std::vector<subsonic::Song> tracks,
                                    std::size_t index) {
  // Both guards come before any change.
  if (index >= tracks.size()) return fail("Index out of bounds");
  subsonic::Song track = tracks[index];
  auto session = state->copy_session();
  if (!session) return fail(session.error());
  // The queue is the signed-in account's: a list of another's does not replace it.
  with_player(state, [&](audio::AudioPlayer& player) {
    if (state->is_current(session->epoch)) player.queue().replace(std::move(tracks), index);
  });
  // A failed start leaves the queue replaced.
  if (auto played = play_song(state, *session, track); !played) return fail(played.error());
  return null_reply();
}

CommandResult stream_track(const StatePtr& state, std::string id) {
  auto client = state->copy_client();
  if (!client) return fail(client.error());
  return text_reply(client->stream_url(id));
}

}  // namespace halvo::commands
