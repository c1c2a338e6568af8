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

Song song(const std::string& id) {
  Song s;
  s.id = id;
  s.title = id;
  return s;
}

std::string track_id(size_t i) { return fmt::format("t{}", i); }

// A queue of tracks "t0".."t{len-1}" with the given current position, repeat mode and shuffle.
PlayQueue make_queue(size_t len, size_t current, RepeatMode repeat = RepeatMode::Off) {
  PlayQueue q;
  std::vector<Song> tracks;
  for (size_t i = 0; i < len; ++i) tracks.push_back(song(track_id(i)));
  q.replace(std::move(tracks), current);
  while (q.repeat() != repeat) q.toggle_repeat();
  return q;
}

std::string ids(const PlayQueue& q) {
  std::string out;
  for (const auto& t : q.tracks()) out += (out.empty() ? "" : ",") + t.id;
  return out;
}

bool is_permutation_of_indexes(const std::vector<size_t>& order, size_t len) {
  std::vector<size_t> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  std::vector<size_t> expected(len);
  std::iota(expected.begin(), expected.end(), size_t{0});
  return sorted == expected;
}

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

std::ostream& operator<<(std::ostream& os, const QueueCase& c) { return os << c.name; }

class QueueOps : public ::testing::TestWithParam<QueueCase> {};

TEST_P(QueueOps, PositionsAndTracks) {
  const auto& c = GetParam();
  PlayQueue q = make_queue(c.len, c.start, c.repeat);
  const auto got = c.op(q);
  EXPECT_EQ(ids(q), c.tracks_after);
  EXPECT_EQ(q.current(), c.current_after);
  EXPECT_EQ(got ? std::optional(got->id) : std::nullopt, c.handed_back);
  EXPECT_EQ(q.shuffle_order().size(), q.tracks().size());
  EXPECT_TRUE(is_permutation_of_indexes(q.shuffle_order(), q.tracks().size()));
}

using R = RepeatMode;
std::optional<Song> none(PlayQueue&) { return std::nullopt; }
auto move(size_t from, size_t to) {
  return [=](PlayQueue& q) {
    q.move_track(from, to);
    return std::optional<Song>();
  };
}
auto remove_at(size_t i) {
  return [=](PlayQueue& q) { return q.remove(i); };
}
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
        QueueCase{"AddToEmptySetsCurrent", 0, 0, R::Off, add("x"), "x", 0, {}},
        QueueCase{"AddKeepsCurrent", 2, 1, R::Off, add("x"), "t0,t1,x", 1, {}},
        QueueCase{"InsertNextEmpty", 0, 0, R::Off, insert_next("x"), "x", 0, {}},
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

TEST(QueueShuffle, NextUnderShuffleFollowsTheOrderJumpUsesTheList) {
  PlayQueue q;
  q.toggle_shuffle();
  std::vector<Song> tracks;
  for (int i = 0; i < 5; ++i) tracks.push_back(song(track_id(i)));
  q.replace(tracks, 2);
  const auto order = q.shuffle_order();
  auto got = q.next();
  ASSERT_TRUE(got);
  EXPECT_EQ(q.current(), 3u);
  EXPECT_EQ(got->id, tracks[order[3]].id);
  got = q.previous();
  EXPECT_EQ(q.current(), 2u);
  EXPECT_EQ(got->id, tracks[order[2]].id);
  got = q.jump(1);
  EXPECT_EQ(q.current(), 1u);
  EXPECT_EQ(got->id, "t1");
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
  const auto before = q.shuffle_order();
  GetParam().op(q);
  ASSERT_TRUE(is_permutation_of_indexes(q.shuffle_order(), q.tracks().size()));
  if (GetParam().redraws) {
    EXPECT_NE(q.shuffle_order(), before);
  } else {
    EXPECT_EQ(q.shuffle_order(), before);
  }
  EXPECT_FALSE(q.shuffle());
}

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

TEST(QueueShuffle, SwitchingOnRedrawsOffKeepsOrderNeitherMovesCurrent) {
  PlayQueue q = make_queue(kShuffleLen, 5);
  const auto first = q.shuffle_order();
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
  std::vector<std::vector<int>> seen(4, std::vector<int>(4, 0));
  for (int round = 0; round < 400; ++round) {
    q.rebuild_shuffle_order();
    for (size_t p = 0; p < 4; ++p) seen[p][q.shuffle_order()[p]]++;
  }
  for (const auto& row : seen)
    for (int count : row) EXPECT_GT(count, 0);
}

TEST(QueueState, ClearKeepsModesAndAddThenStartsAtZero) {
  PlayQueue q = make_queue(3, 1, RepeatMode::One);
  q.toggle_shuffle();
  q.clear();
  EXPECT_TRUE(q.tracks().empty());
  EXPECT_TRUE(q.shuffle_order().empty());
  EXPECT_FALSE(q.current());
  EXPECT_TRUE(q.shuffle());
  EXPECT_EQ(q.repeat(), RepeatMode::One);
  q.add(song("x"));
  EXPECT_EQ(q.current(), 0u);
}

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
