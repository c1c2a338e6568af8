
#include "commands/playback.h"
#include "commands/playback_internal.h"
#include "commands/plays.h"
#include "subsonic/records_json.h"
#include "util/json_writer.h"

namespace halvo::commands {
namespace {

using detail::with_player;

struct StateSnapshot {
  bool playing = false;
  std::optional<subsonic::Song> track;
  double elapsed = 0.0;
  std::optional<int64_t> duration;
  float volume = 0.0f;
  bool shuffle = false;
  audio::RepeatMode repeat = audio::RepeatMode::Off;
  bool finished = false;
};

std::string write_state(const StateSnapshot& s, const std::string& plays) {
  std::string out;
  util::JsonObject w(out);
  w.field("isPlaying", s.playing);
  if (s.track) {
    w.raw("currentTrack", subsonic::serialize(*s.track));
  } else {
    w.null("currentTrack");
  }
  w.field("elapsedSecs", s.elapsed);
  if (s.duration) {
    w.field("durationSecs", static_cast<double>(*s.duration));
  } else {
    w.null("durationSecs");
  }
  w.field("volume", s.volume).field("shuffle", s.shuffle);
  w.field("repeat", audio::to_string(s.repeat)).field("finished", s.finished);
  w.raw("plays", plays).end();
  return out;
}

}  // namespace

CommandResult get_playback_state(const StatePtr& state) {
  // The playing flag is read before the finished one: a track that plays out between the two
  // reads shows as finished, never as neither playing nor finished, which the page would take
  // for a pause and not step on from.
  StateSnapshot s = with_player(state, [](audio::AudioPlayer& player) {
    return StateSnapshot{player.is_playing(),     player.current_track(), player.position(),
                         player.duration(),       player.volume(),        player.queue().shuffle(),
                         player.queue().repeat(), player.is_finished()};
  });
  // The page polls while it is signed in: the poll is what brings kept plays round again.
  retry_kept_plays_when_due(state);
  return raw_reply(write_state(s, play_counts_json(state)));
}

CommandResult pause(const StatePtr& state) {
  with_player(state, [](audio::AudioPlayer& player) { player.pause(); });
  update_playback_status(state, platform::PlaybackStatus::Paused);
  return null_reply();
}

CommandResult resume(const StatePtr& state) {
  // A track that has played to its end stays finished: the desktop is told Playing only when
  // something really plays on.
  const bool playing = with_player(state, [](audio::AudioPlayer& player) {
    player.resume();
    return player.is_playing();
  });
  if (playing) update_playback_status(state, platform::PlaybackStatus::Playing);
  return null_reply();
}

// After a stop nothing is loaded, and the desktop shows so: Play then starts the queue again,
// as it does in the window.
CommandResult stop(const StatePtr& state) {
  with_player(state, [](audio::AudioPlayer& player) { player.stop(); });
  update_nothing_loaded(state);
  return null_reply();
}

// A target below zero or beyond what the clock can hold is clamped by the player. The wait for
// the decoder to reach the target happens without the player lock. The desktop is told where
// the track now stands.
CommandResult seek(const StatePtr& state, double position_secs) {
  auto pending = with_player(
      state, [&](audio::AudioPlayer& player) { return player.begin_seek(position_secs); });
  const Status outcome = pending ? pending->wait() : Status{};
  std::optional<double> at;
  Status sought = with_player(state, [&](audio::AudioPlayer& player) {
    Status done = pending ? player.finish_seek(*pending, outcome) : Status{};
    if (done && player.current_track()) at = player.position();
    return done;
  });
  if (!sought) return fail(sought.error());
  if (at) update_seeked(state, *at);
  return null_reply();
}

CommandResult set_volume(const StatePtr& state, float volume) {
  const float stored = with_player(state, [&](audio::AudioPlayer& player) {
    player.set_volume(volume);
    return player.volume();
  });
  update_volume(state, stored);
  return null_reply();
}

}  // namespace halvo::commands
