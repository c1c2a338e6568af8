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
  void push(const StatePtr& state, MediaEvent event) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
      if (draining_) return;
      draining_ = true;
    }
    state->runtime().spawn([self = shared_from_this(), state] { self->drain(state); });
  }

 private:
  void drain(const StatePtr& state) {
    for (;;) {
      MediaEvent event;
      {
        std::lock_guard lock(mutex_);
        if (events_.empty()) {
          draining_ = false;
          return;
        }
        event = events_.front();
        events_.pop_front();
      }
      handle_media_control_event(state, event);
    }
  }

  std::mutex mutex_;
  std::deque<MediaEvent> events_;
  bool draining_ = false;
};

void step_silently(const StatePtr& state, bool forward) {
  auto track = with_player(state, [&](audio::AudioPlayer& player) {
    return forward ? player.queue().next() : player.queue().previous();
  });
  if (!track) return;
  auto client = state->copy_client();
  if (!client) return;
  (void)play_song(state, *client, *track);
}

// Play on a track that has played to its end starts it again, as the window's Play does;
// otherwise it resumes.
void play_or_restart(const StatePtr& state) {
  auto finished = with_player(state, [](audio::AudioPlayer& player) {
    return player.is_finished() ? player.current_track() : std::nullopt;
  });
  if (!finished) {
    (void)resume(state);
    return;
  }
  auto client = state->copy_client();
  if (!client) return;
  (void)play_song(state, *client, *finished);
}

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
  // The handler holds the state weakly: the state owns the controls, and a strong reference
  // back would keep both alive for ever.
  std::weak_ptr<state::AppState> weak = state;
  auto keys = std::make_shared<KeyQueue>();
  with_controls(state, [&](MediaControls& controls) {
    (void)controls.attach([weak, keys](MediaEvent event) {
      if (auto state = weak.lock()) keys->push(state, event);
    });
  });
}

void update_now_playing(const StatePtr& state, const platform::NowPlaying& now) {
  with_controls(state, [&](MediaControls& controls) { (void)controls.set_metadata(now); });
}

void update_playback_status(const StatePtr& state, PlaybackStatus status) {
  with_controls(state, [&](MediaControls& controls) { (void)controls.set_playback(status); });
}

void handle_media_control_event(const StatePtr& state, MediaEvent event) {
  switch (event) {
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
    case MediaEvent::Seek:
    case MediaEvent::SetPosition:
    case MediaEvent::SetVolume:
    case MediaEvent::OpenUri:
    case MediaEvent::Raise:
    case MediaEvent::Quit:
      return;
  }
}

void media_next(const StatePtr& state) { step_silently(state, true); }

void media_previous(const StatePtr& state) { step_silently(state, false); }

}  // namespace halvo::commands
