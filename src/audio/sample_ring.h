#pragma once

// Decoded samples between the decoder thread (the only writer) and the output callback (the
// only reader). Lock-free, so the callback never waits.

#include <atomic>
#include <cstddef>
#include <vector>

namespace halvo::audio {

class SampleRing {
 public:
  // Holds at least `capacity` samples (rounded up to a power of two).
  explicit SampleRing(size_t capacity);

  // Writer: copies up to `n` samples in, as many as there is room for; answers how many.
  size_t push(const float* src, size_t n);
  // Reader: copies up to `n` samples out, as many as there are; answers how many.
  size_t pop(float* dst, size_t n);
  bool empty() const;

  // Only while neither side runs (the output is held off by the seek flag).
  void reset();

 private:
  std::vector<float> data_;
  size_t mask_;
  std::atomic<size_t> read_{0};
  std::atomic<size_t> write_{0};
};

}  // namespace halvo::audio
