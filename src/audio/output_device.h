#pragma once

// One open output device (SDL). Its callback plays the attached sink, or silence.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "audio/sink.h"
#include "util/result.h"

namespace halvo::audio {

class OutputDevice {
 public:
  // The default device at `rate` and `channels`, paused; fails with
  // "Failed to open audio device: {}". SDL's audio must be initialised.
  static Result<std::unique_ptr<OutputDevice>> open(int rate, int channels);
  ~OutputDevice();
  OutputDevice(const OutputDevice&) = delete;
  OutputDevice& operator=(const OutputDevice&) = delete;

  void attach(std::shared_ptr<Sink> sink);

  // Runs `f` while the callback is guaranteed not to run.
  template <class F>
  void locked(F&& f) {
    lock();
    f();
    unlock();
  }

  void set_paused(bool paused);
  void set_volume(float v) { volume_.store(v, std::memory_order_relaxed); }
  int rate() const { return rate_; }
  int channels() const { return channels_; }
  // How long a sample handed to the device takes to be heard: one device buffer.
  std::chrono::duration<double> latency() const { return latency_; }

 private:
  OutputDevice() = default;
  void lock();
  void unlock();
  static void callback(void* userdata, uint8_t* stream, int len);

  uint32_t id_ = 0;
  int rate_ = 0;
  int channels_ = 0;
  std::chrono::duration<double> latency_{0};
  std::atomic<float> volume_{1.0f};
  std::shared_ptr<Sink> sink_;  // changed only with the device locked
};

}  // namespace halvo::audio
