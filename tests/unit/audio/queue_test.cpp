/*
 * Checks PlayQueue against tables of small queues whose tracks are named by number, so that
 * expected orders can be written as plain id lists. One group of cases applies a single operation
 * and compares tracks, current row and returned song. The others walk the queue and hold it to one
 * central rule: what up_next lists is what next then plays, through shuffle, repeat modes, drags,
 * inserts and removals. Further tests cover when the shuffle order is redrawn, when a step can be
 * taken back, and what clear leaves in place. Rows are indexes into tracks(), and they shift on
 * edits, so tests that edit a queue mostly compare ids instead.
 */
#include "audio/queue.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace halvo::audio {
namespace {

using subsonic::Song;

// Fields other than id and title keep their defaults; the rating test relies on a new song having
// no user rating.
Song song(const std::string& id) {
  Song s;
  s.id = id;
  s.title = id;
  return s;
}

// Ids count from zero, so in a freshly made queue the number in the id is also the track's row;
// after a move the two differ.
std::string track_id(size_t i) { return fmt::format("t{}", i); }

// A queue of tracks "t0".."t{len-1}" with the given current position, repeat mode and shuffle.
PlayQueue make_queue(size_t len, size_t current, RepeatMode repeat = RepeatMode::Off) {
  // The queue starts with shuffle off; a test that wants it on switches it afterwards, when the
  // current track is already set.
  PlayQueue q;
  std::vector<Song> tracks;
  for (size_t i = 0; i < len; ++i) tracks.push_back(song(track_id(i)));
  // A start beyond the last row is passed on as it is, because replace is expected to clamp it: 7
  // in a queue of 3 becomes row 2. The repeat mode can only be reached by toggling, so the loop
  // below ends only if the toggle cycle passes through the wanted mode.
  q.replace(std::move(tracks), current);
  while (q.repeat() != repeat) q.toggle_repeat();
  return q;
}

// Joins the ids with commas, giving "t0,t1,t2" for three tracks and an empty string for an empty
// queue, so that a whole order fits in one table cell.
std::string ids(const PlayQueue& q) {
  std::string out;
  for (const auto& t : q.tracks()) out += (out.empty() ? "" : ",") + t.id;
  return out;
}

// Sorting a copy and comparing it with 0..len-1 catches a missing row, a duplicate, a row out of
// range and a wrong length in one comparison. For len 3, {2,0,1} passes while {2,0,2} and {0,1}
// fail.
bool is_permutation_of_indexes(const std::vector<size_t>& order, size_t len) {
  std::vector<size_t> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  std::vector<size_t> expected(len);
  std::iota(expected.begin(), expected.end(), size_t{0});
  return sorted == expected;
}

// One row of the table: the queue to build, the operation to run on it, and what must be seen
// afterwards. An empty current_after means that no track is current, which is different from row
// 0; an empty handed_back means that the operation gave no song.
struct QueueCase {
  std::string name;
  size_t len;
  size_t start;
  RepeatMode repeat;
  std::function<std::optional<Song>(PlayQueue&)> op;
  std::string tracks_after;
  std::optional<size_t> current_after;
  std::optional<std::string> handed_back;
};

// Gives GoogleTest a readable name to print for a failing case; without it the struct would be
// shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const QueueCase& c) { return os << c.name; }

class QueueOps : public ::testing::TestWithParam<QueueCase> {};

TEST_P(QueueOps, PositionsAndTracks) {
  const auto& c = GetParam();
  PlayQueue q = make_queue(c.len, c.start, c.repeat);
  const auto got = c.op(q);
  EXPECT_EQ(ids(q), c.tracks_after);
  EXPECT_EQ(q.current(), c.current_after);
  // The song is reduced to its id while keeping the difference between "no song" and a song, so
  // one comparison covers both outcomes.
  EXPECT_EQ(got ? std::optional(got->id) : std::nullopt, c.handed_back);
  EXPECT_EQ(q.shuffle_order().size(), q.tracks().size());
  // Shuffle is off in these cases, yet the order must still name every row exactly once after each
  // operation, since it can be switched on at any time.
  EXPECT_TRUE(is_permutation_of_indexes(q.shuffle_order(), q.tracks().size()));
}

using R = RepeatMode;
// For the cases that check only what make_queue produced, such as the clamped start.
std::optional<Song> none(PlayQueue&) { return std::nullopt; }
// These factories return the operation as a lambda that runs later, inside the test. The arguments
// are therefore captured by value; references to them would dangle once the factory has returned.
auto move(size_t from, size_t to) {
  return [=](PlayQueue& q) {
    q.move_track(from, to);
    return std::optional<Song>();
  };
}
auto remove_at(size_t i) {
  return [=](PlayQueue& q) { return q.remove(i); };
}
// Only the pointer is captured, so the text must outlive the case. The table passes string
// literals, which do.
auto add(const char* id) {
  return [=](PlayQueue& q) {
    q.add(song(id));
    return std::optional<Song>();
  };
}
auto insert_next(const char* id) {
  return [=](PlayQueue& q) {
    q.insert_next(song(id));
    return std::optional<Song>();
  };
}
auto next = [](PlayQueue& q) { return q.next(); };
auto previous = [](PlayQueue& q) { return q.previous(); };
auto jump(size_t i) {
  return [=](PlayQueue& q) { return q.jump(i); };
}

// The current track is followed by identity, not by row. In MoveBeforeToAfterCurrent t3 is current
// at row 3; taking t2 out from before it and putting it at row 5 leaves t3 at row 2. Removing the
// current track keeps the row, so the following track moves into it (row 2 now holds t3), unless
// it was the last one: then the row falls back from 4 to 3. An index equal to the length is out of
// range and changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, QueueOps,
    ::testing::Values(
        QueueCase{"ReplaceClampsStart", 3, 7, R::Off, none, "t0,t1,t2", 2, {}},
        QueueCase{"ReplaceEmptyHasNoCurrent", 0, 0, R::Off, none, "", {}, {}},
        QueueCase{"MoveBeforeToAfterCurrent", 6, 3, R::Off, move(2, 5), "t0,t1,t3,t4,t5,t2", 2, {}},
        QueueCase{"MoveAfterToBeforeCurrent", 6, 3, R::Off, move(5, 2), "t0,t1,t5,t2,t3,t4", 4, {}},
        QueueCase{"MoveCurrentItself", 6, 3, R::Off, move(3, 0), "t3,t0,t1,t2,t4,t5", 0, {}},
        QueueCase{"MoveSameIndexNothing", 6, 3, R::Off, move(1, 1), "t0,t1,t2,t3,t4,t5", 3, {}},
        QueueCase{"MoveOutOfRangeNothing", 6, 3, R::Off, move(1, 6), "t0,t1,t2,t3,t4,t5", 3, {}},
        QueueCase{"MoveBothBehindCurrent", 6, 1, R::Off, move(4, 2), "t0,t1,t4,t2,t3,t5", 1, {}},
        QueueCase{"RemoveBeforeCurrent", 5, 3, R::Off, remove_at(1), "t0,t2,t3,t4", 2, "t1"},
        QueueCase{"RemoveCurrentInMiddle", 5, 2, R::Off, remove_at(2), "t0,t1,t3,t4", 2, "t2"},
        QueueCase{"RemoveCurrentLast", 5, 4, R::Off, remove_at(4), "t0,t1,t2,t3", 3, "t4"},
        QueueCase{"RemoveAfterCurrent", 5, 1, R::Off, remove_at(3), "t0,t1,t2,t4", 1, "t3"},
        QueueCase{"RemoveOnlyTrack", 1, 0, R::Off, remove_at(0), "", {}, "t0"},
        QueueCase{"RemoveAtLenNothing", 3, 1, R::Off, remove_at(3), "t0,t1,t2", 1, {}},
        QueueCase{"AddToEmptyLeavesNoCurrent", 0, 0, R::Off, add("x"), "x", {}, {}},
        QueueCase{"AddKeepsCurrent", 2, 1, R::Off, add("x"), "t0,t1,x", 1, {}},
        QueueCase{"InsertNextEmpty", 0, 0, R::Off, insert_next("x"), "x", {}, {}},
        QueueCase{"InsertNextAtEnd", 5, 4, R::Off, insert_next("x"), "t0,t1,t2,t3,t4,x", 4, {}},
        QueueCase{"InsertNextMiddle", 3, 0, R::Off, insert_next("x"), "t0,x,t1,t2", 0, {}},
        QueueCase{"NextSteps", 3, 0, R::Off, next, "t0,t1,t2", 1, "t1"},
        QueueCase{"NextAtEndOff", 3, 2, R::Off, next, "t0,t1,t2", 2, {}},
        QueueCase{"NextAtEndAll", 3, 2, R::All, next, "t0,t1,t2", 0, "t0"},
        QueueCase{"NextRepeatOne", 3, 2, R::One, next, "t0,t1,t2", 2, "t2"},
        QueueCase{"NextEmpty", 0, 0, R::All, next, "", {}, {}},
        QueueCase{"PreviousSteps", 3, 2, R::Off, previous, "t0,t1,t2", 1, "t1"},
        QueueCase{"PreviousAtStartOff", 3, 0, R::Off, previous, "t0,t1,t2", 0, "t0"},
        QueueCase{"PreviousAtStartOne", 3, 0, R::One, previous, "t0,t1,t2", 0, "t0"},
        QueueCase{"PreviousAtStartAll", 3, 0, R::All, previous, "t0,t1,t2", 2, "t2"},
        QueueCase{"PreviousEmpty", 0, 0, R::Off, previous, "", {}, {}},
        QueueCase{"JumpInRange", 4, 0, R::Off, jump(3), "t0,t1,t2,t3", 3, "t3"},
        QueueCase{"JumpAtLenNothing", 4, 1, R::Off, jump(4), "t0,t1,t2,t3", 1, {}}),
    [](const auto& info) { return info.param.name; });

// Turns rows into ids, which stay meaningful after an edit has shifted the rows. Every index must
// be a valid row, as the access is unchecked.
std::vector<std::string> ids_at(const PlayQueue& q, const std::vector<size_t>& indexes) {
  std::vector<std::string> out;
  for (size_t i : indexes) out.push_back(q.tracks()[i].id);
  return out;
}

// Steps to the end of the queue, checking every step against the list of tracks to come shown
// just before it: next plays the first of them, that track becomes the current row, and the
// rest of the list moves up unchanged. Answers the ids played.
std::vector<std::string> step_through_as_listed(PlayQueue& q) {
  std::vector<std::string> played;
  // The bound allows one turn more than there are tracks: an idle queue of 10 gives 10 steps and
  // needs an eleventh turn to find the list empty. A queue that comes round again never gets there
  // and ends in the failure after the loop.
  for (size_t step = 0; step <= q.tracks().size(); ++step) {
    const std::vector<size_t> shown = q.up_next();
    const auto got = q.next();
    // An empty list must mean that next gives nothing. That holds with repeat Off only, so callers
    // must not pass a queue in another mode: repeat One would play the current track again here.
    if (shown.empty()) {
      EXPECT_FALSE(got) << "step " << step << " played a track the list did not show";
      return played;
    }
    SCOPED_TRACE(fmt::format("step {}", step));
    // Stops here because the checks below dereference the song.
    if (!got) {
      ADD_FAILURE() << "the list showed " << shown.size() << " tracks to come, next gave none";
      return played;
    }
    EXPECT_EQ(got->id, q.tracks()[shown.front()].id);
    EXPECT_EQ(q.current(), shown.front());
    // Taking begin() + 1 is valid because an empty list has already returned above.
    EXPECT_EQ(q.up_next(), std::vector<size_t>(shown.begin() + 1, shown.end()));
    played.push_back(got->id);
  }
  ADD_FAILURE() << "next never ran out";
  return played;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<std::string> all_ids(size_t len) {
  std::vector<std::string> out;
  for (size_t i = 0; i < len; ++i) out.push_back(track_id(i));
  return out;
}

TEST(QueueShuffle, UpNextIsWhatNextPlaysFromStartToEnd) {
  constexpr size_t kLen = 10;
  // Started from a chosen track (a play from a list), and built while nothing played.
  for (bool from_a_list : {true, false}) {
    SCOPED_TRACE(from_a_list ? "started from a list" : "built while idle");
    PlayQueue q;
    std::vector<std::string> played;
    // In the first variant the chosen track counts as played already, so 9 of 10 remain to come;
    // in the second nothing is current and all 10 do.
    if (from_a_list) {
      q = make_queue(kLen, 3);
      q.toggle_shuffle();
      EXPECT_EQ(q.current(), 3u);
      played.push_back("t3");
    } else {
      // Shuffle goes on before any track exists, so each add has to find a place in the play order
      // by itself.
      q.toggle_shuffle();
      for (size_t i = 0; i < kLen; ++i) q.add(song(track_id(i)));
      EXPECT_FALSE(q.current());
    }
    EXPECT_EQ(q.up_next().size(), kLen - played.size());
    for (auto& id : step_through_as_listed(q)) played.push_back(id);
    // Every track once, none twice, and the list's order really is a shuffle of it.
    EXPECT_EQ(sorted(played), all_ids(kLen));
    // Previous walks the same order back.
    for (size_t back = played.size() - 1; back-- > 0;) {
      // The index is decremented in the loop condition, so with 10 played tracks the body runs for
      // 8 down to 0. Entry 9 is skipped because it is the current track, and the unsigned index is
      // never used after passing zero.
      const auto got = q.previous();
      ASSERT_TRUE(got);
      EXPECT_EQ(got->id, played[back]);
      EXPECT_EQ(q.tracks()[*q.current()].id, played[back]);
    }
  }
}

// A case describes its edit in terms of the listed ids, since the shuffled order differs from run
// to run and no fixed rows could be written down.
struct ShuffleEditCase {
  std::string name;
  // The edit, given the queue after three steps and the ids it lists as still to come.
  std::function<void(PlayQueue&, const std::vector<std::string>&)> edit;
  // What the list of tracks to come becomes ("x" is an added track; "*" takes any one place).
  std::function<std::vector<std::string>(std::vector<std::string>)> listed_after;
  // The track current after the edit: 0 the playing one, 1 the one played before it.
  size_t current_back;
};

std::ostream& operator<<(std::ostream& os, const ShuffleEditCase& c) { return os << c.name; }

class QueueShuffleEdits : public ::testing::TestWithParam<ShuffleEditCase> {};

// An id that is not in the queue gives the queue's length, which is one past the last row.
size_t index_of(const PlayQueue& q, const std::string& id) {
  const auto& t = q.tracks();
  return static_cast<size_t>(
      std::find_if(t.begin(), t.end(), [&](const Song& s) { return s.id == id; }) - t.begin());
}

// Edits under shuffle keep what the list of tracks to come showed: the tracks played so far stay
// played and the others keep their order, so that list stays what next plays.
TEST_P(QueueShuffleEdits, KeepTheListOfTracksToCome) {
  const auto& c = GetParam();
  PlayQueue q = make_queue(10, 0);
  q.toggle_shuffle();
  // The starting track plus three steps make four played tracks, which leaves six in the list. The
  // edits below index up to shown[4] and rely on that.
  std::vector<std::string> played{"t0"};
  for (int i = 0; i < 3; ++i) played.push_back(q.next()->id);
  const std::vector<std::string> shown = ids_at(q, q.up_next());

  c.edit(q, shown);
  std::vector<std::string> listed = ids_at(q, q.up_next());
  // The expectation works on its own copy of the list, so shown keeps its state from before the
  // edit and can be used again for the count at the end.
  std::vector<std::string> expected = c.listed_after(shown);
  const auto any = std::find(expected.begin(), expected.end(), "*");
  if (any != expected.end()) {
    // The added track may take any place; the others keep their order around it.
    const auto x = std::find(listed.begin(), listed.end(), "x");
    // Must stop the test if the track is absent, because erasing the end iterator is undefined.
    ASSERT_NE(x, listed.end());
    listed.erase(x);
    expected.erase(any);
  }
  EXPECT_EQ(listed, expected);
  ASSERT_TRUE(q.current());
  // Counts back from the newest of the four played tracks: 0 gives index 3, the playing one, and 1
  // gives index 2.
  EXPECT_EQ(q.tracks()[*q.current()].id, played[played.size() - 1 - c.current_back]);
  EXPECT_TRUE(is_permutation_of_indexes(q.shuffle_order(), q.tracks().size()));

  // Walks the edited queue to its end, so the list is checked against real playback too. A "*"
  // entry still counts as one track here, so an added track makes seven steps.
  EXPECT_EQ(step_through_as_listed(q).size(), c.listed_after(shown).size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, QueueShuffleEdits,
    ::testing::Values(
        ShuffleEditCase{"AddLandsAmongTheTracksToCome",
                        [](PlayQueue& q, const auto&) { q.add(song("x")); },
                        [](auto shown) {
                          // Where a new track lands is drawn at random, so only its presence among
                          // the tracks to come can be expected, not its place.
                          shown.push_back("*");
                          return shown;
                        },
                        0},
        ShuffleEditCase{"PlayNextComesFirst",
                        [](PlayQueue& q, const auto&) { q.insert_next(song("x")); },
                        [](auto shown) {
                          shown.insert(shown.begin(), "x");
                          return shown;
                        },
                        0},
        ShuffleEditCase{"DragOntoAnotherTrackToCome",
                        [](PlayQueue& q, const auto& shown) {
                          // Both ids are looked up at the moment of the edit, because move_track
                          // takes queue rows and not places in the list.
                          q.move_track(index_of(q, shown[4]), index_of(q, shown[1]));
                        },
                        [](auto shown) {
                          // The id is copied before the erase shifts the entries. With a,b,c,d,e,f
                          // listed, moving entry 4 onto entry 1 gives a,e,b,c,d,f.
                          const std::string moving = shown[4];
                          shown.erase(shown.begin() + 4);
                          shown.insert(shown.begin() + 1, moving);
                          return shown;
                        },
                        0},
        ShuffleEditCase{"MoveTheCurrentTrackInTheList",
                        [](PlayQueue& q, const auto&) { q.move_track(*q.current(), 0); },
                        [](auto shown) { return shown; }, 0},
        ShuffleEditCase{"RemoveATrackToCome",
                        [](PlayQueue& q, const auto& shown) { q.remove(index_of(q, shown[2])); },
                        [](auto shown) {
                          shown.erase(shown.begin() + 2);
                          return shown;
                        },
                        0},
        ShuffleEditCase{"RemoveAPlayedTrack",
                        [](PlayQueue& q, const auto&) { q.remove(index_of(q, "t0")); },
                        [](auto shown) { return shown; }, 0},
        ShuffleEditCase{"RemoveTheCurrentTrack",
                        [](PlayQueue& q, const auto&) { q.remove(*q.current()); },
                        [](auto shown) { return shown; }, 1}),
    [](const auto& info) { return info.param.name; });

// A queue built while nothing played from it (Add to Queue, then Play Next): every track is still
// to come (under repeat One only the first, which the steps after it play again), the first step
// starts the first of them and the second step the one after it.
TEST(QueueBuiltWhileIdle, ListsEveryTrackAndStartsAtTheFirst) {
  for (bool shuffled : {false, true}) {
    for (RepeatMode repeat : {RepeatMode::Off, RepeatMode::One}) {
      SCOPED_TRACE(fmt::format("shuffle {} repeat {}", shuffled, to_string(repeat)));
      PlayQueue q;
      if (shuffled) q.toggle_shuffle();
      while (q.repeat() != repeat) q.toggle_repeat();
      // With nothing current, insert_next has no track to go behind and puts its track at the
      // front, ahead of the one added earlier.
      q.add(song("a"));
      q.insert_next(song("b"));
      EXPECT_EQ(ids(q), "b,a");
      EXPECT_FALSE(q.current());
      const std::vector<size_t> listed =
          repeat == RepeatMode::Off ? std::vector<size_t>{0, 1} : std::vector<size_t>{0};
      EXPECT_EQ(q.up_next(), listed);
      // Nothing has been played, so there is nothing to go back to, and the queue must still be
      // idle for the first step below.
      EXPECT_FALSE(q.previous());
      EXPECT_EQ(q.next()->id, "b");
      EXPECT_EQ(q.current(), 0u);
      // Under repeat One a second step would play "b" again, so only Off can go on to "a".
      if (repeat == RepeatMode::Off) {
        EXPECT_EQ(q.next()->id, "a");
      }
    }
  }
}

struct RepeatCase {
  std::string name;
  RepeatMode repeat;
  bool shuffled;
};

std::ostream& operator<<(std::ostream& os, const RepeatCase& c) { return os << c.name; }

class QueueUnderRepeat : public ::testing::TestWithParam<RepeatCase> {
 protected:
  // Six tracks played from the third, under the case's modes.
  PlayQueue queue() const {
    // Shuffle is switched on after the start is set, so t2 is current in every case and the modes
    // differ only in what follows it.
    PlayQueue q = make_queue(6, 2, GetParam().repeat);
    if (GetParam().shuffled) q.toggle_shuffle();
    return q;
  }
};

// Whatever the repeat mode, next plays the first track listed, and the list then shows the rest
// of what it showed, followed by the track just left when the queue comes round again.
TEST_P(QueueUnderRepeat, UpNextIsWhatNextPlays) {
  const auto& c = GetParam();
  PlayQueue q = queue();
  // Fourteen steps take the six tracks more than twice round under repeat All, and run well past
  // the end under Off, where the list must stay empty.
  for (int step = 0; step < 14; ++step) {
    SCOPED_TRACE(fmt::format("step {}", step));
    const std::vector<size_t> shown = q.up_next();
    // The id has to be read before the step, since next changes the current row.
    const std::string left = q.tracks()[*q.current()].id;
    const auto got = q.next();
    if (shown.empty()) {
      // Nothing else comes: repeat One plays the same track again, Off has run out.
      if (c.repeat == RepeatMode::One) {
        ASSERT_TRUE(got);
        EXPECT_EQ(got->id, left);
      } else {
        EXPECT_FALSE(got);
      }
      EXPECT_TRUE(q.up_next().empty());
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->id, q.tracks()[shown.front()].id);
    std::vector<std::string> expected = ids_at(q, {shown.begin() + 1, shown.end()});
    // From t2 unshuffled, the list is t3,t4,t5,t0,t1; after one step it must be t4,t5,t0,t1,t2,
    // with the track just left at its end.
    if (c.repeat == RepeatMode::All) expected.push_back(left);
    EXPECT_EQ(ids_at(q, q.up_next()), expected);
  }
}

// A track dragged onto another listed track takes its place in the list and so in what next
// plays, also across the end of the queue under repeat All; the playing track stays current.
TEST_P(QueueUnderRepeat, DragKeepsTheListWhatNextPlays) {
  // The pairs are places in the list, not queue rows, and cover drags both up and down. Unshuffled
  // under repeat All, place 3 is t0 and place 0 is t3, so the first pair reaches across the end of
  // the queue.
  for (auto [from, to] : {std::pair<size_t, size_t>{3, 0}, {0, 2}, {1, 2}, {2, 1}}) {
    SCOPED_TRACE(fmt::format("row {} onto row {}", from, to));
    PlayQueue q = queue();
    const std::string playing = q.tracks()[*q.current()].id;
    std::vector<std::string> listed = ids_at(q, q.up_next());
    // Lists differ in length by mode: five entries under All, three under Off unshuffled and none
    // under One. Pairs that do not fit are skipped.
    if (std::max(from, to) >= listed.size()) continue;
    q.move_track(index_of(q, listed[from]), index_of(q, listed[to]));
    const std::string moving = listed[from];
    listed.erase(listed.begin() + static_cast<std::ptrdiff_t>(from));
    // Inserting at the target place after the erase gives the final position in both directions:
    // in a,b,c, moving 0 to 2 gives b,c,a and moving 2 to 1 gives a,c,b.
    listed.insert(listed.begin() + static_cast<std::ptrdiff_t>(to), moving);
    EXPECT_EQ(ids_at(q, q.up_next()), listed);
    EXPECT_EQ(q.tracks()[*q.current()].id, playing);
    EXPECT_TRUE(is_permutation_of_indexes(q.shuffle_order(), q.tracks().size()));
    for (const auto& id : listed) {
      const auto got = q.next();
      ASSERT_TRUE(got);
      EXPECT_EQ(got->id, id);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, QueueUnderRepeat,
                         ::testing::Values(RepeatCase{"Off", RepeatMode::Off, false},
                                           RepeatCase{"All", RepeatMode::All, false},
                                           RepeatCase{"One", RepeatMode::One, false},
                                           RepeatCase{"OffShuffled", RepeatMode::Off, true},
                                           RepeatCase{"AllShuffled", RepeatMode::All, true},
                                           RepeatCase{"OneShuffled", RepeatMode::One, true}),
                         [](const auto& info) { return info.param.name; });

TEST(QueueRepeatAll, ListsTheStartOfTheQueueAfterItsEnd) {
  PlayQueue q = make_queue(5, 3, RepeatMode::All);
  EXPECT_EQ(q.up_next(), (std::vector<size_t>{4, 0, 1, 2}));
  // The last track onto the first: the list's order becomes the queue's.
  q.move_track(0, 4);
  // A plain move of row 0 to row 4 would give t1,t2,t3,t4,t0 and put t4 ahead of t0 in neither
  // place wanted. Instead t3 keeps row 3, and the new list t0,t4,t1,t2 is laid out from row 4 and
  // on from row 0.
  EXPECT_EQ(ids(q), "t4,t1,t2,t3,t0");
  EXPECT_EQ(q.current(), 3u);
  EXPECT_EQ(ids_at(q, q.up_next()), (std::vector<std::string>{"t0", "t4", "t1", "t2"}));
}

TEST(QueueState, RateGivesEveryCopyTheRating) {
  PlayQueue q = make_queue(3, 0);
  // The second "t1" lands at row 3, so rows 1 and 3 must both get the rating while rows 0 and 2
  // stay unrated.
  q.add(song("t1"));
  q.rate("t1", 4);
  for (size_t i = 0; i < q.tracks().size(); ++i) {
    EXPECT_EQ(q.tracks()[i].user_rating,
              q.tracks()[i].id == "t1" ? std::optional(4) : std::nullopt);
  }
}

// A redraw of 12 tracks matches the previous order by chance with probability 1/12!.
constexpr size_t kShuffleLen = 12;

struct RedrawCase {
  std::string name;
  std::function<void(PlayQueue&)> op;
  bool redraws;
};

std::ostream& operator<<(std::ostream& os, const RedrawCase& c) { return os << c.name; }

class QueueRedraw : public ::testing::TestWithParam<RedrawCase> {};

TEST_P(QueueRedraw, OrderIsRedrawnExactlyWhenTheListChanges) {
  PlayQueue q = make_queue(kShuffleLen, 4);
  // This is a copy taken before the operation; a reference into the queue would follow the change
  // and hide it.
  const auto before = q.shuffle_order();
  GetParam().op(q);
  ASSERT_TRUE(is_permutation_of_indexes(q.shuffle_order(), q.tracks().size()));
  if (GetParam().redraws) {
    EXPECT_NE(q.shuffle_order(), before);
  } else {
    EXPECT_EQ(q.shuffle_order(), before);
  }
  // None of the operations may switch shuffle on as a side effect, even though the order is kept
  // up to date while it is off.
  EXPECT_FALSE(q.shuffle());
}

// Replace and EffectiveMove keep twelve tracks, so only a real redraw can make their order differ.
// Moves and removals aimed at row 12, one past the end, must leave the order untouched, as must
// steps and jumps.
INSTANTIATE_TEST_SUITE_P(
    Table, QueueRedraw,
    ::testing::Values(
        RedrawCase{"Replace", [](PlayQueue& q) { q.replace(q.tracks(), 0); }, true},
        RedrawCase{"Add", [](PlayQueue& q) { q.add(song("x")); }, true},
        RedrawCase{"InsertNext", [](PlayQueue& q) { q.insert_next(song("x")); }, true},
        RedrawCase{"EffectiveMove", [](PlayQueue& q) { q.move_track(0, 5); }, true},
        RedrawCase{"EffectiveRemove", [](PlayQueue& q) { q.remove(0); }, true},
        RedrawCase{"IneffectiveMove", [](PlayQueue& q) { q.move_track(0, kShuffleLen); }, false},
        RedrawCase{"IneffectiveRemove", [](PlayQueue& q) { q.remove(kShuffleLen); }, false},
        RedrawCase{"Next", [](PlayQueue& q) { q.next(); }, false},
        RedrawCase{"Jump", [](PlayQueue& q) { q.jump(2); }, false}),
    [](const auto& info) { return info.param.name; });

// The meanwhile function stands for whatever happens between a step and the attempt to undo it;
// goes_back says whether the undo may still succeed.
struct StepBackCase {
  std::string name;
  bool shuffled;
  std::optional<size_t> start;  // none: a queue built while idle
  std::function<void(PlayQueue&)> meanwhile;
  bool goes_back;
};

std::ostream& operator<<(std::ostream& os, const StepBackCase& c) { return os << c.name; }

class QueueStepBack : public ::testing::TestWithParam<StepBackCase> {};

// A step whose track did not start is taken back, so that the next step hands out the same track
// again; a queue that changed meanwhile is left as it is.
TEST_P(QueueStepBack, TakesBackAnUntouchedStepOnly) {
  const auto& c = GetParam();
  PlayQueue q;
  if (c.start) {
    q = make_queue(kShuffleLen, *c.start);
  } else {
    for (size_t i = 0; i < kShuffleLen; ++i) q.add(song(track_id(i)));
  }
  if (c.shuffled) q.toggle_shuffle();
  // The two places taken around next mark out exactly one step. step_back gets both, so it can
  // tell whether the queue is still where that step left it.
  const auto before = q.place();
  const auto up_next = q.up_next();
  const auto first = q.next();
  ASSERT_TRUE(first);
  const auto after = q.place();
  c.meanwhile(q);
  const auto changed = q.place();
  EXPECT_EQ(q.step_back(before, after), c.goes_back);
  if (!c.goes_back) {
    // A refused step back must have no effect, so the place is compared with the one taken after
    // the change, not with the one right after the step.
    EXPECT_EQ(q.place(), changed);
    return;
  }
  // In the idle case the current row must return to none, not to row 0.
  EXPECT_EQ(q.current(), before.current);
  EXPECT_EQ(q.up_next(), up_next);
  EXPECT_EQ(q.next()->id, first->id);
}

// Adding a track leaves the current row alone, and so does switching shuffle, yet both must
// prevent the step back; comparing the current row would not be enough. In AfterAMoveOfTheCurrent
// the step has gone from row 3 to row 4, so the move takes the playing track itself.
INSTANTIATE_TEST_SUITE_P(
    Table, QueueStepBack,
    ::testing::Values(
        StepBackCase{"InTheList", false, 3, [](PlayQueue&) {}, true},
        StepBackCase{"UnderShuffle", true, 3, [](PlayQueue&) {}, true},
        StepBackCase{"FirstStepOfAQueueBuiltWhileIdle", false, std::nullopt, [](PlayQueue&) {},
                     true},
        StepBackCase{"AfterAnotherStep", false, 3, [](PlayQueue& q) { q.next(); }, false},
        StepBackCase{"AfterAnEdit", false, 3, [](PlayQueue& q) { q.add(song("x")); }, false},
        StepBackCase{"AfterAMoveOfTheCurrent", false, 3, [](PlayQueue& q) { q.move_track(4, 0); },
                     false},
        StepBackCase{"AfterShuffleWasSwitched", false, 3, [](PlayQueue& q) { q.toggle_shuffle(); },
                     false}),
    [](const auto& info) { return info.param.name; });

TEST(QueueShuffle, SwitchingOnRedrawsOffKeepsOrderNeitherMovesCurrent) {
  PlayQueue q = make_queue(kShuffleLen, 5);
  const auto first = q.shuffle_order();
  // toggle_shuffle answers the new state, so switching on gives true and switching off false.
  EXPECT_TRUE(q.toggle_shuffle());
  const auto second = q.shuffle_order();
  EXPECT_NE(second, first);
  EXPECT_EQ(q.current(), 5u);
  EXPECT_FALSE(q.toggle_shuffle());
  EXPECT_EQ(q.shuffle_order(), second);
  EXPECT_EQ(q.current(), 5u);
}

TEST(QueueShuffle, EveryPositionIsReachedByTheDraw) {
  // Catches an off-by-one in the Fisher-Yates bound (an entry that never moves, or never
  // lands at the end).
  PlayQueue q = make_queue(4, 0);
  // Counts are kept by place in the order and by the row drawn there. With an even draw each of
  // the 16 cells expects about 100 hits in 400 rounds, and the chance that a given one stays empty
  // is 0.75 to the power 400, about 1 in 10^50.
  std::vector<std::vector<int>> seen(4, std::vector<int>(4, 0));
  for (int round = 0; round < 400; ++round) {
    q.rebuild_shuffle_order();
    for (size_t p = 0; p < 4; ++p) seen[p][q.shuffle_order()[p]]++;
  }
  for (const auto& row : seen)
    for (int count : row) EXPECT_GT(count, 0);
}

TEST(QueueState, ClearKeepsModesAndAddWaitsForAStep) {
  PlayQueue q = make_queue(3, 1, RepeatMode::One);
  q.toggle_shuffle();
  q.clear();
  EXPECT_TRUE(q.tracks().empty());
  EXPECT_TRUE(q.shuffle_order().empty());
  EXPECT_FALSE(q.current());
  EXPECT_TRUE(q.shuffle());
  EXPECT_EQ(q.repeat(), RepeatMode::One);
  q.add(song("x"));
  EXPECT_FALSE(q.current());
  // Under repeat One the list is normally empty, but with no current track the first one is still
  // to come, so row 0 is listed.
  EXPECT_EQ(q.up_next(), std::vector<size_t>{0});
  EXPECT_EQ(q.next()->id, "x");
  EXPECT_EQ(q.current(), 0u);
}

// The order off, all, one and back to off also matters to the tests themselves: make_queue toggles
// until it meets the wanted mode and would loop forever if one were left out.
TEST(QueueState, RepeatCyclesAndItsWireText) {
  PlayQueue q;
  EXPECT_EQ(to_string(q.repeat()), "off");
  EXPECT_EQ(q.toggle_repeat(), RepeatMode::All);
  EXPECT_EQ(to_string(q.repeat()), "all");
  EXPECT_EQ(q.toggle_repeat(), RepeatMode::One);
  EXPECT_EQ(to_string(q.repeat()), "one");
  EXPECT_EQ(q.toggle_repeat(), RepeatMode::Off);
}

}  // namespace
}  // namespace halvo::audio
