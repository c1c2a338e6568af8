#pragma once

// The one player of the program: the play queue, the playing track, the audio output and the
// position clock. It is used only under the player lock of the application state; every
// method here is called with that lock held.
//
// Threads: each track has a decoder thread that reads the track's StreamBuffer and fills a
// ring of decoded samples; the output device's callback only copies from that ring and applies
// the volume. So pause, stop, volume and the state poll never wait for the network, even while
// the download of the playing track stalls. Two calls do wait for it, both bounded: `play`
// (the first bytes, up to `first_bytes_timeout`) and `seek` (the decoder reaching the target).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/queue.h"
#include "audio/stream_buffer.h"
#include "subsonic/records.h"
#include "util/result.h"

namespace halvo::audio {

struct PlayerOptions {
  // How long a starting track may wait for data from the server before it fails with
  // "Stream error: {}".
  std::chrono::milliseconds first_bytes_timeout{10'000};
  // A playing track whose download delivers nothing for this long ends with what arrived.
  std::chrono::milliseconds stall_timeout{15'000};
};

class OutputDevice;
class Sink;

class AudioPlayer {
 public:
  using Clock = std::chrono::steady_clock;

  // Opens the default output device; without one the player starts anyway and every later
  // play tries again. Never fails.
  static std::unique_ptr<AudioPlayer> create(PlayerOptions options = {});
  ~AudioPlayer();
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;

  // Opens the default output anew (the previous one is closed first); fails with
  // "Failed to open audio device: {}".
  Status open_audio_device();

  // Stops the previous track, opens the output anew and starts decoding `reader`. Fails with
  // "Failed to open audio device: {}", "Stream error: {}" (no data within the first-bytes
  // time-out) or "Failed to decode audio: {}"; a failed start leaves the player idle with its
  // queue untouched.
  Status play(StreamReader reader, subsonic::Song track);
  void pause();
  // A resume while playing keeps the position.
  void resume();
  // Stops and releases the track; queue, volume and output stay.
  void stop();
  // Moves playback to `seconds` from the start of the track exactly (NaN and negatives count
  // as 0, huge values are clamped). Nothing without a track. "Seek error: {}" on failure.
  Status seek(double seconds);
  // Clamped to 0..1 before it is stored; NaN leaves the volume as it was.
  void set_volume(double volume);

  // The position clock in seconds: wall time since the start, the last resume or seek; it
  // keeps running after the track has ended until a pause or stop.
  double position() const;
  // True exactly when a track is current and its last sample has been played.
  bool is_finished() const;

  bool is_playing() const { return playing_; }
  float volume() const { return volume_; }
  const std::optional<subsonic::Song>& current_track() const { return current_track_; }
  // The current track's length in whole seconds, as its record states it (none if negative).
  std::optional<int64_t> duration() const { return duration_; }
  bool has_output() const;

  // Sets `user_rating` of the current track when its id is `id`; the queue's copies stay.
  void set_current_track_rating(const std::string& id, int32_t rating);

  PlayQueue& queue() { return queue_; }
  const PlayQueue& queue() const { return queue_; }

  // When the output was first handed a non-silent sample of the current track (measurements).
  std::optional<Clock::time_point> first_audible_at() const;

 private:
  explicit AudioPlayer(PlayerOptions options);
  Status open_output(int rate, int channels);
  void release_track();

  PlayerOptions options_;
  bool sdl_ready_ = false;
  PlayQueue queue_;
  std::optional<subsonic::Song> current_track_;
  std::unique_ptr<OutputDevice> output_;
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<StreamBuffer> buffer_;
  std::chrono::duration<double> offset_{0};
  std::optional<Clock::time_point> started_at_;
  std::optional<int64_t> duration_;
  float volume_ = 0.8f;
  bool playing_ = false;
};

}  // namespace halvo::audio
