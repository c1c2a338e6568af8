#include "audio/output_device.h"

#include <SDL.h>
#include <fmt/core.h>

#include <cstring>
#include <type_traits>

namespace halvo::audio {

namespace {

// Samples per device buffer; small enough for a quick start, large enough not to underrun.
constexpr Uint16 kDeviceFrames = 1024;

static_assert(std::is_same_v<SDL_AudioDeviceID, uint32_t>);

}  // namespace

Result<std::unique_ptr<OutputDevice>> OutputDevice::open(int rate, int channels) {
  auto device = std::unique_ptr<OutputDevice>(new OutputDevice());
  SDL_AudioSpec want{};
  want.freq = rate;
  want.format = AUDIO_F32SYS;
  want.channels = static_cast<Uint8>(channels);
  want.samples = kDeviceFrames;
  want.callback = &OutputDevice::callback;
  want.userdata = device.get();
  SDL_AudioSpec have{};
  // No format changes allowed: SDL converts if the hardware differs, so the callback always
  // sees the track's own rate and channel count.
  device->id_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device->id_ == 0) return fail(fmt::format("Failed to open audio device: {}", SDL_GetError()));
  device->rate_ = rate;
  device->channels_ = channels;
  device->latency_ = std::chrono::duration<double>(static_cast<double>(have.samples) / have.freq);
  return device;
}

OutputDevice::~OutputDevice() {
  if (id_ != 0) SDL_CloseAudioDevice(id_);
}

void OutputDevice::attach(std::shared_ptr<Sink> sink) {
  SDL_LockAudioDevice(id_);
  sink_ = std::move(sink);
  SDL_UnlockAudioDevice(id_);
}

void OutputDevice::lock() { SDL_LockAudioDevice(id_); }

void OutputDevice::unlock() { SDL_UnlockAudioDevice(id_); }

void OutputDevice::set_paused(bool paused) { SDL_PauseAudioDevice(id_, paused ? 1 : 0); }

void OutputDevice::callback(void* userdata, uint8_t* stream, int len) {
  auto* self = static_cast<OutputDevice*>(userdata);
  auto* dst = reinterpret_cast<float*>(stream);
  const size_t n = static_cast<size_t>(len) / sizeof(float);
  if (self->sink_) {
    self->sink_->fill(dst, n, self->volume_.load(std::memory_order_relaxed));
  } else {
    std::memset(stream, 0, static_cast<size_t>(len));
  }
}

}  // namespace halvo::audio
