/*
 * Hands float samples from one pushing thread to one popping thread without a lock: each side
 * advances only its own counter, and the mask turns a counter into a slot.
 */
#include "audio/sample_ring.h"

#include <algorithm>

namespace halvo::audio {

namespace {

size_t next_power_of_two(size_t n) {
  // Rounds 5 up to 8; the mask works only for a power of two.
  size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

}  // namespace

SampleRing::SampleRing(size_t capacity)
    : data_(next_power_of_two(capacity)), mask_(data_.size() - 1) {}

size_t SampleRing::push(const float* src, size_t n) {
  const size_t w = write_.load(std::memory_order_relaxed);
  const size_t r = read_.load(std::memory_order_acquire);
  // The counters are never wrapped, so w - r is the fill: with 8 slots, w = 10 and r = 5, 3 are
  // free.
  const size_t k = std::min(n, data_.size() - (w - r));
  for (size_t i = 0; i < k; ++i) data_[(w + i) & mask_] = src[i];
  // Stored after the copy, so a popper that sees the new count sees the samples too.
  write_.store(w + k, std::memory_order_release);
  return k;
}

size_t SampleRing::pop(float* dst, size_t n) {
  const size_t r = read_.load(std::memory_order_relaxed);
  const size_t w = write_.load(std::memory_order_acquire);
  const size_t k = std::min(n, w - r);
  for (size_t i = 0; i < k; ++i) dst[i] = data_[(r + i) & mask_];
  read_.store(r + k, std::memory_order_release);
  return k;
}

bool SampleRing::empty() const {
  return read_.load(std::memory_order_acquire) == write_.load(std::memory_order_acquire);
}

// Neither side may be running: the two stores are not one atomic step.
void SampleRing::reset() {
  read_.store(0, std::memory_order_release);
  write_.store(0, std::memory_order_release);
}

}  // namespace halvo::audio
