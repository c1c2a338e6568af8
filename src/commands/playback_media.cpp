#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>

#include "cache/covers.h"
#include "commands/cover_art.h"
#include "commands/playback.h"
#include "commands/playback_cover.h"
#include "commands/playback_internal.h"

namespace halvo::commands {
namespace {

using detail::with_player;
using platform::MediaControls;
using platform::MediaEvent;
using platform::MediaRequest;
using platform::PlaybackStatus;

constexpr const char* kDisplayName = "Halvo";
constexpr const char* kBusName = "halvo";
constexpr int32_t kCoverSize = 300;

// Runs `step(MediaControls&)` under the media-controls lock when controls exist.
template <class F>
void with_controls(const StatePtr& state, F&& step) {
  state->media_controls.with([&](std::unique_ptr<MediaControls>& controls) {
    if (controls) step(*controls);
  });
}

// Brings the cover into its local file the way the page's covers come (the same checks) and adds
// it to the record `serial`; every failure leaves the record without a cover.
void fetch_cover_later(const StatePtr& state, const subsonic::SubsonicClient& client,
                       std::string cover_id, std::filesystem::path app_dir, std::uint64_t serial) {
  state->runtime().spawn([state, client, cover_id = std::move(cover_id),
                          app_dir = std::move(app_dir), serial] {
    if (!checked_cover(app_dir, cover_id, kCoverSize, [&] { return client; })) return;
    const auto file = cache::find_cached_cover(app_dir, cover_id, kCoverSize);
    if (!file) return;  // shown, but not kept (no covers folder)
    auto url = platform::file_url(*file);
    if (!url) return;
    with_controls(state, [&](MediaControls& controls) { (void)controls.set_cover(serial, *url); });
  });
}

// Media keys arrive on the bus thread, which also answers the desktop's reads of the media
// controls. They are carried out on the task runtime instead, one after the other in the order
// they came, so a key that waits for the player never holds up the bus.
class KeyQueue : public std::enable_shared_from_this<KeyQueue> {
 public:
  void push(const StatePtr& state, const MediaRequest& request) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(request);
      if (draining_) return;
      draining_ = true;
    }
    state->runtime().spawn([self = shared_from_this(), state] { self->drain(state); });
  }

 private:
  void drain(const StatePtr& state) {
    for (;;) {
      MediaRequest request{};
      {
        std::lock_guard lock(mutex_);
        if (events_.empty()) {
          draining_ = false;
          return;
        }
        request = events_.front();
        events_.pop_front();
      }
      handle_media_control_event(state, request);
    }
  }

  std::mutex mutex_;
  std::deque<MediaRequest> events_;
  bool draining_ = false;
};

// Play acts as the window's Play does: a track that has played to its end starts again; with
// nothing loaded (after a stop) the queue starts at its current track, or else at its first
// track to come; otherwise it resumes.
void play_or_restart(const StatePtr& state) {
  struct Found {
    std::optional<subsonic::Song> finished;
    bool loaded = false;
    std::optional<std::size_t> queue_current;
    bool queue_empty = true;
  };
  const auto found = with_player(state, [](audio::AudioPlayer& player) {
    return Found{player.is_finished() ? player.current_track() : std::nullopt,
                 player.current_track().has_value(), player.queue().current(),
                 player.queue().tracks().empty()};
  });
  if (found.finished) {
    auto session = state->copy_session();
    if (!session) return;
    (void)play_song(state, *session, *found.finished);
  } else if (!found.loaded && found.queue_current) {
    (void)jump_to_in_queue(state, *found.queue_current);
  } else if (!found.loaded && !found.queue_empty) {
    (void)play_next(state);
  } else {
    (void)resume(state);
  }
}

// Seeks the playing track to `micros` from its start (never before it); nothing without one.
void seek_to(const StatePtr& state, std::int64_t micros) {
  const bool loaded = with_player(
      state, [](audio::AudioPlayer& player) { return player.current_track().has_value(); });
  if (loaded) (void)seek(state, static_cast<double>(std::max<std::int64_t>(micros, 0)) / 1e6);
}

std::int64_t micros_of(double seconds) { return std::llround(seconds * 1e6); }

}  // namespace

void publish_track_start(const StatePtr& state, const subsonic::SubsonicClient& client,
                         const subsonic::Song& track, platform::NowPlaying now) {
  std::optional<std::filesystem::path> app_dir;
  if (track.cover_art) {
    if (auto dir = state->copy_app_dir()) app_dir = std::move(*dir);
  }
  bool fetch = false;
  if (app_dir) {
    // A cover the page has shown is in its local file and goes with the track at once, once it
    // has passed the checks again; any other is fetched the page's way and follows.
    const auto on_disk = checked_cover(
        *app_dir, *track.cover_art, kCoverSize,
        []() -> Result<subsonic::SubsonicClient> { return fail("not in the cover files"); });
    const auto file = cache::cover_cache_path(*app_dir, *track.cover_art, kCoverSize);
    std::error_code error;
    if (on_disk) {
      now.cover_url = platform::file_url(file);
    } else {
      // The covers folder is made by sign-in; without it there is nowhere to keep a copy.
      fetch = std::filesystem::is_directory(file.parent_path(), error);
    }
  }
  std::optional<std::uint64_t> serial;
  with_controls(state, [&](MediaControls& controls) {
    (void)controls.set_metadata(now);
    serial = controls.track_serial();
    (void)controls.set_playback(PlaybackStatus::Playing);
  });
  if (fetch && serial) fetch_cover_later(state, client, *track.cover_art, *app_dir, *serial);
}

void setup_media_controls(const StatePtr& state, const std::string& bus_address) {
  state->media_controls.with([&](std::unique_ptr<MediaControls>& controls) {
    if (controls) return;
    auto created = MediaControls::create(kDisplayName, kBusName, bus_address);
    if (created) controls = std::move(*created);
  });
  attach_media_controls(state);
}

void attach_media_controls(const StatePtr& state) {
  // The handlers hold the state weakly: the state owns the controls, and a strong reference
  // back would keep both alive for ever.
  std::weak_ptr<state::AppState> weak = state;
  auto keys = std::make_shared<KeyQueue>();
  // The desktop reads the position on the bus thread, which must never wait for the player:
  // while another holds the player's lock the last position told is answered.
  const auto position = [weak]() -> std::optional<std::int64_t> {
    auto state = weak.lock();
    if (!state) return std::nullopt;
    return state->player.try_with(
        [](std::unique_ptr<audio::AudioPlayer>& player) { return micros_of(player->position()); });
  };
  const float volume =
      with_player(state, [](audio::AudioPlayer& player) { return player.volume(); });
  with_controls(state, [&](MediaControls& controls) {
    (void)controls.attach(
        [weak, keys](const MediaRequest& request) {
          if (auto state = weak.lock()) keys->push(state, request);
        },
        position);
    (void)controls.set_volume(volume);
  });
}

void update_now_playing(const StatePtr& state, const platform::NowPlaying& now) {
  with_controls(state, [&](MediaControls& controls) { (void)controls.set_metadata(now); });
}

void update_playback_status(const StatePtr& state, PlaybackStatus status) {
  with_controls(state, [&](MediaControls& controls) { (void)controls.set_playback(status); });
}

void update_volume(const StatePtr& state, float volume) {
  with_controls(state, [&](MediaControls& controls) { (void)controls.set_volume(volume); });
}

void update_seeked(const StatePtr& state, double position_secs) {
  with_controls(state,
                [&](MediaControls& controls) { (void)controls.seeked(micros_of(position_secs)); });
}

void update_nothing_loaded(const StatePtr& state) {
  with_controls(state, [&](MediaControls& controls) {
    (void)controls.clear_metadata();
    (void)controls.set_playback(PlaybackStatus::Stopped);
  });
}

void handle_media_control_event(const StatePtr& state, const MediaRequest& request) {
  switch (request.event) {
    case MediaEvent::Play:
      play_or_restart(state);
      return;
    case MediaEvent::Pause:
      (void)pause(state);
      return;
    case MediaEvent::Toggle: {
      const bool playing =
          with_player(state, [](audio::AudioPlayer& player) { return player.is_playing(); });
      if (playing) {
        (void)pause(state);
      } else {
        play_or_restart(state);
      }
      return;
    }
    case MediaEvent::Stop:
      (void)stop(state);
      return;
    case MediaEvent::Next:
      state->runtime().spawn([state] { media_next(state); });
      return;
    case MediaEvent::Previous:
      state->runtime().spawn([state] { media_previous(state); });
      return;
    case MediaEvent::Seek: {
      const double at =
          with_player(state, [](audio::AudioPlayer& player) { return player.position(); });
      seek_to(state, micros_of(at) + request.micros);
      return;
    }
    case MediaEvent::SetPosition:
      seek_to(state, request.micros);
      return;
    case MediaEvent::SetVolume:
      (void)set_volume(state, static_cast<float>(request.volume));
      return;
    case MediaEvent::OpenUri:
    case MediaEvent::Raise:
    case MediaEvent::Quit:
      return;
  }
}

void media_next(const StatePtr& state) { (void)play_next(state); }

void media_previous(const StatePtr& state) { (void)play_previous(state); }

}  // namespace halvo::commands
