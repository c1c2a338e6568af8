#pragma once

// The in-memory download buffer of one track. The download appends the reply body chunk by
// chunk; the decoder reads it through a StreamReader, which blocks until bytes arrive at its
// position or the download ends. The whole track stays in memory so the decoder can seek back.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace halvo::audio {

class StreamBuffer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit StreamBuffer(std::optional<uint64_t> content_length);

  // Download side. append answers false once the reader side is closed: the download stops.
  bool append(std::string_view chunk);
  void finish();

  // Reader side gone (track released, replaced or stopped); ends every wait at once.
  void close();

  // Wakes a waiting reader so it re-checks its interrupt condition (see ReadLimits).
  void wake();

  std::optional<uint64_t> content_length() const { return content_length_; }
  bool finished() const;
  bool closed() const;
  uint64_t received() const;

 private:
  friend class StreamReader;

  // Copies `n` bytes from `at` (all received) to `dst`. Under the lock.
  void copy_out(uint64_t at, char* dst, size_t n) const;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  const std::optional<uint64_t> content_length_;
  // Every byte received, in blocks of a fixed size: a long track grows by one block at a time,
  // never by copying what it already holds (which would stall the reader under the lock and,
  // for a moment, hold the track twice).
  std::vector<std::unique_ptr<char[]>> blocks_;
  uint64_t size_ = 0;
  uint64_t pos_ = 0;
  bool finished_ = false;
  bool closed_ = false;
  Clock::time_point last_append_;
};

enum class SeekFrom { Start, Current, End };

// How long a read may wait. A download that delivers nothing for `stall_timeout` while the
// reader waits counts as stalled; `interrupted` (checked on every wake-up) lets the player pull
// the decoder out of a wait to carry out a seek.
struct ReadLimits {
  std::optional<std::chrono::milliseconds> stall_timeout;
  std::function<bool()> interrupted;
};

struct ReadOutcome {
  enum Kind { Data, End, Stalled, Interrupted } kind;
  size_t bytes = 0;
};

class StreamReader {
 public:
  explicit StreamReader(std::shared_ptr<StreamBuffer> buffer);
  ~StreamReader();  // closes the buffer
  StreamReader(StreamReader&&) noexcept = default;
  StreamReader& operator=(StreamReader&&) noexcept;
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // Copies up to n bytes from the reader's position, waiting until at least one byte is there;
  // 0 bytes (End) once the download has ended or the buffer is closed and nothing is left.
  size_t read(void* dst, size_t n);
  ReadOutcome read(void* dst, size_t n, const ReadLimits& limits);

  // The new position; a seek from the end needs the final or the announced length, else
  // fails and keeps the position. Positions are not checked against the data: one before the
  // start wraps past any end, one past the data makes the next read wait or end.
  Result<uint64_t> seek(SeekFrom from, int64_t offset);

  // The body length if known: the received length once finished, else the announced one.
  std::optional<uint64_t> length() const;

  const std::shared_ptr<StreamBuffer>& buffer() const { return buffer_; }

 private:
  std::shared_ptr<StreamBuffer> buffer_;
};

}  // namespace halvo::audio
