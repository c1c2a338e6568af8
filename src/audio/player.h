#pragma once

// The one player of the program: the play queue, the playing track, the audio output and the
// position clock. It is used only under the player lock of the application state; every
// method here is called with that lock held.
//
// Threads: each track has a decoder thread that reads the track's StreamBuffer and fills a
// ring of decoded samples; the output device's callback only copies from that ring and applies
// the volume. So pause, stop, volume and the state poll never wait for the network, even while
// the download of the playing track stalls.
//
// The two things that do wait for the network, a track's start (the reply's head, then the
// first bytes the decoder needs, which for an MP4 with its index at the end is the whole file)
// and a seek (the decoder reaching its target), are split in steps: the waits happen without
// the player lock, between short steps under it. So no command and no state poll waits behind
// them, and stop() ends a start that is still opening.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/decoder.h"
#include "audio/download.h"
#include "audio/queue.h"
#include "audio/stream_buffer.h"
#include "audio/track_start.h"
#include "subsonic/records.h"
#include "util/result.h"

namespace halvo::audio {

struct PlayerOptions {
  // How long a starting track may wait for data from the server before it fails with
  // "Stream error: {}".
  std::chrono::milliseconds first_bytes_timeout{10'000};
  // A playing track whose download delivers nothing for this long ends with what arrived.
  std::chrono::milliseconds stall_timeout{15'000};
  // The time the player measures the end of a track and the silence between tracks with,
  // asked anew at every reading; tests hand the player a clock they can move forward
  // themselves.
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
};

class OutputDevice;
class Sink;

// A seek asked for under the player lock and awaited without it.
struct PendingSeek {
  std::shared_ptr<Sink> sink;
  uint64_t seq = 0;
  std::chrono::milliseconds limit{0};

  // Without the player lock: the decoder's answer, at most `limit` later.
  Status wait() const;
};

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

  // A track's start, in three steps under the lock with the waits between them:
  //
  //   auto start = player.begin_start();               // lock
  //   ... the stream's head arrives ...                 // no lock
  //   player.take_over(*start);                         // lock
  //   auto decoder = start->open(reader);              // no lock
  //   player.install(*start, decoder, download, track); // lock
  //
  // begin_start cancels a start that is still opening (the later start wins); the playing
  // track plays on.
  std::shared_ptr<TrackStart> begin_start();
  // The stream has answered: the playing track stops and the output opens anew. False when
  // `start` was cancelled meanwhile (nothing more to do); "Failed to open audio device: {}"
  // leaves the player idle.
  Result<bool> take_over(const TrackStart& start);
  // Plays `decoder` as `track`, keeping `download` (may be empty) as the track's download.
  // True when it plays; false when `start` was cancelled meanwhile (both are dropped); the
  // decoder's error when it failed (the player is idle, its queue untouched).
  Result<bool> install(const TrackStart& start, Result<std::unique_ptr<Decoder>> decoder,
                       std::shared_ptr<Download> download, subsonic::Song track);

  // The whole start in one call, for callers that may wait under the lock (tools, tests).
  // Fails with "Failed to open audio device: {}", "Stream error: {}" (no data within the
  // first-bytes time-out) or "Failed to decode audio: {}".
  Status play(StreamReader reader, subsonic::Song track);
  void pause();
  // A resume while playing keeps the position.
  void resume();
  // Stops and releases the track, and cancels a start that is still opening; queue, volume
  // and output stay.
  void stop();
  // Moves playback to `seconds` from the start of the track exactly (NaN and negatives count
  // as 0, huge values are clamped). Nothing without a track. "Seek error: {}" on failure.
  // In steps like a start: begin_seek asks the decoder (none: nothing to wait for, done), the
  // wait happens without the lock, finish_seek answers the decoder's outcome if the track is
  // still the one sought in. The clock moves when the decoder is at the target.
  std::optional<PendingSeek> begin_seek(double seconds);
  Status finish_seek(const PendingSeek& seek, const Status& outcome);
  // All three in one call, for callers that may wait under the lock (tools, tests).
  Status seek(double seconds);
  // Clamped to 0..1 before it is stored; NaN leaves the volume as it was.
  void set_volume(double volume);

  // The position in seconds: where the last seek (or the start) put the track, plus the audio
  // the output has taken since. Time in which nothing is played (paused, a download slower
  // than the music, a process held still) does not count; it stands at the track's end once
  // the last sample has been played.
  double position() const;
  // True exactly when a track is current and its last sample has been played.
  bool is_finished() const;

  // A track was started or resumed, not paused or stopped since, and has not played to its
  // end. The page steps on to the next track when it sees one finish; a finished track that
  // still counted as playing would have it step again at every poll. A resume of a finished
  // track changes neither this nor the clock.
  bool is_playing() const { return playing_ && !is_finished(); }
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
  // How long the output stood silent between the track before, played to its end, and the start
  // of the current one; none when the track before was stopped or left early, or there was none.
  std::optional<Clock::duration> silence_before() const { return silence_before_; }

 private:
  explicit AudioPlayer(PlayerOptions options);
  Status open_output(int rate, int channels);
  void release_track();
  // Releases the track and sets the clock, the flag and the length back to nothing playing.
  void forget_track();
  // When the current track's last sample left the output; none while it still plays.
  std::optional<Clock::time_point> played_out_at() const;

  PlayerOptions options_;
  bool sdl_ready_ = false;
  PlayQueue queue_;
  std::optional<subsonic::Song> current_track_;
  std::unique_ptr<OutputDevice> output_;
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<StreamBuffer> buffer_;
  std::shared_ptr<Download> download_;
  std::shared_ptr<TrackStart> pending_start_;
  // When the current track started (the silence before it is measured to here).
  std::optional<Clock::time_point> started_at_;
  // The moment the track before played out, kept from the take-over to the install of a start.
  std::optional<Clock::time_point> before_played_out_;
  std::optional<Clock::duration> silence_before_;
  std::optional<int64_t> duration_;
  float volume_ = 0.8f;
  bool playing_ = false;
};

}  // namespace halvo::audio
