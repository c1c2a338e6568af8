/*
 * Decodes on a thread of its own into a ring, from which fill() feeds the output and stamps the
 * first audible and the drained moment. A seek takes hold_output(), request_seek() and
 * wait_seek(), in that order: the output leaves the ring, run() gets the target, and the caller
 * waits for the answer. mutex_ guards the target and the sequence numbers; what fill() shares with
 * run() is atomic, so fill() takes no lock.
 */
#include "audio/sink.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace halvo::audio {

namespace {

// Decoded audio kept ready for the output, in seconds.
constexpr double kRingSeconds = 0.5;

}  // namespace

// At 44100 Hz in stereo the ring is asked for 22050 * 2 = 44100 samples, which it rounds up to
// 65536.
Sink::Sink(std::unique_ptr<Decoder> decoder, std::chrono::milliseconds stall_timeout, SteadyNow now)
    : now_(std::move(now)),
      decoder_(std::move(decoder)),
      channels_(decoder_->channels()),
      rate_(decoder_->sample_rate()),
      ring_(static_cast<size_t>(decoder_->sample_rate() * kRingSeconds) * channels_) {
  decoder_->set_limits(ReadLimits{stall_timeout, [this] {
                                    return stop_flag_.load(std::memory_order_acquire) ||
                                           seek_flag_.load(std::memory_order_acquire);
                                  }});
}

Sink::~Sink() { stop(); }

void Sink::start() {
  thread_ = std::thread([this] { run(); });
}

void Sink::stop() {
  {
    // Set under the lock, so a thread that has just tested the flag and is about to sleep can't
    // miss the notify.
    std::lock_guard lock(mutex_);
    stop_flag_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
  done_cv_.notify_all();
  // The decoder thread may be asleep in a buffer read, which cv_ doesn't reach.
  decoder_->buffer()->wake();
  if (thread_.joinable()) thread_.join();
}

// Must come before request_seek(): raised after run() has answered, the flag would keep the output
// silent until another seek.
void Sink::hold_output() { seek_pending_.store(true, std::memory_order_release); }

uint64_t Sink::request_seek(double seconds) {
  uint64_t seq;
  {
    std::lock_guard lock(mutex_);
    // Requests aren't queued: if 4 and 5 arrive before run() looks, only 5's target is sought and
    // seek_done_seq_ goes straight to 5.
    seq = ++seek_seq_;
    seek_target_ = seconds;
    seek_flag_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
  decoder_->buffer()->wake();
  return seq;
}

Status Sink::wait_seek(uint64_t seq, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (!done_cv_.wait_for(lock, limit, [&] {
        return seek_done_seq_ >= seq || stop_flag_.load(std::memory_order_acquire);
      })) {
    return fail("Seek error: timed out waiting for the stream");
  }
  if (seek_done_seq_ < seq) return fail("Seek error: the track was stopped");
  // A higher number means a later seek replaced this one, which then counts as done without error.
  return seek_done_seq_ == seq ? seek_result_ : Status{};
}

void Sink::fill(float* dst, size_t n, float volume) {
  size_t got = 0;
  if (!seek_pending_.load(std::memory_order_acquire)) {
    // Whole frames only: a stereo request for 1025 samples pops at most 1024.
    got = ring_.pop(dst, n - n % static_cast<size_t>(channels_));
    if (got > 0) {
      position_frames_.fetch_add(static_cast<int64_t>(got) / channels_, std::memory_order_relaxed);
    }
    if (volume != 1.0f) {
      for (size_t i = 0; i < got; ++i) dst[i] *= volume;
    }
    // Scanned after the volume is applied, so a track at volume 0 isn't audible yet.
    if (got > 0 && !first_audible_.load(std::memory_order_relaxed)) {
      for (size_t i = 0; i < got; ++i) {
        if (dst[i] != 0.0f) {
          first_audible_at_ns_.store(now_ns(), std::memory_order_relaxed);
          first_audible_.store(true, std::memory_order_release);
          break;
        }
      }
    }
    // ended_ goes up only when all decoded samples are in the ring, so it is read before empty().
    // If the last samples exactly fill a request, the next call marks the drain.
    if (got < n && ended_.load(std::memory_order_acquire) && ring_.empty() &&
        !drained_.load(std::memory_order_relaxed)) {
      drained_at_ns_.store(now_ns(), std::memory_order_relaxed);
      drained_.store(true, std::memory_order_release);
    }
    cv_.notify_one();
  }
  std::memset(dst + got, 0, (n - got) * sizeof(float));
}

double Sink::position() const {
  return static_cast<double>(position_frames_.load(std::memory_order_relaxed)) / rate_;
}

void Sink::set_drained_position(double seconds) {
  position_frames_.store(std::llround(seconds * rate_), std::memory_order_relaxed);
}

std::optional<int64_t> Sink::first_audible_at_ns() const {
  if (!first_audible_.load(std::memory_order_acquire)) return std::nullopt;
  return first_audible_at_ns_.load(std::memory_order_relaxed);
}

int64_t Sink::now_ns() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now_().time_since_epoch()).count();
}

void Sink::run() {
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
        // Cleared before the decoder seeks, or the interrupt check would cut off this seek's own
        // reads.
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
        position_frames_.store(std::llround(*target * rate_), std::memory_order_relaxed);
      }
      {
        std::lock_guard lock(mutex_);
        seek_result_ = std::move(result);
        seek_done_seq_ = seq;
        // If a newer request is waiting, the output stays held until that one is served.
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
        cv_.wait_for(lock, std::chrono::milliseconds(20),
                     [&] { return stop_flag_.load() || seek_flag_.load(); });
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

}  // namespace halvo::audio
