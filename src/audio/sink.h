#pragma once

// One track being played: its decoder, the decoder thread and the ring of decoded samples it
// fills for the output callback. Decoding never happens in the callback, so the callback never
// waits for the network; the decoder thread does, and a stop or a seek pulls it out of a wait.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "audio/decoder.h"
#include "audio/sample_ring.h"
#include "util/result.h"

namespace halvo::audio {

// The steady time the sink stamps its moments with: the player's clock.
using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

class Sink {
 public:
  Sink(std::unique_ptr<Decoder> decoder, std::chrono::milliseconds stall_timeout, SteadyNow now);
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void start();

  // Ends the decoder thread; quick also while the download stalls (the read is interrupted).
  void stop();

  // Called with the output device locked, so the callback is not inside the ring.
  void hold_output();

  // Asks the decoder thread to seek; answers the request's number for wait_seek.
  uint64_t request_seek(double seconds);

  // The answer to seek request `seq`, at most `limit` later; ends early when the track stops.
  Status wait_seek(uint64_t seq, std::chrono::milliseconds limit);

  // The decoder reached the end and the output has taken every sample.
  bool drained() const { return drained_.load(std::memory_order_acquire); }

  // Where the track stands, in seconds: the last seek's target (or the start) plus the audio
  // handed to the output since. It moves only while audio is played: not while the output is
  // paused or held up, nor while the download keeps the decoder waiting.
  double position() const;
  // Sets the position of a track that has played to its end (nothing is left to seek in).
  void set_drained_position(double seconds);

  // The output callback: copy, apply the volume, pad with silence. Never waits.
  void fill(float* dst, size_t n, float volume);

  // When the output took the last sample (valid once drained) and when it was first handed a
  // non-silent one, in nanoseconds since the clock's epoch.
  int64_t drained_at_ns() const { return drained_at_ns_.load(std::memory_order_relaxed); }
  std::optional<int64_t> first_audible_at_ns() const;

 private:
  int64_t now_ns() const;
  // The decoder thread.
  void run();

  const SteadyNow now_;
  std::unique_ptr<Decoder> decoder_;
  const int channels_;
  const int rate_;
  SampleRing ring_;
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable cv_;       // wakes the decoder thread
  std::condition_variable done_cv_;  // wakes a waiting seek
  std::atomic<bool> stop_flag_{false};
  std::atomic<bool> seek_flag_{false};
  double seek_target_ = 0;
  uint64_t seek_seq_ = 0;
  uint64_t seek_done_seq_ = 0;
  Status seek_result_;

  std::atomic<bool> seek_pending_{false};  // the output plays silence and keeps off the ring
  // The position in frames: set by a seek while the output keeps off the ring, moved on by the
  // output as it takes frames.
  std::atomic<int64_t> position_frames_{0};
  std::atomic<bool> ended_{false};
  std::atomic<bool> drained_{false};
  std::atomic<int64_t> drained_at_ns_{0};
  std::atomic<bool> first_audible_{false};
  std::atomic<int64_t> first_audible_at_ns_{0};
};

}  // namespace halvo::audio
