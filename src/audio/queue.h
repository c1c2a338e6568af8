#pragma once

// The play queue: the tracks the player steps through, the current position, the shuffle order
// and the repeat mode. It only keeps positions and hands out copies of tracks; starting a track
// is the caller's job. It has no lock: it lives inside the AudioPlayer and is reached only under
// the player lock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "subsonic/records.h"

namespace halvo::audio {

enum class RepeatMode : uint8_t { Off = 0, All = 1, One = 2 };

// "off", "all", "one": the texts the commands answer.
std::string_view to_string(RepeatMode mode);

class PlayQueue {
 public:
  using Song = subsonic::Song;

  // Takes the list over; current = min(start, len-1), absent for an empty list.
  void replace(std::vector<Song> tracks, size_t start);
  void add(Song track);
  // Inserts right after the current position (at the front when there is none); the current
  // track keeps its index.
  void insert_next(Song track);
  // Moves one entry so that it ends at index `to`; nothing when either index is out of range
  // or they are equal. The current position follows its track.
  void move_track(size_t from, size_t to);
  // The removed track, or none for an index out of range.
  std::optional<Song> remove(size_t index);
  // Empties the list; shuffle and repeat stay.
  void clear();

  // Under shuffle, next and previous treat `current` as a position in the shuffle order; every
  // other operation treats the same value as an index into the tracks. The value is never
  // translated between the two.
  std::optional<Song> next();
  std::optional<Song> previous();
  std::optional<Song> jump(size_t index);

  bool toggle_shuffle();
  RepeatMode toggle_repeat();
  // A new uniformly random permutation of 0..len-1 (Fisher-Yates, cryptographic random source).
  void rebuild_shuffle_order();

  std::optional<size_t> current() const { return current_; }
  const std::vector<Song>& tracks() const { return tracks_; }
  const std::vector<size_t>& shuffle_order() const { return shuffle_order_; }
  bool shuffle() const { return shuffle_; }
  RepeatMode repeat() const { return repeat_; }

 private:
  // tracks[shuffle_order[p]] under shuffle, tracks[p] otherwise.
  const Song& track_at(size_t position) const;

  std::optional<size_t> current_;
  std::vector<Song> tracks_;
  std::vector<size_t> shuffle_order_;
  bool shuffle_ = false;
  RepeatMode repeat_ = RepeatMode::Off;
};

}  // namespace halvo::audio
