#pragma once

// The desktop's media controls: an MPRIS 2 player on the D-Bus session bus. It shows what plays
// (title, album, artist, a local cover file, length, position, volume and Playing/Paused/Stopped)
// to the desktop's media overlay and turns the overlay's buttons, its seeks and volume and the
// media keys into requests.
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

// What the desktop can ask of the player. OpenUri, Raise and Quit arrive for completeness and the
// handler may ignore them.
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

// One request of the desktop, with the value of the ones that carry one.
struct MediaRequest {
  MediaEvent event;
  // Seek: the offset from the current position; SetPosition: the position from the track's
  // start (never negative, never past the track's known length). In microseconds.
  std::int64_t micros = 0;
  // SetVolume: the level, 0 to 1.
  double volume = 0.0;
};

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
  // Called on the bus thread, one request at a time; it may block (the bus thread then waits).
  using Handler = std::function<void(const MediaRequest&)>;
  // The playing track's position in microseconds, read on the bus thread whenever the desktop
  // asks; none when it cannot be told at once (the last position told is answered then). It
  // must not wait.
  using PositionSource = std::function<std::optional<std::int64_t>()>;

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

  // Installs the event handler and the position source and enables the transport buttons
  // (play, pause, stop, next, previous, seek). Before it, button presses are answered and
  // dropped, and the position reads 0.
  Status attach(Handler handler, PositionSource position = {});

  // The now-playing record; each call counts as a new track for the desktop.
  Status set_metadata(const NowPlaying& now);
  // No track is loaded: the record is emptied.
  Status clear_metadata();
  // Which record is showing: it changes with every set_metadata.
  std::uint64_t track_serial() const;
  // Adds a cover that arrived later to the record `serial`; nothing when another record has
  // replaced it meanwhile.
  Status set_cover(std::uint64_t serial, const std::string& cover_url);
  Status set_playback(PlaybackStatus status);
  // The player's volume, 0 to 1, as the desktop reads it; a write from the desktop is shown at
  // once and reaches the handler as SetVolume.
  Status set_volume(double volume);
  // Tells the desktop that the position jumped (a seek) to `micros`.
  Status seeked(std::int64_t micros);

  // The well-known name this player owns on the bus.
  const std::string& bus_name() const;

  struct Impl;

 private:
  explicit MediaControls(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace halvo::platform
