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

// Fisher-Yates from the end.
void shuffle_in_place(std::vector<size_t>& items) {
  for (size_t i = items.size(); i > 1; --i) {
    std::swap(items[i - 1], items[uniform_up_to(i - 1)]);
  }
}

// Moves the entry at `from` so that it ends at `to`, the entries between sliding by one.
template <class T>
void move_entry(std::vector<T>& items, size_t from, size_t to) {
  T moving = std::move(items[from]);
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(from));
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(to), std::move(moving));
}

// Where the entry at index `i` ends after moving the one at `from` to `to`: the moved one at
// `to`, the ones it passed one place over.
size_t moved_index(size_t i, size_t from, size_t to) {
  if (i == from) return to;
  if (from < i && i <= to) return i - 1;
  if (to <= i && i < from) return i + 1;
  return i;
}

size_t place_of(const std::vector<size_t>& order, size_t index) {
  return static_cast<size_t>(std::find(order.begin(), order.end(), index) - order.begin());
}

}  // namespace

void PlayQueue::redraw(std::vector<size_t> played) {
  ++changes_;
  if (!shuffle_) played.clear();
  std::vector<bool> placed(tracks_.size(), false);
  for (size_t i : played) placed[i] = true;
  std::vector<size_t> rest;
  rest.reserve(tracks_.size() - played.size());
  for (size_t i = 0; i < tracks_.size(); ++i) {
    if (!placed[i]) rest.push_back(i);
  }
  shuffle_in_place(rest);
  shuffle_pos_ = played.empty() ? std::nullopt : std::optional(played.size() - 1);
  shuffle_order_ = std::move(played);
  shuffle_order_.insert(shuffle_order_.end(), rest.begin(), rest.end());
}

std::vector<size_t> PlayQueue::played_order() const {
  if (!shuffle_ || !shuffle_pos_) return {};
  return {shuffle_order_.begin(),
          shuffle_order_.begin() + static_cast<std::ptrdiff_t>(*shuffle_pos_ + 1)};
}

void PlayQueue::rebuild_shuffle_order() { redraw(played_order()); }

size_t PlayQueue::position() const { return shuffle_ ? *shuffle_pos_ : *current_; }

size_t PlayQueue::upcoming_start() const {
  if (!current_) return 0;
  return position() + 1;
}

PlayQueue::Song PlayQueue::go_to(size_t position) {
  ++changes_;
  if (shuffle_) {
    shuffle_pos_ = position;
    current_ = shuffle_order_[position];
  } else {
    current_ = position;
  }
  return tracks_[*current_];
}

std::vector<size_t> PlayQueue::places_to_come() const {
  const size_t len = tracks_.size();
  std::vector<size_t> places;
  if (!current_) {
    // The first step starts the first track of the order; under repeat One the steps after it
    // play that one again.
    places.resize(repeat_ == RepeatMode::One ? std::min<size_t>(len, 1) : len);
    std::iota(places.begin(), places.end(), size_t{0});
    return places;
  }
  if (repeat_ == RepeatMode::One) return places;
  const size_t at = position();
  for (size_t p = at + 1; p < len; ++p) places.push_back(p);
  if (repeat_ == RepeatMode::All) {
    for (size_t p = 0; p < at; ++p) places.push_back(p);
  }
  return places;
}

std::vector<size_t> PlayQueue::tracks_at(std::vector<size_t> places) const {
  if (shuffle_) {
    for (size_t& p : places) p = shuffle_order_[p];
  }
  return places;
}

std::vector<size_t> PlayQueue::up_next() const { return tracks_at(places_to_come()); }

void PlayQueue::rate(const std::string& id, int32_t rating) {
  for (Song& t : tracks_) {
    if (t.id == id) t.user_rating = rating;
  }
}

void PlayQueue::replace(std::vector<Song> tracks, size_t start) {
  tracks_ = std::move(tracks);
  current_ = tracks_.empty() ? std::nullopt : std::optional(std::min(start, tracks_.size() - 1));
  redraw(current_ ? std::vector<size_t>{*current_} : std::vector<size_t>{});
}

void PlayQueue::add(Song track) {
  ++changes_;
  tracks_.push_back(std::move(track));
  if (!shuffle_) return redraw({});
  // Under shuffle the new track lands at a random place among the tracks still to come; the
  // order of the others stays as listed.
  const size_t first = upcoming_start();
  const size_t at = first + uniform_up_to(shuffle_order_.size() - first);
  shuffle_order_.insert(shuffle_order_.begin() + static_cast<std::ptrdiff_t>(at),
                        tracks_.size() - 1);
}

void PlayQueue::insert_next(Song track) {
  ++changes_;
  const size_t at = current_ ? *current_ + 1 : 0;
  tracks_.insert(tracks_.begin() + static_cast<std::ptrdiff_t>(at), std::move(track));
  if (!shuffle_) return redraw({});
  for (size_t& i : shuffle_order_) {
    if (i >= at) ++i;
  }
  shuffle_order_.insert(shuffle_order_.begin() + static_cast<std::ptrdiff_t>(upcoming_start()), at);
}

void PlayQueue::move_track(size_t from, size_t to) {
  const size_t len = tracks_.size();
  if (from >= len || to >= len || from == to) return;
  ++changes_;
  // A track dragged onto another that up_next lists takes that one's place in the order it
  // lists them: the places those tracks hold in the play order are filled again in the new
  // order. Under repeat All the list runs on past the end of the order to its start.
  const std::vector<size_t> places = places_to_come();
  std::vector<size_t> coming = tracks_at(places);
  const auto from_at = std::find(coming.begin(), coming.end(), from);
  const auto to_at = std::find(coming.begin(), coming.end(), to);
  const bool listed = from_at != coming.end() && to_at != coming.end();
  if (listed) {
    move_entry(coming, static_cast<size_t>(from_at - coming.begin()),
               static_cast<size_t>(to_at - coming.begin()));
  }
  if (!shuffle_) {
    if (listed) {
      // The list is the play order: it takes the new order, and the current track, which is
      // not among the places refilled, keeps its index.
      std::vector<Song> taken;
      taken.reserve(coming.size());
      for (size_t i : coming) taken.push_back(std::move(tracks_[i]));
      for (size_t k = 0; k < places.size(); ++k) tracks_[places[k]] = std::move(taken[k]);
    } else {
      move_entry(tracks_, from, to);
      if (current_) current_ = moved_index(*current_, from, to);
    }
    return redraw({});
  }
  move_entry(tracks_, from, to);
  if (listed) {
    for (size_t k = 0; k < places.size(); ++k) shuffle_order_[places[k]] = coming[k];
  }
  for (size_t& i : shuffle_order_) i = moved_index(i, from, to);
  if (current_) current_ = moved_index(*current_, from, to);
}

std::optional<PlayQueue::Song> PlayQueue::remove(size_t index) {
  const size_t old_len = tracks_.size();
  if (index >= old_len) return std::nullopt;
  ++changes_;
  Song removed = std::move(tracks_[index]);
  tracks_.erase(tracks_.begin() + static_cast<std::ptrdiff_t>(index));
  if (tracks_.empty()) {
    clear();
    return removed;
  }
  if (!shuffle_) {
    if (current_) {
      size_t& c = *current_;
      if (index < c) {
        c -= 1;
      } else if (index == c && c == old_len - 1) {
        c = old_len - 2;
      }
    }
    redraw({});
    return removed;
  }
  const size_t place = place_of(shuffle_order_, index);
  shuffle_order_.erase(shuffle_order_.begin() + static_cast<std::ptrdiff_t>(place));
  for (size_t& i : shuffle_order_) {
    if (i > index) --i;
  }
  if (shuffle_pos_ && place <= *shuffle_pos_) {
    // A track already played leaves the order. When it was the current one, the position goes
    // back to the track played before it (or before the first), so no track still to come is
    // taken for played.
    if (*shuffle_pos_ == 0) {
      shuffle_pos_.reset();
    } else {
      *shuffle_pos_ -= 1;
    }
  }
  current_ = shuffle_pos_ ? std::optional(shuffle_order_[*shuffle_pos_]) : std::nullopt;
  return removed;
}

void PlayQueue::clear() {
  ++changes_;
  tracks_.clear();
  shuffle_order_.clear();
  shuffle_pos_.reset();
  current_.reset();
}

std::optional<PlayQueue::Song> PlayQueue::next() {
  if (tracks_.empty()) return std::nullopt;
  if (!current_) return go_to(0);
  if (repeat_ == RepeatMode::One) return tracks_[*current_];
  const size_t n = position() + 1;
  if (n < tracks_.size()) return go_to(n);
  if (repeat_ == RepeatMode::All) return go_to(0);
  return std::nullopt;
}

std::optional<PlayQueue::Song> PlayQueue::previous() {
  if (tracks_.empty() || !current_) return std::nullopt;
  const size_t p = position();
  if (p > 0) return go_to(p - 1);
  return go_to(repeat_ == RepeatMode::All ? tracks_.size() - 1 : 0);
}

std::optional<PlayQueue::Song> PlayQueue::jump(size_t index) {
  if (index >= tracks_.size()) return std::nullopt;
  ++changes_;
  current_ = index;
  if (shuffle_) shuffle_pos_ = place_of(shuffle_order_, index);
  return tracks_[index];
}

bool PlayQueue::step_back(const Place& before, const Place& after) {
  if (place() != after) return false;
  ++changes_;
  current_ = before.current;
  shuffle_pos_ = before.shuffle_pos;
  return true;
}

bool PlayQueue::toggle_shuffle() {
  ++changes_;
  shuffle_ = !shuffle_;
  // Switched on, the current track leads the new order and every other track follows it.
  if (shuffle_) redraw(current_ ? std::vector<size_t>{*current_} : std::vector<size_t>{});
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
