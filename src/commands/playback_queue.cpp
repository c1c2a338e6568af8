#include <fmt/format.h>

#include <iterator>

#include "commands/playback.h"
#include "commands/playback_internal.h"
#include "subsonic/records_json.h"
#include "util/json_writer.h"

namespace halvo::commands {
namespace {

using detail::with_player;

// Moves the queue with `step` under the player lock, then starts the track it chose. A track
// that cannot start (no client, or a failed start) keeps its place: the step is taken back, so
// that trying again tries the same track rather than the one after it. When nothing follows a
// track that has played to its end, the desktop is told playback stopped. The queue stepped and
// the client that starts its track are one account's: after another has signed in nothing
// moves.
template <class Step>
CommandResult step_and_play(const StatePtr& state, Step step) {
  auto session = state->copy_session();
  bool ended = false;
  audio::PlayQueue::Place before;
  audio::PlayQueue::Place after;
  auto track = with_player(state, [&](audio::AudioPlayer& player) -> std::optional<subsonic::Song> {
    if (session && !state->is_current(session->epoch)) return std::nullopt;
    before = player.queue().place();
    auto chosen = step(player.queue());
    after = player.queue().place();
    ended = !chosen && player.is_finished();
    return chosen;
  });
  if (ended) update_playback_status(state, platform::PlaybackStatus::Stopped);
  if (!track) return null_reply();
  const auto step_back = [&](std::string error) -> CommandResult {
    with_player(state, [&](audio::AudioPlayer& player) {
      if (session && !state->is_current(session->epoch)) return;
      (void)player.queue().step_back(before, after);
    });
    return fail(std::move(error));
  };
  if (!session) return step_back(session.error());
  if (auto played = play_song(state, *session, *track); !played) return step_back(played.error());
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
