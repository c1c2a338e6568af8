#pragma once

// The desktop's media controls: an MPRIS 2 player on the D-Bus session bus. It shows what plays
// (title, album, artist, a local cover file, length and Playing/Paused/Stopped) to the desktop's
// media overlay and turns the overlay's buttons and the media keys into events.
//
// The bus is served from a thread of its own with its own GLib main context, so nothing here
// depends on the window's main loop. Without a session bus `create` fails and the program runs
// on without media controls.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "util/result.h"

namespace halvo::platform {

// What the desktop can ask of the player. Only the first six are acted upon; the rest arrive for
// completeness and the handler may ignore them.
enum class MediaEvent {
  Play,
  Pause,
  Toggle,
  Next,
  Previous,
  Stop,
  Seek,
  SetPosition,
  SetVolume,
  OpenUri,
  Raise,
  Quit,
};

enum class PlaybackStatus { Playing, Paused, Stopped };

struct NowPlaying {
  std::string title;
  std::string album;
  std::string artist;
  // A file:// address of a local copy of the cover. Everything on the session bus can read the
  // metadata, so a server address (which carries the login token) must never go here.
  std::optional<std::string> cover_url;
  std::optional<std::chrono::seconds> duration;
};

// The file:// address of an absolute local path, percent-encoded as the desktop expects.
std::optional<std::string> file_url(const std::filesystem::path& path);

class MediaControls {
 public:
  // Called on the bus thread, one event at a time; it may block (the bus thread then waits).
  using Handler = std::function<void(MediaEvent)>;

  // Connects to the session bus and owns "org.mpris.MediaPlayer2.<bus_name>" (or, when another
  // program holds that, "org.mpris.MediaPlayer2.<bus_name>.instance<pid>"); `display_name` is
  // the player's Identity. The bus is the one at `bus_address` (a D-Bus address), or, when that
  // is empty, the session bus the environment names. Fails with "Media controls unavailable: {}"
  // without a bus.
  static Result<std::unique_ptr<MediaControls>> create(const std::string& display_name,
                                                       const std::string& bus_name,
                                                       const std::string& bus_address = {});

  ~MediaControls();
  MediaControls(const MediaControls&) = delete;
  MediaControls& operator=(const MediaControls&) = delete;

  // Installs the event handler and enables the transport buttons (play, pause, stop, next,
  // previous, seek). Before it, button presses are answered and dropped.
  Status attach(Handler handler);

  // The now-playing record; each call counts as a new track for the desktop.
  Status set_metadata(const NowPlaying& now);
  // Which record is showing: it changes with every set_metadata.
  std::uint64_t track_serial() const;
  // Adds a cover that arrived later to the record `serial`; nothing when another record has
  // replaced it meanwhile.
  Status set_cover(std::uint64_t serial, const std::string& cover_url);
  Status set_playback(PlaybackStatus status);

  // The well-known name this player owns on the bus.
  const std::string& bus_name() const;

  struct Impl;

 private:
  explicit MediaControls(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace halvo::platform
