#pragma once

// The play queue: the tracks the player steps through, the current track, the shuffle order
// and the repeat mode. It only keeps positions and hands out copies of tracks; starting a track
// is the caller's job. It has no lock: it lives inside the AudioPlayer and is reached only under
// the player lock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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
  // Appends. A queue without a current track keeps none: nothing plays until a step starts it.
  // Under shuffle the track takes a random place among those still to come in the play order.
  void add(Song track);
  // Inserts right after the current track (at the front, keeping no current track, when there is
  // none), so that it is the next track played, under shuffle too; the current track keeps its
  // index.
  void insert_next(Song track);
  // Moves one entry so that it ends at index `to`; nothing when either index is out of range
  // or they are equal. The current position follows its track. A track moved onto another that
  // up_next lists takes that one's place in the order up_next lists them (and so in the play
  // order) as well.
  void move_track(size_t from, size_t to);
  // The removed track, or none for an index out of range. Under shuffle, removing the current
  // track sets the position back to the one played before it in the order.
  std::optional<Song> remove(size_t index);
  // Empties the list; shuffle and repeat stay.
  void clear();

  // next and previous step through the play order: the list itself, or the shuffle order while
  // shuffle is on. Without a current track, next starts at the first track of that order. While
  // shuffle is on, the edits above keep the order of the tracks still to come (so what up_next
  // listed stays true); while it is off, every change of the list draws a new order.
  std::optional<Song> next();
  std::optional<Song> previous();
  std::optional<Song> jump(size_t index);

  bool toggle_shuffle();
  RepeatMode toggle_repeat();
  // A new order: while shuffle is on, the tracks played in the order so far keep their places up
  // to the current one and the rest follow in a uniformly random order; before the first step,
  // and while shuffle is off, a new uniformly random permutation of 0..len-1 (Fisher-Yates,
  // cryptographic random source).
  void rebuild_shuffle_order();

  // Where the queue stands: the current track, its place in the shuffle order, and how many
  // changes the queue has seen.
  struct Place {
    std::optional<size_t> current;
    std::optional<size_t> shuffle_pos;
    uint64_t changes = 0;
    bool operator==(const Place&) const = default;
  };
  Place place() const { return {current_, shuffle_pos_, changes_}; }
  // Takes back a step whose track did not start: when the queue still stands at `after`,
  // where the step left it, and nothing else has changed it since, it goes back to `before`
  // (trying again then tries the same track). Answers whether it went back.
  bool step_back(const Place& before, const Place& after);

  // The index into `tracks` of the current track, whatever the shuffle flag; absent before the
  // first step (a queue built while nothing played from it) and for an empty list.
  std::optional<size_t> current() const { return current_; }
  // The indexes of the tracks that next hands out one after another, in that order, until a
  // track comes round again (the current one, or one listed before): the rest of the play order
  // after the current track, or all of it when there is none; under repeat All the start of the
  // order follows up to the current track; under repeat One no other track comes.
  std::vector<size_t> up_next() const;
  // Gives every queued copy of the track the rating, so that a step to it shows it.
  void rate(const std::string& id, int32_t rating);
  const std::vector<Song>& tracks() const { return tracks_; }
  const std::vector<size_t>& shuffle_order() const { return shuffle_order_; }
  bool shuffle() const { return shuffle_; }
  RepeatMode repeat() const { return repeat_; }

 private:
  // The current track's place in the play order (requires a current track).
  size_t position() const;
  // The place in the play order of the first track still to come.
  size_t upcoming_start() const;
  // The places in the play order of the tracks up_next lists, in its order.
  std::vector<size_t> places_to_come() const;
  // The track index at each of `places`.
  std::vector<size_t> tracks_at(std::vector<size_t> places) const;
  // Makes the track at `position` of the play order current and hands out a copy of it.
  Song go_to(size_t position);
  // The shuffle order up to and including the current track; empty while shuffle is off.
  std::vector<size_t> played_order() const;
  // Redraws the order: `played` first, then every other index at random. While shuffle is off
  // nothing reads the order and all of it is drawn anew.
  void redraw(std::vector<size_t> played);

  std::optional<size_t> current_;
  std::vector<Song> tracks_;
  std::vector<size_t> shuffle_order_;
  // Where the current track stands in `shuffle_order_`; kept while shuffle is on.
  std::optional<size_t> shuffle_pos_;
  bool shuffle_ = false;
  RepeatMode repeat_ = RepeatMode::Off;
  // Counts every change of the list, the order or the position.
  uint64_t changes_ = 0;
};

}  // namespace halvo::audio
