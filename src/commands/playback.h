#pragma once

// Playback commands: starting tracks, the transport, the play queue and stepping through it, and
// the desktop's media controls. Every handler takes the shared state first and answers a
// CommandResult (see table.h); the player is reached only under the state's player lock, and the
// player lock and the media-controls lock are never held together.

#include <cstddef>
#include <string>
#include <vector>

#include "commands/reply.h"
#include "platform/mpris.h"
#include "state/state.h"
#include "subsonic/client.h"
#include "subsonic/records.h"

namespace halvo::commands {

using state::StatePtr;

// ---- track start

// The one routine that starts a track: asks the server for the stream, waits for the reply's
// head (a request that cannot be sent answers its error and changes nothing), hands a reader of
// the download buffer to the player, then shows the track on the media controls. A start that
// really plays is one play, recorded and scrobbled off the start's path (plays.h). The track
// belongs to the account of `session`, whose client asks for it: once another account has
// signed in it does not start (a sign-in stops a start begun before it), and the answer is
// success.
Status play_song(const StatePtr& state, const state::Session& session, const subsonic::Song& track);

CommandResult play_track(const StatePtr& state, subsonic::Song track);
CommandResult play_track_in_context(const StatePtr& state, std::vector<subsonic::Song> tracks,
                                    std::size_t index);
CommandResult stream_track(const StatePtr& state, std::string id);

// ---- transport and state

CommandResult get_playback_state(const StatePtr& state);
CommandResult pause(const StatePtr& state);
CommandResult resume(const StatePtr& state);
CommandResult stop(const StatePtr& state);
CommandResult seek(const StatePtr& state, double position_secs);
CommandResult set_volume(const StatePtr& state, float volume);

// ---- queue

CommandResult add_to_queue(const StatePtr& state, subsonic::Song track);
CommandResult insert_next_in_queue(const StatePtr& state, subsonic::Song track);
CommandResult move_in_queue(const StatePtr& state, std::size_t from, std::size_t to);
CommandResult remove_from_queue(const StatePtr& state, std::size_t index);
CommandResult clear_queue(const StatePtr& state);
CommandResult get_queue(const StatePtr& state);
CommandResult toggle_shuffle(const StatePtr& state);
CommandResult toggle_repeat(const StatePtr& state);

// ---- stepping through the queue (answer the started Song, or null when none was chosen)

CommandResult play_next(const StatePtr& state);
CommandResult play_previous(const StatePtr& state);
CommandResult jump_to_in_queue(const StatePtr& state, std::size_t index);

// ---- media controls

// Creates the media controls ("Halvo", bus name "halvo") on the session bus (the one at
// `bus_address`, or the environment's when that is empty), stores them in the state and attaches
// the key handler; without a session bus the state keeps none and playback works as before.
// Called once at start-up.
void setup_media_controls(const StatePtr& state, const std::string& bus_address = {});
// Attaches handle_media_control_event to the stored controls, if any.
void attach_media_controls(const StatePtr& state);
// These take the media-controls lock, do nothing without controls and drop the service's errors.
void update_now_playing(const StatePtr& state, const platform::NowPlaying& now);
void update_playback_status(const StatePtr& state, platform::PlaybackStatus status);
void update_volume(const StatePtr& state, float volume);
// The position jumped (a seek) to `position_secs`.
void update_seeked(const StatePtr& state, double position_secs);
// Nothing is loaded (a stop, or a start that failed after letting go of the track before): no
// record, and Stopped.
void update_nothing_loaded(const StatePtr& state);
// Carries out one request. The handler attached to the controls queues them and runs them here,
// in order, on the task runtime, never on the bus thread. Play, Pause, Toggle, Stop, the seeks and
// the volume act at once; Next and Previous start a task of their own and return. Play with
// nothing loaded starts the queue, as the window's Play does.
void handle_media_control_event(const StatePtr& state, const platform::MediaRequest& request);
// The Next and Previous keys: like play_next and play_previous, with every failure silent.
void media_next(const StatePtr& state);
void media_previous(const StatePtr& state);

}  // namespace halvo::commands
