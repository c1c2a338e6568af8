#pragma once

// One start of a track, from its first step to its last; shared between the player (which may
// cancel it) and the caller that waits for the stream.

#include <chrono>
#include <memory>
#include <mutex>

#include "audio/decoder.h"
#include "audio/download.h"
#include "audio/stream_buffer.h"
#include "util/result.h"

namespace halvo::audio {

class TrackStart {
 public:
  explicit TrackStart(std::chrono::milliseconds first_bytes_timeout)
      : first_bytes_timeout_(first_bytes_timeout) {}

  // Any thread: ends the start. Its download stops, a wait for its bytes ends, and whatever
  // arrives for it afterwards plays nothing.
  void cancel();
  bool cancelled() const;

  // The start's download: a cancel, also one that came before, stops it.
  void attach(std::shared_ptr<Download> download);

  // Without the player lock: the decoder over `reader`, once the first bytes have arrived (at
  // most the first-bytes time-out without data, less when the start is cancelled). Fails
  // "Stream error: {}" or "Failed to decode audio: {}".
  Result<std::unique_ptr<Decoder>> open(StreamReader reader) const;

 private:
  const std::chrono::milliseconds first_bytes_timeout_;
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::shared_ptr<Download> download_;
};

}  // namespace halvo::audio
