#include <fmt/format.h>

#include <iterator>

#include "commands/playback.h"
#include "commands/playback_internal.h"
#include "subsonic/records_json.h"
#include "util/json_writer.h"

namespace halvo::commands {
namespace {

using detail::with_player;

// Moves the queue with `step` under the player lock, then starts the track it chose. The
// position has moved before the client is looked at, so "Not connected" and a failed start
// leave it moved. When nothing follows a track that has played to its end, the desktop is told
// playback stopped.
template <class Step>
CommandResult step_and_play(const StatePtr& state, Step step) {
  bool ended = false;
  auto track = with_player(state, [&](audio::AudioPlayer& player) {
    auto chosen = step(player.queue());
    ended = !chosen && player.is_finished();
    return chosen;
  });
  if (ended) update_playback_status(state, platform::PlaybackStatus::Stopped);
  if (!track) return null_reply();
  auto client = state->copy_client();
  if (!client) return fail(client.error());
  if (auto played = play_song(state, *client, *track); !played) return fail(played.error());
  return raw_reply(subsonic::serialize(*track));
}

}  // namespace

CommandResult add_to_queue(const StatePtr& state, subsonic::Song track) {
  with_player(state, [&](audio::AudioPlayer& player) { player.queue().add(std::move(track)); });
  return null_reply();
}

CommandResult insert_next_in_queue(const StatePtr& state, subsonic::Song track) {
  with_player(state,
              [&](audio::AudioPlayer& player) { player.queue().insert_next(std::move(track)); });
  return null_reply();
}

CommandResult move_in_queue(const StatePtr& state, std::size_t from, std::size_t to) {
  with_player(state, [&](audio::AudioPlayer& player) { player.queue().move_track(from, to); });
  return null_reply();
}

CommandResult remove_from_queue(const StatePtr& state, std::size_t index) {
  with_player(state, [&](audio::AudioPlayer& player) { (void)player.queue().remove(index); });
  return null_reply();
}

CommandResult clear_queue(const StatePtr& state) {
  with_player(state, [](audio::AudioPlayer& player) { player.queue().clear(); });
  return null_reply();
}

CommandResult get_queue(const StatePtr& state) {
  std::vector<subsonic::Song> tracks;
  std::optional<std::size_t> current;
  std::vector<std::size_t> up_next;
  with_player(state, [&](audio::AudioPlayer& player) {
    tracks = player.queue().tracks();
    current = player.queue().current();
    up_next = player.queue().up_next();
  });
  std::string order = "[";
  for (std::size_t i : up_next)
    fmt::format_to(std::back_inserter(order), "{}{}", order.size() > 1 ? "," : "", i);
  order += ']';
  std::string out;
  util::JsonObject(out)
      .raw("tracks", subsonic::serialize(tracks))
      .field("currentIndex", current)
      .raw("upNext", order)
      .end();
  return raw_reply(std::move(out));
}

CommandResult toggle_shuffle(const StatePtr& state) {
  return bool_reply(with_player(
      state, [](audio::AudioPlayer& player) { return player.queue().toggle_shuffle(); }));
}

CommandResult toggle_repeat(const StatePtr& state) {
  auto mode =
      with_player(state, [](audio::AudioPlayer& player) { return player.queue().toggle_repeat(); });
  return text_reply(audio::to_string(mode));
}

CommandResult play_next(const StatePtr& state) {
  return step_and_play(state, [](audio::PlayQueue& queue) { return queue.next(); });
}

CommandResult play_previous(const StatePtr& state) {
  return step_and_play(state, [](audio::PlayQueue& queue) { return queue.previous(); });
}

CommandResult jump_to_in_queue(const StatePtr& state, std::size_t index) {
  return step_and_play(state, [index](audio::PlayQueue& queue) { return queue.jump(index); });
}

}  // namespace halvo::commands
