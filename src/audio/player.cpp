#include "audio/player.h"

#include <SDL.h>
#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/decoder.h"

namespace halvo::audio {

namespace {

// The format the output is opened with before a track's own format is known; most music is
// CD audio, so usually the device need not be opened twice.
constexpr int kDefaultRate = 44100;
constexpr int kDefaultChannels = 2;
// Samples per device buffer; small enough for a quick start, large enough not to underrun.
constexpr Uint16 kDeviceFrames = 1024;
// Decoded audio kept ready for the output, in seconds.
constexpr double kRingSeconds = 0.5;
// Seek targets and positions beyond this are clamped (far past any track).
constexpr double kMaxPositionSeconds = 1e9;

size_t next_power_of_two(size_t n) {
  size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

}  // namespace

// Decoded samples between the decoder thread (the only writer) and the output callback (the
// only reader). Lock-free, so the callback never waits.
class SampleRing {
 public:
  explicit SampleRing(size_t capacity) : data_(next_power_of_two(capacity)), mask_(data_.size() - 1) {}

  size_t push(const float* src, size_t n) {
    const size_t w = write_.load(std::memory_order_relaxed);
    const size_t r = read_.load(std::memory_order_acquire);
    const size_t k = std::min(n, data_.size() - (w - r));
    for (size_t i = 0; i < k; ++i) data_[(w + i) & mask_] = src[i];
    write_.store(w + k, std::memory_order_release);
    return k;
  }

  size_t pop(float* dst, size_t n) {
    const size_t r = read_.load(std::memory_order_relaxed);
    const size_t w = write_.load(std::memory_order_acquire);
    const size_t k = std::min(n, w - r);
    for (size_t i = 0; i < k; ++i) dst[i] = data_[(r + i) & mask_];
    read_.store(r + k, std::memory_order_release);
    return k;
  }

  bool empty() const {
    return read_.load(std::memory_order_acquire) == write_.load(std::memory_order_acquire);
  }

  // Only while neither side runs (the output is held off by the seek flag).
  void reset() {
    read_.store(0, std::memory_order_release);
    write_.store(0, std::memory_order_release);
  }

 private:
  std::vector<float> data_;
  size_t mask_;
  std::atomic<size_t> read_{0};
  std::atomic<size_t> write_{0};
};

// One track being played: its decoder, the decoder thread and the ring it fills.
class Sink {
 public:
  Sink(std::unique_ptr<Decoder> decoder, std::chrono::milliseconds stall_timeout)
      : decoder_(std::move(decoder)),
        channels_(decoder_->channels()),
        ring_(static_cast<size_t>(decoder_->sample_rate() * kRingSeconds) * channels_) {
    decoder_->set_limits(ReadLimits{stall_timeout, [this] {
                                      return stop_flag_.load(std::memory_order_acquire) ||
                                             seek_flag_.load(std::memory_order_acquire);
                                    }});
  }

  ~Sink() { stop(); }

  void start() { thread_ = std::thread([this] { run(); }); }

  // Ends the decoder thread; quick also while the download stalls (the read is interrupted).
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stop_flag_.store(true, std::memory_order_release);
    }
    cv_.notify_all();
    done_cv_.notify_all();
    decoder_->buffer()->wake();
    if (thread_.joinable()) thread_.join();
  }

  // Called with the output device locked, so the callback is not inside the ring.
  void hold_output() { seek_pending_.store(true, std::memory_order_release); }

  // Asks the decoder thread to seek; answers the request's number for wait_seek.
  uint64_t request_seek(double seconds) {
    uint64_t seq;
    {
      std::lock_guard lock(mutex_);
      seq = ++seek_seq_;
      seek_target_ = seconds;
      seek_flag_.store(true, std::memory_order_release);
    }
    cv_.notify_all();
    decoder_->buffer()->wake();
    return seq;
  }

  // The answer to seek request `seq`, at most `limit` later; ends early when the track stops.
  Status wait_seek(uint64_t seq, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!done_cv_.wait_for(lock, limit, [&] {
          return seek_done_seq_ >= seq || stop_flag_.load(std::memory_order_acquire);
        })) {
      return fail("Seek error: timed out waiting for the stream");
    }
    if (seek_done_seq_ < seq) return fail("Seek error: the track was stopped");
    return seek_done_seq_ == seq ? seek_result_ : Status{};
  }

  // The number of the latest seek request.
  uint64_t latest_seek() {
    std::lock_guard lock(mutex_);
    return seek_seq_;
  }

  // The decoder reached the end and the output has taken every sample.
  bool drained() const { return drained_.load(std::memory_order_acquire); }

  // The output callback: copy, apply the volume, pad with silence. Never waits.
  void fill(float* dst, size_t n, float volume) {
    size_t got = 0;
    if (!seek_pending_.load(std::memory_order_acquire)) {
      got = ring_.pop(dst, n - n % static_cast<size_t>(channels_));
      if (volume != 1.0f) {
        for (size_t i = 0; i < got; ++i) dst[i] *= volume;
      }
      if (got > 0 && !first_audible_.load(std::memory_order_relaxed)) {
        for (size_t i = 0; i < got; ++i) {
          if (dst[i] != 0.0f) {
            first_audible_at_ns_.store(now_ns(), std::memory_order_relaxed);
            first_audible_.store(true, std::memory_order_release);
            break;
          }
        }
      }
      if (got < n && ended_.load(std::memory_order_acquire) && ring_.empty() &&
          !drained_.load(std::memory_order_relaxed)) {
        drained_at_ns_.store(now_ns(), std::memory_order_relaxed);
        drained_.store(true, std::memory_order_release);
      }
      cv_.notify_one();
    }
    std::memset(dst + got, 0, (n - got) * sizeof(float));
  }

  int64_t drained_at_ns() const { return drained_at_ns_.load(std::memory_order_relaxed); }
  std::optional<int64_t> first_audible_at_ns() const {
    if (!first_audible_.load(std::memory_order_acquire)) return std::nullopt;
    return first_audible_at_ns_.load(std::memory_order_relaxed);
  }

  static int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               AudioPlayer::Clock::now().time_since_epoch())
        .count();
  }

 private:
  using Clock_time = AudioPlayer::Clock::time_point;

  void run() {
    std::vector<float> pending;
    size_t offset = 0;
    for (;;) {
      std::optional<double> target;
      uint64_t seq = 0;
      {
        std::unique_lock lock(mutex_);
        if (stop_flag_.load(std::memory_order_acquire)) return;
        if (seek_flag_.load(std::memory_order_acquire)) {
          target = seek_target_;
          seq = seek_seq_;
          seek_flag_.store(false, std::memory_order_release);
        }
      }
      if (target) {
        Status result = decoder_->seek(*target);
        pending.clear();
        offset = 0;
        ring_.reset();
        ended_.store(false, std::memory_order_release);
        drained_.store(false, std::memory_order_release);
        if (result) {
          // Decode the first samples at the target before answering, so the output resumes
          // with them rather than with a gap.
          if (decoder_->decode(pending) == Decoder::Step::End) {
            pending.clear();
            ended_.store(true, std::memory_order_release);
          }
          offset = ring_.push(pending.data(), pending.size());
        }
        {
          std::lock_guard lock(mutex_);
          seek_result_ = std::move(result);
          seek_done_seq_ = seq;
          if (!seek_flag_.load(std::memory_order_acquire)) {
            seek_pending_.store(false, std::memory_order_release);
          }
        }
        done_cv_.notify_all();
        continue;
      }
      if (offset < pending.size()) {
        offset += ring_.push(pending.data() + offset, pending.size() - offset);
        if (offset < pending.size()) {
          std::unique_lock lock(mutex_);
          cv_.wait_for(lock, std::chrono::milliseconds(20), [&] {
            return stop_flag_.load() || seek_flag_.load();
          });
        }
        continue;
      }
      if (ended_.load(std::memory_order_acquire)) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return stop_flag_.load() || seek_flag_.load(); });
        continue;
      }
      pending.clear();
      offset = 0;
      if (decoder_->decode(pending) == Decoder::Step::End) {
        pending.clear();
        ended_.store(true, std::memory_order_release);
      }
    }
  }

  std::unique_ptr<Decoder> decoder_;
  const int channels_;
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
  std::atomic<bool> ended_{false};
  std::atomic<bool> drained_{false};
  std::atomic<int64_t> drained_at_ns_{0};
  std::atomic<bool> first_audible_{false};
  std::atomic<int64_t> first_audible_at_ns_{0};
};

// One open output device. Its callback plays the attached sink, or silence.
class OutputDevice {
 public:
  static Result<std::unique_ptr<OutputDevice>> open(int rate, int channels) {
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

  ~OutputDevice() {
    if (id_ != 0) SDL_CloseAudioDevice(id_);
  }

  void attach(std::shared_ptr<Sink> sink) {
    SDL_LockAudioDevice(id_);
    sink_ = std::move(sink);
    SDL_UnlockAudioDevice(id_);
  }

  // Runs `f` while the callback is guaranteed not to run.
  template <class F>
  void locked(F&& f) {
    SDL_LockAudioDevice(id_);
    f();
    SDL_UnlockAudioDevice(id_);
  }

  void set_paused(bool paused) { SDL_PauseAudioDevice(id_, paused ? 1 : 0); }
  void set_volume(float v) { volume_.store(v, std::memory_order_relaxed); }
  int rate() const { return rate_; }
  int channels() const { return channels_; }
  std::chrono::duration<double> latency() const { return latency_; }

 private:
  OutputDevice() = default;

  static void callback(void* userdata, Uint8* stream, int len) {
    auto* self = static_cast<OutputDevice*>(userdata);
    auto* dst = reinterpret_cast<float*>(stream);
    const size_t n = static_cast<size_t>(len) / sizeof(float);
    if (self->sink_) {
      self->sink_->fill(dst, n, self->volume_.load(std::memory_order_relaxed));
    } else {
      std::memset(stream, 0, static_cast<size_t>(len));
    }
  }

  SDL_AudioDeviceID id_ = 0;
  int rate_ = 0;
  int channels_ = 0;
  std::chrono::duration<double> latency_{0};
  std::atomic<float> volume_{1.0f};
  std::shared_ptr<Sink> sink_;  // changed only with the device locked
};

std::unique_ptr<AudioPlayer> AudioPlayer::create(PlayerOptions options) {
  std::unique_ptr<AudioPlayer> player(new AudioPlayer(options));
  (void)player->open_audio_device();  // no output at start-up is not an error
  return player;
}

AudioPlayer::AudioPlayer(PlayerOptions options) : options_(options) {}

AudioPlayer::~AudioPlayer() {
  release_track();
  output_.reset();
  if (sdl_ready_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool AudioPlayer::has_output() const { return output_ != nullptr; }

Status AudioPlayer::open_output(int rate, int channels) {
  if (!sdl_ready_) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      return fail(fmt::format("Failed to open audio device: {}", SDL_GetError()));
    }
    sdl_ready_ = true;
  }
  auto device = OutputDevice::open(rate, channels);
  if (!device) return fail(device.error());
  output_ = std::move(*device);
  return {};
}

Status AudioPlayer::open_audio_device() {
  const int rate = output_ ? output_->rate() : kDefaultRate;
  const int channels = output_ ? output_->channels() : kDefaultChannels;
  // The old device is closed first: two open devices could both write to one sound card or
  // file. Every play opens the output anew, so a failed open leaves nothing worth keeping.
  output_.reset();
  return open_output(rate, channels);
}

void AudioPlayer::release_track() {
  if (buffer_) buffer_->close();  // ends a read that waits
  if (download_) download_->stop();
  if (sink_) {
    if (output_) {
      output_->set_paused(true);
      output_->attach(nullptr);
    }
    sink_->stop();
    sink_.reset();
  }
  buffer_.reset();
  download_.reset();
}

void TrackStart::cancel() {
  std::shared_ptr<Download> download;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    download = download_;
  }
  if (download) download->stop();
}

bool TrackStart::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void TrackStart::attach(std::shared_ptr<Download> download) {
  bool stop_now;
  {
    std::lock_guard lock(mutex_);
    download_ = download;
    stop_now = cancelled_;
  }
  if (stop_now && download) download->stop();
}

Result<std::unique_ptr<Decoder>> TrackStart::open(StreamReader reader) const {
  return Decoder::open(std::move(reader), ReadLimits{first_bytes_timeout_, {}});
}

Status PendingSeek::wait() const { return sink->wait_seek(seq, limit); }

std::shared_ptr<TrackStart> AudioPlayer::begin_start() {
  if (pending_start_) pending_start_->cancel();
  pending_start_ = std::make_shared<TrackStart>(options_.first_bytes_timeout);
  return pending_start_;
}

Result<bool> AudioPlayer::take_over(const TrackStart& start) {
  if (pending_start_.get() != &start || start.cancelled()) return false;
  release_track();
  current_track_.reset();
  started_at_.reset();
  offset_ = std::chrono::duration<double>(0);
  playing_ = false;
  duration_.reset();
  if (auto opened = open_audio_device(); !opened) {
    pending_start_.reset();
    return fail(opened.error());
  }
  return true;
}

Result<bool> AudioPlayer::install(const TrackStart& start,
                                  Result<std::unique_ptr<Decoder>> decoder,
                                  std::shared_ptr<Download> download, subsonic::Song track) {
  if (pending_start_.get() != &start || start.cancelled()) return false;
  pending_start_.reset();
  if (!decoder) return fail(decoder.error());
  if (!output_) return fail("Failed to open audio device: no output");

  auto buffer = (*decoder)->buffer();
  const int rate = (*decoder)->sample_rate();
  const int channels = (*decoder)->channels();
  if (output_->rate() != rate || output_->channels() != channels) {
    output_.reset();
    if (auto opened = open_output(rate, channels); !opened) return fail(opened.error());
  }

  auto sink = std::make_shared<Sink>(std::move(*decoder), options_.stall_timeout);
  output_->set_volume(volume_);
  output_->attach(sink);
  sink->start();
  output_->set_paused(false);

  if (track.duration && *track.duration >= 0) duration_ = *track.duration;
  current_track_ = std::move(track);
  sink_ = std::move(sink);
  buffer_ = std::move(buffer);
  download_ = std::move(download);
  started_at_ = Clock::now();
  playing_ = true;
  return true;
}

Status AudioPlayer::play(StreamReader reader, subsonic::Song track) {
  auto start = begin_start();
  auto taken = take_over(*start);
  if (!taken) return fail(taken.error());  // the reader closes its buffer
  auto decoder = start->open(std::move(reader));
  auto installed = install(*start, std::move(decoder), nullptr, std::move(track));
  if (!installed) return fail(installed.error());
  return {};
}

void AudioPlayer::pause() {
  if (!sink_) return;
  if (output_) output_->set_paused(true);
  if (started_at_) offset_ += clock_end(Clock::now()) - *started_at_;
  started_at_.reset();
  playing_ = false;
}

void AudioPlayer::resume() {
  if (!sink_) return;
  if (output_) output_->set_paused(false);
  const auto now = Clock::now();
  if (started_at_) offset_ += clock_end(now) - *started_at_;
  started_at_ = now;
  playing_ = true;
}

void AudioPlayer::stop() {
  if (pending_start_) pending_start_->cancel();
  pending_start_.reset();
  release_track();
  current_track_.reset();
  started_at_.reset();
  offset_ = std::chrono::duration<double>(0);
  playing_ = false;
  duration_.reset();
}

std::optional<PendingSeek> AudioPlayer::begin_seek(double seconds) {
  if (!sink_) return std::nullopt;
  if (!(seconds > 0.0)) seconds = 0.0;  // also NaN
  seconds = std::min(seconds, kMaxPositionSeconds);
  // A track that has played to its end answers at once, without seeking.
  if (sink_->drained()) {
    offset_ = std::chrono::duration<double>(seconds);
    started_at_ = playing_ ? std::optional(Clock::now()) : std::nullopt;
    return std::nullopt;
  }
  if (output_) output_->locked([&] { sink_->hold_output(); });
  const uint64_t seq = sink_->request_seek(seconds);
  return PendingSeek{sink_, seq, seconds, options_.first_bytes_timeout + options_.stall_timeout};
}

Status AudioPlayer::finish_seek(const PendingSeek& seek, const Status& outcome) {
  // The track was stopped or replaced meanwhile: nothing left to move.
  if (sink_ != seek.sink) return {};
  if (!outcome) return outcome;
  // A later seek moves the clock when it is done.
  if (sink_->latest_seek() != seek.seq) return {};
  offset_ = std::chrono::duration<double>(seek.seconds);
  started_at_ = playing_ ? std::optional(Clock::now()) : std::nullopt;
  return {};
}

Status AudioPlayer::seek(double seconds) {
  auto pending = begin_seek(seconds);
  if (!pending) return {};
  return finish_seek(*pending, pending->wait());
}

void AudioPlayer::set_volume(double volume) {
  if (std::isnan(volume)) return;
  volume_ = static_cast<float>(std::clamp(volume, 0.0, 1.0));
  if (output_) output_->set_volume(volume_);
}

double AudioPlayer::position() const {
  auto pos = offset_;
  if (started_at_) pos += clock_end(Clock::now()) - *started_at_;
  return std::min(pos.count(), 2 * kMaxPositionSeconds);
}

std::optional<AudioPlayer::Clock::time_point> AudioPlayer::played_out_at() const {
  if (!sink_ || !sink_->drained()) return std::nullopt;
  // The last samples handed over still sit in the device's buffer for one period.
  const auto latency = output_ ? output_->latency() : std::chrono::duration<double>(0);
  return Clock::time_point(std::chrono::nanoseconds(sink_->drained_at_ns()) +
                           std::chrono::duration_cast<std::chrono::nanoseconds>(latency));
}

AudioPlayer::Clock::time_point AudioPlayer::clock_end(Clock::time_point now) const {
  const auto end = played_out_at();
  if (!end || *end > now) return now;
  // A segment begun after the end (a resume or a seek of a finished track) adds nothing.
  return started_at_ ? std::max(*end, *started_at_) : *end;
}

bool AudioPlayer::is_finished() const {
  if (!current_track_) return false;
  if (!sink_) return true;
  const auto end = played_out_at();
  return end && Clock::now() >= *end;
}

void AudioPlayer::set_current_track_rating(const std::string& id, int32_t rating) {
  if (current_track_ && current_track_->id == id) current_track_->user_rating = rating;
}

std::optional<AudioPlayer::Clock::time_point> AudioPlayer::first_audible_at() const {
  if (!sink_) return std::nullopt;
  const auto ns = sink_->first_audible_at_ns();
  if (!ns) return std::nullopt;
  return Clock::time_point(std::chrono::nanoseconds(*ns));
}

}  // namespace halvo::audio
