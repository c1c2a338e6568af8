#include <chrono>
#include <optional>

#include "audio/download.h"
#include "commands/playback.h"
#include "commands/playback_cover.h"
#include "commands/playback_internal.h"

namespace halvo::commands {
namespace {

using detail::with_player;

std::optional<std::chrono::seconds> positive_seconds(const std::optional<int64_t>& secs) {
  if (!secs || *secs <= 0) return std::nullopt;
  return std::chrono::seconds(*secs);
}

}  // namespace

Status play_song(const StatePtr& state, const subsonic::SubsonicClient& client,
                 const subsonic::Song& track) {
  // The download runs on a thread of its own; this waits only for the reply's head. A request
  // that cannot be sent answers its error here and the playing track plays on.
  auto reader = audio::open_stream(client, track.id);
  if (!reader) return fail(reader.error());

  // The decoder reads the first bytes inside play(), under the player lock: other playback
  // commands wait until the format is known.
  Status played = with_player(state, [&](audio::AudioPlayer& player) {
    return player.play(std::move(*reader), track);
  });
  if (!played) return played;

  platform::NowPlaying now{track.title, track.album.value_or(""), track.artist.value_or("Unknown"),
                           std::nullopt, positive_seconds(track.duration)};
  publish_track_start(state, client, track, std::move(now));
  return {};
}

CommandResult play_track(const StatePtr& state, subsonic::Song track) {
  auto client = state->copy_client();
  if (!client) return fail(client.error());
  if (auto played = play_song(state, *client, track); !played) return fail(played.error());
  return null_reply();
}

CommandResult play_track_in_context(const StatePtr& state, std::vector<subsonic::Song> tracks,
                                    std::size_t index) {
  // Both guards come before any change.
  if (index >= tracks.size()) return fail("Index out of bounds");
  subsonic::Song track = tracks[index];
  auto client = state->copy_client();
  if (!client) return fail(client.error());
  with_player(state, [&](audio::AudioPlayer& player) {
    player.queue().replace(std::move(tracks), index);
  });
  // A failed start leaves the queue replaced.
  if (auto played = play_song(state, *client, track); !played) return fail(played.error());
  return null_reply();
}

CommandResult stream_track(const StatePtr& state, std::string id) {
  auto client = state->copy_client();
  if (!client) return fail(client.error());
  return text_reply(client->stream_url(id));
}

}  // namespace halvo::commands
