#include "audio/queue.h"

#include <sodium.h>

#include <algorithm>
#include <numeric>

namespace halvo::audio {

std::string_view to_string(RepeatMode mode) {
  switch (mode) {
    case RepeatMode::All:
      return "all";
    case RepeatMode::One:
      return "one";
    case RepeatMode::Off:
      break;
  }
  return "off";
}

namespace {

// Uniform in 0..bound inclusive. The queue never holds anywhere near 2^32 tracks, but a
// larger bound still gets a uniform draw from two 32-bit halves.
size_t uniform_up_to(size_t bound) {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  if (bound < UINT32_MAX) {
    return randombytes_uniform(static_cast<uint32_t>(bound) + 1);
  }
  uint64_t value = 0;
  const uint64_t span = static_cast<uint64_t>(bound) + 1;  // 0 means the full 64-bit range
  if (span == 0) {
    randombytes_buf(&value, sizeof value);
    return value;
  }
  const uint64_t limit = UINT64_MAX - (UINT64_MAX % span);
  do {
    randombytes_buf(&value, sizeof value);
  } while (value >= limit);
  return value % span;
}

}  // namespace

void PlayQueue::rebuild_shuffle_order() {
  shuffle_order_.resize(tracks_.size());
  std::iota(shuffle_order_.begin(), shuffle_order_.end(), size_t{0});
  for (size_t i = shuffle_order_.size(); i > 1; --i) {
    std::swap(shuffle_order_[i - 1], shuffle_order_[uniform_up_to(i - 1)]);
  }
}

const PlayQueue::Song& PlayQueue::track_at(size_t position) const {
  return shuffle_ ? tracks_[shuffle_order_[position]] : tracks_[position];
}

void PlayQueue::replace(std::vector<Song> tracks, size_t start) {
  tracks_ = std::move(tracks);
  current_ = tracks_.empty() ? std::nullopt : std::optional(std::min(start, tracks_.size() - 1));
  rebuild_shuffle_order();
}

void PlayQueue::add(Song track) {
  tracks_.push_back(std::move(track));
  if (!current_) current_ = 0;
  rebuild_shuffle_order();
}

void PlayQueue::insert_next(Song track) {
  const size_t at = current_ ? *current_ + 1 : 0;
  tracks_.insert(tracks_.begin() + static_cast<std::ptrdiff_t>(at), std::move(track));
  if (!current_) current_ = 0;
  rebuild_shuffle_order();
}

void PlayQueue::move_track(size_t from, size_t to) {
  const size_t len = tracks_.size();
  if (from >= len || to >= len || from == to) return;
  Song moving = std::move(tracks_[from]);
  tracks_.erase(tracks_.begin() + static_cast<std::ptrdiff_t>(from));
  tracks_.insert(tracks_.begin() + static_cast<std::ptrdiff_t>(to), std::move(moving));
  if (current_) {
    size_t& c = *current_;
    if (from == c) {
      c = to;
    } else if (from < c && to >= c) {
      c -= 1;
    } else if (from > c && to <= c) {
      c += 1;
    }
  }
  rebuild_shuffle_order();
}

std::optional<PlayQueue::Song> PlayQueue::remove(size_t index) {
  const size_t old_len = tracks_.size();
  if (index >= old_len) return std::nullopt;
  Song removed = std::move(tracks_[index]);
  tracks_.erase(tracks_.begin() + static_cast<std::ptrdiff_t>(index));
  if (tracks_.empty()) {
    current_.reset();
  } else if (current_) {
    size_t& c = *current_;
    if (index < c) {
      c -= 1;
    } else if (index == c && c == old_len - 1) {
      c = old_len - 2;
    }
  }
  rebuild_shuffle_order();
  return removed;
}

void PlayQueue::clear() {
  tracks_.clear();
  shuffle_order_.clear();
  current_.reset();
}

std::optional<PlayQueue::Song> PlayQueue::next() {
  if (tracks_.empty() || !current_) return std::nullopt;
  if (repeat_ == RepeatMode::One) return track_at(*current_);
  const size_t n = *current_ + 1;
  if (n < tracks_.size()) {
    current_ = n;
    return track_at(n);
  }
  if (repeat_ == RepeatMode::All) {
    current_ = 0;
    return track_at(0);
  }
  return std::nullopt;
}

std::optional<PlayQueue::Song> PlayQueue::previous() {
  if (tracks_.empty() || !current_) return std::nullopt;
  if (*current_ > 0) {
    current_ = *current_ - 1;
  } else if (repeat_ == RepeatMode::All) {
    current_ = tracks_.size() - 1;
  }
  return track_at(*current_);
}

std::optional<PlayQueue::Song> PlayQueue::jump(size_t index) {
  if (index >= tracks_.size()) return std::nullopt;
  current_ = index;
  return tracks_[index];
}

bool PlayQueue::toggle_shuffle() {
  shuffle_ = !shuffle_;
  if (shuffle_) rebuild_shuffle_order();
  return shuffle_;
}

RepeatMode PlayQueue::toggle_repeat() {
  switch (repeat_) {
    case RepeatMode::Off:
      repeat_ = RepeatMode::All;
      break;
    case RepeatMode::All:
      repeat_ = RepeatMode::One;
      break;
    case RepeatMode::One:
      repeat_ = RepeatMode::Off;
      break;
  }
  return repeat_;
}

}  // namespace halvo::audio
