#include "audio/player.h"

#include <SDL.h>
#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "audio/output_device.h"
#include "audio/sink.h"

namespace halvo::audio {

namespace {

// The format the output is opened with before a track's own format is known; most music is
// CD audio, so usually the device need not be opened twice.
constexpr int kDefaultRate = 44100;
constexpr int kDefaultChannels = 2;
// Seek targets and positions beyond this are clamped (far past any track).
constexpr double kMaxPositionSeconds = 1e9;

}  // namespace

std::unique_ptr<AudioPlayer> AudioPlayer::create(PlayerOptions options) {
  std::unique_ptr<AudioPlayer> player(new AudioPlayer(std::move(options)));
  (void)player->open_audio_device();  // no output at start-up is not an error
  return player;
}

AudioPlayer::AudioPlayer(PlayerOptions options) : options_(std::move(options)) {}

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

void AudioPlayer::forget_track() {
  release_track();
  current_track_.reset();
  started_at_.reset();
  silence_before_.reset();
  playing_ = false;
  duration_.reset();
}

Status PendingSeek::wait() const { return sink->wait_seek(seq, limit); }

std::shared_ptr<TrackStart> AudioPlayer::begin_start() {
  if (pending_start_) pending_start_->cancel();
  pending_start_ = std::make_shared<TrackStart>(options_.first_bytes_timeout);
  return pending_start_;
}

Result<bool> AudioPlayer::take_over(const TrackStart& start) {
  if (pending_start_.get() != &start || start.cancelled()) return false;
  before_played_out_ = played_out_at();
  forget_track();
  if (auto opened = open_audio_device(); !opened) {
    pending_start_.reset();
    return fail(opened.error());
  }
  return true;
}

Result<bool> AudioPlayer::install(const TrackStart& start, Result<std::unique_ptr<Decoder>> decoder,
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

  auto sink = std::make_shared<Sink>(std::move(*decoder), options_.stall_timeout, options_.now);
  output_->set_volume(volume_);
  output_->attach(sink);
  sink->start();
  output_->set_paused(false);

  if (track.duration && *track.duration >= 0) duration_ = *track.duration;
  current_track_ = std::move(track);
  sink_ = std::move(sink);
  buffer_ = std::move(buffer);
  download_ = std::move(download);
  started_at_ = options_.now();
  if (before_played_out_) {
    silence_before_ = std::max(Clock::duration::zero(), *started_at_ - *before_played_out_);
  }
  before_played_out_.reset();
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
  playing_ = false;
}

void AudioPlayer::resume() {
  if (!sink_) return;
  if (output_) output_->set_paused(false);
  playing_ = true;
}

void AudioPlayer::stop() {
  if (pending_start_) pending_start_->cancel();
  pending_start_.reset();
  forget_track();
}

std::optional<PendingSeek> AudioPlayer::begin_seek(double seconds) {
  if (!sink_) return std::nullopt;
  if (!(seconds > 0.0)) seconds = 0.0;  // also NaN
  seconds = std::min(seconds, kMaxPositionSeconds);
  // A track that has played to its end answers at once, without seeking.
  if (sink_->drained()) {
    sink_->set_drained_position(seconds);
    return std::nullopt;
  }
  if (output_) output_->locked([&] { sink_->hold_output(); });
  const uint64_t seq = sink_->request_seek(seconds);
  return PendingSeek{sink_, seq, options_.first_bytes_timeout + options_.stall_timeout};
}

Status AudioPlayer::finish_seek(const PendingSeek& seek, const Status& outcome) {
  // The track was stopped or replaced meanwhile: nothing was left to move.
  if (sink_ != seek.sink) return {};
  return outcome;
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
  if (!sink_) return 0.0;
  return std::min(sink_->position(), 2 * kMaxPositionSeconds);
}

std::optional<AudioPlayer::Clock::time_point> AudioPlayer::played_out_at() const {
  if (!sink_ || !sink_->drained()) return std::nullopt;
  // The last samples handed over still sit in the device's buffer for one period.
  const auto latency = output_ ? output_->latency() : std::chrono::duration<double>(0);
  return Clock::time_point(std::chrono::nanoseconds(sink_->drained_at_ns()) +
                           std::chrono::duration_cast<std::chrono::nanoseconds>(latency));
}

bool AudioPlayer::is_finished() const {
  if (!current_track_) return false;
  if (!sink_) return true;
  const auto end = played_out_at();
  return end && options_.now() >= *end;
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
