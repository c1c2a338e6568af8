/*
 * Stores a download in fixed-size blocks and hands it to one reader that sleeps until its position
 * is covered. append() fills the last block and notifies; read() waits on the same condition
 * variable, then copies out and moves the position. One mutex guards the blocks, the size, the
 * position and the end flags. Closing, which the reader's destructor does, makes the next append()
 * answer false.
 */
#include "audio/stream_buffer.h"

#include <algorithm>
#include <cstring>

namespace halvo::audio {

namespace {
// A waiting reader re-checks its interrupt condition at least this often, even when no one
// calls wake().
constexpr std::chrono::milliseconds kInterruptPoll{50};
constexpr size_t kBlockSize = 256 * 1024;
}  // namespace

StreamBuffer::StreamBuffer(std::optional<uint64_t> content_length)
    : content_length_(content_length), last_append_(Clock::now()) {}

bool StreamBuffer::append(std::string_view chunk) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    while (!chunk.empty()) {
      // Zero at the very start and whenever the last block is full. With 262000 bytes held, a
      // chunk of 1000 puts 144 in the current block and 856 in a new one.
      const size_t used = static_cast<size_t>(size_ % kBlockSize);
      if (used == 0) blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
      const size_t k = std::min(chunk.size(), kBlockSize - used);
      std::memcpy(blocks_.back().get() + used, chunk.data(), k);
      size_ += k;
      chunk.remove_prefix(k);
    }
    last_append_ = Clock::now();
  }
  cv_.notify_all();
  return true;
}

void StreamBuffer::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  cv_.notify_all();
}

void StreamBuffer::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

// Changes no state and takes no lock, so it can slip in between a reader's check and its sleep;
// the kInterruptPoll limit then bounds the delay.
void StreamBuffer::wake() { cv_.notify_all(); }

bool StreamBuffer::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

bool StreamBuffer::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

uint64_t StreamBuffer::received() const {
  std::lock_guard lock(mutex_);
  return size_;
}

// The caller ensures that at + n is within size_. For 100 bytes from 262100, 44 come from block 0
// and 56 from block 1.
void StreamBuffer::copy_out(uint64_t at, char* dst, size_t n) const {
  while (n > 0) {
    const size_t offset = static_cast<size_t>(at % kBlockSize);
    const size_t k = std::min(n, kBlockSize - offset);
    std::memcpy(dst, blocks_[static_cast<size_t>(at / kBlockSize)].get() + offset, k);
    dst += k;
    at += k;
    n -= k;
  }
}

StreamReader::StreamReader(std::shared_ptr<StreamBuffer> buffer) : buffer_(std::move(buffer)) {}

StreamReader::~StreamReader() {
  if (buffer_) buffer_->close();
}

StreamReader& StreamReader::operator=(StreamReader&& other) noexcept {
  if (this != &other) {
    // The replaced buffer has lost its reader, so its download is told to stop.
    if (buffer_) buffer_->close();
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

size_t StreamReader::read(void* dst, size_t n) { return read(dst, n, ReadLimits{}).bytes; }

ReadOutcome StreamReader::read(void* dst, size_t n, const ReadLimits& limits) {
  StreamBuffer& b = *buffer_;
  std::unique_lock lock(b.mutex_);
  const auto wait_began = StreamBuffer::Clock::now();
  while (b.pos_ >= b.size_ && !b.finished_ && !b.closed_) {
    // Runs with the buffer's mutex held, so the callback must not call buffer methods that lock
    // it.
    if (limits.interrupted && limits.interrupted()) return {ReadOutcome::Interrupted, 0};
    auto wake_at = StreamBuffer::Clock::time_point::max();
    if (limits.stall_timeout) {
      // Silence counts from the later of the last byte and the start of this wait, so a
      // reader that comes back after playing what it had is not failed at once.
      const auto deadline = std::max(b.last_append_, wait_began) + *limits.stall_timeout;
      if (StreamBuffer::Clock::now() >= deadline) return {ReadOutcome::Stalled, 0};
      // Recomputed on each pass, since an append that doesn't yet reach the position still moves
      // the deadline on.
      wake_at = deadline;
    }
    if (limits.interrupted) {
      wake_at = std::min(wake_at, StreamBuffer::Clock::now() + kInterruptPoll);
    }
    if (wake_at == StreamBuffer::Clock::time_point::max()) {
      b.cv_.wait(lock);
    } else {
      b.cv_.wait_until(lock, wake_at);
    }
  }
  // Bytes already received are delivered even after finish() or close(). A request for 4096 with
  // 100 left gets 100.
  if (b.pos_ < b.size_) {
    const size_t k = static_cast<size_t>(std::min<uint64_t>(n, b.size_ - b.pos_));
    b.copy_out(b.pos_, static_cast<char*>(dst), k);
    b.pos_ += k;
    return {ReadOutcome::Data, k};
  }
  return {ReadOutcome::End, 0};
}

Result<uint64_t> StreamReader::seek(SeekFrom from, int64_t offset) {
  StreamBuffer& b = *buffer_;
  // The position is shared with read(), so it moves under the same lock. From 100, an offset of
  // -30 becomes 2^64 - 30, and the sum wraps to 70.
  std::lock_guard lock(b.mutex_);
  // Unsigned wrap-around is intended: a position before the start lands past any end.
  const auto moved = [&](uint64_t base) { return base + static_cast<uint64_t>(offset); };
  switch (from) {
    case SeekFrom::Start:
      b.pos_ = static_cast<uint64_t>(offset);
      break;
    case SeekFrom::Current:
      b.pos_ = moved(b.pos_);
      break;
    case SeekFrom::End:
      // Once finished, the received size counts, even if another length was announced.
      if (b.finished_) {
        b.pos_ = moved(b.size_);
      } else if (b.content_length_) {
        b.pos_ = moved(*b.content_length_);
      } else {
        return fail(
            "SeekFrom::End unavailable: stream still downloading and Content-Length unknown");
      }
      break;
  }
  return b.pos_;
}

std::optional<uint64_t> StreamReader::length() const {
  StreamBuffer& b = *buffer_;
  std::lock_guard lock(b.mutex_);
  if (b.finished_) return b.size_;
  return b.content_length_;
}

}  // namespace halvo::audio
