/*
 * Drives the playback and queue commands by name through the fixture's call, and checks what they
 * answer, what the state and the queue then report, and how many stream requests reached the fake
 * server. A typical test signs in, starts a list with play_list, issues the command under test and
 * reads state() and queue() back. Signing in has to come before a start, because a start without a
 * client fails with "Not connected"; edits of the queue work without one. The case structs feed
 * parameterized suites, one row to a test. The ids given to song matter: tests use "short1" for a
 * track that ends soon, "bad1" for a refused one and "junk1" for one that cannot be decoded.
 */
#include <gtest/gtest.h>

#include "playback_fixture.h"

namespace halvo::testing {
namespace {

// Reads the ids in list order, which is not the order of play under shuffle; that one is in
// upNext. The queue is const, so "tracks" and each "id" must be present: a const lookup of a
// missing key is not allowed.
std::vector<std::string> queue_ids(const Json& queue) {
  std::vector<std::string> ids;
  for (const auto& t : queue["tracks"]) ids.push_back(t["id"].get<std::string>());
  return ids;
}

using Ids = std::vector<std::string>;

// A port that nothing listens on: a request there cannot be sent.
std::string dead_server_url() {
  // The server lives only for this call. The returned string is built before the local is
  // destroyed, so it still names the port that the server has just given up.
  FakeSubsonicServer gone;
  return gone.base_url();
}

// The whole text is compared, so the order of the keys and forms such as 0.0 and 0.8 are part of
// what is checked. An error becomes the empty string through value_or and cannot match.
TEST_F(PlaybackTest, StateAndQueueBeforeAnyPlayAreExact) {
  EXPECT_EQ(call("get_playback_state").value_or(""),
            R"({"isPlaying":false,"currentTrack":null,"elapsedSecs":0.0,"durationSecs":null,)"
            R"("volume":0.8,"shuffle":false,"repeat":"off","finished":false,)"
            R"("plays":{"recorded":0,"failed":0,"lastError":null}})");
  EXPECT_EQ(call("get_queue").value_or(""), R"({"tracks":[],"currentIndex":null,"upNext":[]})");
}

// One rejected call: `tracks` is the length of the list to send, `index` the position asked for,
// and `error` the exact text expected. The label becomes the end of the test's name, so it must be
// unique within the suite and made of letters, digits or underscores.
struct GuardCase {
  std::string label;
  int tracks;
  std::size_t index;
  bool signed_in;
  std::string error;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failure would print the parameter as raw bytes.
void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.label; }

// PlaybackTest is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class PlayInContextGuards : public PlaybackTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(PlayInContextGuards, RejectBeforeAnyChange) {
  const auto& c = GetParam();
  // The queue gets a track first, so that a rejected call that had already replaced or cleared it
  // would be noticed below.
  ASSERT_EQ(call("add_to_queue", {{"track", song("kept")}}).value_or(""), "null");
  if (c.signed_in) sign_in();
  Json tracks = Json::array();
  for (int i = 0; i < c.tracks; ++i) tracks.push_back(song("n" + std::to_string(i)));
  auto answer = call("play_track_in_context", {{"tracks", tracks}, {"index", c.index}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), c.error);
  Json q = queue();
  EXPECT_EQ(queue_ids(q), Ids{"kept"});
  EXPECT_TRUE(q["currentIndex"].is_null());
  EXPECT_TRUE(state()["currentTrack"].is_null());
  EXPECT_EQ(server_.count("stream"), 0u);
}

// With 3 tracks the valid indexes are 0 to 2, so 3 is the first one refused.
// IndexCheckedBeforeClient breaks both rules at once, index 5 of 2 tracks and no client, and the
// error it gets shows which check runs first.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayInContextGuards,
    ::testing::Values(GuardCase{"EmptyList", 0, 0, true, "Index out of bounds"},
                      GuardCase{"IndexAtLength", 3, 3, true, "Index out of bounds"},
                      GuardCase{"IndexCheckedBeforeClient", 2, 5, false, "Index out of bounds"},
                      GuardCase{"NoClient", 3, 1, false, "Not connected"}),
    [](const auto& info) { return info.param.label; });

TEST_F(PlaybackTest, StartShowsTrackQueueAndRunningClock) {
  sign_in();
  play_list({"a", "b", "c"}, 1);
  Json s = state();
  EXPECT_TRUE(s["isPlaying"].get<bool>());
  EXPECT_EQ(current_id(s), "b");
  EXPECT_EQ(s["currentTrack"].size(), 20u);
  EXPECT_EQ(s["durationSecs"], 30.0);
  EXPECT_FALSE(s["finished"].get<bool>());
  Json q = queue();
  // The parentheses around the braced list keep its commas from splitting the macro's arguments.
  EXPECT_EQ(queue_ids(q), (Ids{"a", "b", "c"}));
  EXPECT_EQ(q["currentIndex"], 1);
  ASSERT_EQ(server_.count("stream"), 1u);
  EXPECT_EQ(server_.requests_to("stream")[0].param("id"), "b");
  // The clock moves only as playback goes on, so the test polls for progress instead of reading it
  // once right after the start.
  EXPECT_TRUE(poll_until([](const Json& s) { return s["elapsedSecs"].get<double>() > 0.05; }));
}

// The start succeeds and the duration is still null: it comes from the track that was passed in
// and is not measured from the audio.
TEST_F(PlaybackTest, TrackWithoutDurationHasNullDuration) {
  sign_in();
  ASSERT_EQ(call("play_track", {{"track", song("a", std::nullopt)}}).value_or(""), "null");
  EXPECT_TRUE(state()["durationSecs"].is_null());
}

// The transport commands answer null and reach the player; how its clock runs through a pause
// and a resume is the player's own (PlayerControl).
TEST_F(PlaybackTest, PauseAndResumeReachThePlayer) {
  sign_in();
  play_list({"a"}, 0);
  ASSERT_EQ(call("pause").value_or(""), "null");
  Json paused = state();
  EXPECT_FALSE(paused["isPlaying"].get<bool>());
  EXPECT_EQ(current_id(paused), "a");
  // A second pause must leave the player paused; a command that toggled would start it again here.
  ASSERT_EQ(call("pause").value_or(""), "null");
  EXPECT_FALSE(state()["isPlaying"].get<bool>());

  ASSERT_EQ(call("resume").value_or(""), "null");
  EXPECT_TRUE(state()["isPlaying"].get<bool>());
  // The paused reading is the lower bound: resuming goes on from there and must not set the clock
  // back.
  EXPECT_GE(state()["elapsedSecs"].get<double>(), paused["elapsedSecs"].get<double>());
}

TEST_F(PlaybackTest, SeekMovesTheClockAndIsHarmlessWithoutATrack) {
  // This runs before sign_in and before any start, so there is neither a client nor a track to
  // seek in.
  EXPECT_EQ(call("seek", {{"positionSecs", 5.0}}).value_or("error"), "null");
  EXPECT_EQ(state()["elapsedSecs"], 0.0);

  sign_in();
  play_list({"a"}, 0);
  ASSERT_EQ(call("seek", {{"positionSecs", 12.5}}).value_or("error"), "null");
  double at = state()["elapsedSecs"].get<double>();
  EXPECT_GE(at, 12.5);
  // The clock keeps running between the seek and the poll. The upper bound leaves 7.5 seconds for
  // that and still catches a seek that lands far past its target.
  EXPECT_LT(at, 20.0);
  // Out-of-range targets are read and handed on, never an error (the player clamps them), and
  // later polls still answer.
  ASSERT_EQ(call("seek", {{"positionSecs", -3.0}}).value_or("error"), "null");
  ASSERT_EQ(call("seek", {{"positionSecs", 1e300}}).value_or("error"), "null");
  // After a seek far beyond the end the track may or may not have finished yet, so only the type
  // of the field is checked, not its value.
  EXPECT_TRUE(state()["isPlaying"].is_boolean());
}

TEST_F(PlaybackTest, FinishedTrackIsReportedStoppedAtItsEndUntilPlayNext) {
  sign_in();
  play_list({"short1", "short2"}, 0);
  Json done;
  // Each polled state is copied out, so the checks below look at the very snapshot that first said
  // finished, not at a later one.
  ASSERT_TRUE(poll_until([&](const Json& s) {
    done = s;
    return s["finished"].get<bool>();
  }));
  EXPECT_FALSE(done["isPlaying"].get<bool>());
  EXPECT_EQ(current_id(done), "short1");

  auto next = call("play_next");
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_EQ(Json::parse(*next)["id"], "short2");
  EXPECT_EQ(Json::parse(*next).size(), 20u);
  EXPECT_EQ(current_id(state()), "short2");
  EXPECT_EQ(queue()["currentIndex"], 1);

  // The end of the queue without repeat: nothing starts, the position stays, and the last
  // track stays finished and not playing.
  ASSERT_TRUE(poll_until([](const Json& s) { return s["finished"].get<bool>(); }));
  // Having nothing left to play is a normal answer of null, not an error, so callers can tell it
  // from a track that failed to start.
  EXPECT_EQ(call("play_next").value_or(""), "null");
  EXPECT_EQ(queue()["currentIndex"], 1);
  const Json end = state();
  EXPECT_TRUE(end["finished"].get<bool>());
  EXPECT_FALSE(end["isPlaying"].get<bool>());
  EXPECT_EQ(current_id(end), "short2");
}

// One step from row `start` of a three-track list. `started` is the id the command must answer, or
// empty where it must answer null and start nothing.
struct StepCase {
  std::string label;
  std::string command;
  std::size_t start;
  int repeat_toggles;  // 0 off, 1 all, 2 one
  std::optional<std::string> started;
  std::size_t index_after;
};
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.label; }

class QueueStepping : public PlaybackTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(QueueStepping, FollowsRepeatAtTheEdges) {
  const auto& c = GetParam();
  sign_in();
  play_list({"a", "b", "c"}, c.start);
  // The mode has no direct setter here; it is reached by toggling from off, so 2 toggles pass
  // through "all" to "one".
  for (int i = 0; i < c.repeat_toggles; ++i) ASSERT_TRUE(call("toggle_repeat").has_value());
  // Taken after play_list, whose own start has already been counted, so that the comparisons below
  // see just the step.
  const auto streams_before = server_.count("stream");

  auto answer = call(c.command);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  if (c.started) {
    EXPECT_EQ(Json::parse(*answer)["id"], *c.started);
    EXPECT_EQ(current_id(state()), *c.started);
    // Every start fetches the track anew, also the same track again.
    EXPECT_EQ(server_.count("stream"), streams_before + 1);
    // Matters most where the same track starts again: its clock must begin anew and not carry on
    // from the earlier run.
    EXPECT_LT(state()["elapsedSecs"].get<double>(), 5.0);
  } else {
    EXPECT_EQ(*answer, "null");
    EXPECT_EQ(server_.count("stream"), streams_before);
  }
  EXPECT_EQ(queue()["currentIndex"], c.index_after);
}

// The rows are 0 to 2. At row 2, next answers null with repeat off, wraps to row 0 with repeat
// all, and plays "c" again with repeat one. Previous is not the mirror image: at row 0 with repeat
// off it restarts "a" instead of answering null, and only repeat all wraps it to row 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueueStepping,
    ::testing::Values(StepCase{"NextInTheMiddle", "play_next", 1, 0, "c", 2},
                      StepCase{"NextAtEndRepeatOff", "play_next", 2, 0, std::nullopt, 2},
                      StepCase{"NextAtEndRepeatAll", "play_next", 2, 1, "a", 0},
                      StepCase{"NextRepeatOneRestarts", "play_next", 2, 2, "c", 2},
                      StepCase{"PreviousInTheMiddle", "play_previous", 1, 0, "a", 0},
                      StepCase{"PreviousAtStartRepeatOff", "play_previous", 0, 0, "a", 0},
                      StepCase{"PreviousAtStartRepeatAll", "play_previous", 0, 1, "c", 2},
                      StepCase{"PreviousAtStartRepeatOne", "play_previous", 0, 2, "a", 0}),
    [](const auto& info) { return info.param.label; });

TEST_F(PlaybackTest, JumpStartsTheStoredTrackOrAnswersNull) {
  sign_in();
  play_list({"a", "b", "c"}, 0);
  auto jumped = call("jump_to_in_queue", {{"index", 2}});
  ASSERT_TRUE(jumped.has_value()) << jumped.error();
  EXPECT_EQ(Json::parse(*jumped)["id"], "c");
  EXPECT_EQ(current_id(state()), "c");

  // Index 3 is one past the last of three rows. Unlike play_track_in_context, which fails on such
  // an index, the jump answers null and leaves the playing track and the position alone.
  EXPECT_EQ(call("jump_to_in_queue", {{"index", 3}}).value_or("error"), "null");
  EXPECT_EQ(queue()["currentIndex"], 2);
  EXPECT_EQ(current_id(state()), "c");

  // A negative or fractional index is the dispatcher's argument error; nothing moves.
  for (const Json& bad : {Json(-1), Json(1.5), Json(1.0)}) {
    // Json(1.0) is refused although its value is whole: what counts is that the number is stored
    // as a floating-point one.
    EXPECT_FALSE(call("jump_to_in_queue", {{"index", bad}}).has_value()) << bad;
  }
  EXPECT_EQ(queue()["currentIndex"], 2);
}

// Under shuffle the queue lists the tracks to come in the order the steps play them, and its
// position is the row of the playing track.
TEST_F(PlaybackTest, ShuffleStepsThroughTheListedOrderAndJumpUsesTheList) {
  sign_in();
  EXPECT_EQ(call("toggle_shuffle").value_or(""), "true");
  // Each id carries its row number, so the test can work out the expected track from a row without
  // knowing the shuffled order.
  play_list({"t0", "t1", "t2", "t3", "t4"}, 2);
  EXPECT_TRUE(state()["shuffle"].get<bool>());
  Json q = queue();
  EXPECT_EQ(q["currentIndex"], 2);
  EXPECT_EQ(q["upNext"].size(), 4u);

  // Each pass plays the head of the order listed before the step, then requires the new listing to
  // be that order without its head, so a reshuffle between steps would fail. If upNext were
  // [4,0,3,1], the step must play t4, report currentIndex 4 and leave [0,3,1].
  for (Json shown = q["upNext"]; !shown.empty(); shown = queue()["upNext"]) {
    auto next = call("play_next");
    ASSERT_TRUE(next.has_value()) << next.error();
    const std::size_t row = shown[0];
    EXPECT_EQ(Json::parse(*next)["id"], "t" + std::to_string(row));
    EXPECT_EQ(current_id(state()), "t" + std::to_string(row));
    q = queue();
    EXPECT_EQ(q["currentIndex"], row);
    shown.erase(0);
    EXPECT_EQ(q["upNext"], shown);
  }
  EXPECT_EQ(call("play_next").value_or(""), "null");
  // The list itself keeps its order.
  EXPECT_EQ(queue_ids(queue()), (Ids{"t0", "t1", "t2", "t3", "t4"}));

  // The index is a row of the list as shown, not a place in the shuffled order, so 1 means t1
  // however the tracks were shuffled.
  auto jumped = call("jump_to_in_queue", {{"index", 1}});
  ASSERT_TRUE(jumped.has_value()) << jumped.error();
  EXPECT_EQ(Json::parse(*jumped)["id"], "t1");
  EXPECT_EQ(queue()["currentIndex"], 1);

  EXPECT_EQ(call("toggle_shuffle").value_or(""), "false");
  EXPECT_FALSE(state()["shuffle"].get<bool>());
  // With shuffle off, what is to come is again the rows after the current one: from row 1 that is
  // 2, 3 and 4, including tracks that were already played under shuffle.
  EXPECT_EQ(queue()["upNext"], Json::array({2, 3, 4}));
}

TEST_F(PlaybackTest, RepeatCyclesThroughItsModes) {
  for (const char* mode : {"all", "one", "off"}) {
    // The answer is JSON text, so a mode arrives with its quotes, while state() has already been
    // parsed and compares without them.
    EXPECT_EQ(call("toggle_repeat").value_or(""), std::string("\"") + mode + "\"");
    EXPECT_EQ(state()["repeat"], mode);
  }
}

// One edit of the list a, b, c, d. `index_after` is Json and not a number because clearing the
// queue leaves the position null.
struct EditCase {
  std::string label;
  std::string command;
  Json args;
  Ids tracks_after;
  Json index_after;
};
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.label; }

class QueueEdits : public PlaybackTest, public ::testing::WithParamInterface<EditCase> {};

// Around a playing current track "c" at index 2: the queue changes, the audio does not.
TEST_P(QueueEdits, MoveThePositionWithItsTrackAndLeaveTheAudio) {
  const auto& c = GetParam();
  sign_in();
  play_list({"a", "b", "c", "d"}, 2);
  auto answer = call(c.command, c.args);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, "null");
  Json q = queue();
  EXPECT_EQ(queue_ids(q), c.tracks_after);
  EXPECT_EQ(q["currentIndex"], c.index_after);
  Json s = state();
  EXPECT_EQ(current_id(s), "c");
  EXPECT_TRUE(s["isPlaying"].get<bool>());
  // The single request is the one play_list made; an edit that restarted "c" would add a second.
  EXPECT_EQ(server_.count("stream"), 1u);
}

// The position follows "c": moving row 0 to row 3 takes "a" from in front of it, so it goes from 2
// to 1, and moving row 3 to row 0 puts "d" in front, so it goes to 3. `to` is the row the track
// has after the move. Removing "c" itself leaves the position at 2, now the row of "d", while "c"
// is still heard. Out-of-range rows answer null and change nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueueEdits,
    ::testing::Values(
        EditCase{"InsertNext",
                 "insert_next_in_queue",
                 {{"track", song("x")}},
                 {"a", "b", "c", "x", "d"},
                 2},
        EditCase{"Add", "add_to_queue", {{"track", song("x")}}, {"a", "b", "c", "d", "x"}, 2},
        EditCase{"MoveFromBeforeToAfter",
                 "move_in_queue",
                 {{"from", 0}, {"to", 3}},
                 {"b", "c", "d", "a"},
                 1},
        EditCase{"MoveFromAfterToBefore",
                 "move_in_queue",
                 {{"from", 3}, {"to", 0}},
                 {"d", "a", "b", "c"},
                 3},
        EditCase{
            "MoveTheCurrent", "move_in_queue", {{"from", 2}, {"to", 0}}, {"c", "a", "b", "d"}, 0},
        EditCase{
            "MoveToItself", "move_in_queue", {{"from", 1}, {"to", 1}}, {"a", "b", "c", "d"}, 2},
        EditCase{
            "MoveOutOfRange", "move_in_queue", {{"from", 4}, {"to", 0}}, {"a", "b", "c", "d"}, 2},
        EditCase{"RemoveBefore", "remove_from_queue", {{"index", 0}}, {"b", "c", "d"}, 1},
        EditCase{"RemoveTheCurrent", "remove_from_queue", {{"index", 2}}, {"a", "b", "d"}, 2},
        EditCase{"RemoveOutOfRange", "remove_from_queue", {{"index", 4}}, {"a", "b", "c", "d"}, 2},
        EditCase{"Clear", "clear_queue", Json::object(), {}, nullptr}),
    [](const auto& info) { return info.param.label; });

// Add to Queue, then Play Next, with nothing playing: nothing starts, both tracks are to come,
// and the first step starts the first listed, the second step the other.
TEST_F(PlaybackTest, QueueBuiltWhileIdleStartsNothingUntilAStepFromItsFirstTrack) {
  ASSERT_EQ(call("add_to_queue", {{"track", song("a")}}).value_or(""), "null");
  // With no current track there is no row to insert after, so "b" goes to the front, ahead of the
  // "a" added before it.
  ASSERT_EQ(call("insert_next_in_queue", {{"track", song("b")}}).value_or(""), "null");
  Json q = queue();
  EXPECT_EQ(queue_ids(q), (Ids{"b", "a"}));
  EXPECT_TRUE(q["currentIndex"].is_null());
  EXPECT_EQ(q["upNext"], Json::array({0, 1}));
  EXPECT_FALSE(state()["isPlaying"].get<bool>());
  // The string "0" is refused as well: text is not converted to a number. Row 0 exists here, so a
  // lenient reading would remove a track and break the steps below.
  for (const Json& bad : {Json(-1), Json(0.5), Json("0")}) {
    EXPECT_FALSE(call("remove_from_queue", {{"index", bad}}).has_value()) << bad;
  }

  sign_in();
  for (const char* id : {"b", "a"}) {
    auto next = call("play_next");
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_EQ(Json::parse(*next)["id"], id);
    EXPECT_EQ(current_id(state()), id);
  }
  q = queue();
  EXPECT_EQ(q["currentIndex"], 1);
  EXPECT_EQ(q["upNext"], Json::array());

  // "a" is playing at row 1. The first removal takes "b" and moves "a" to row 0, so the same index
  // then removes "a" too, and the emptied queue has no position left.
  ASSERT_EQ(call("remove_from_queue", {{"index", 0}}).value_or(""), "null");
  ASSERT_EQ(call("remove_from_queue", {{"index", 0}}).value_or(""), "null");
  EXPECT_EQ(call("get_queue").value_or(""), R"({"tracks":[],"currentIndex":null,"upNext":[]})");
}

// What a stop keeps and clears is the player's (PlayerControl); here, the state's exact text
// after it.
TEST_F(PlaybackTest, StopClearsTheTrackAndKeepsTheSettings) {
  sign_in();
  // Repeat and volume are moved off their defaults first; otherwise a stop that reset them would
  // go unnoticed.
  ASSERT_TRUE(call("toggle_repeat").has_value());
  ASSERT_EQ(call("set_volume", {{"volume", 0.5}}).value_or(""), "null");
  play_list({"a", "b"}, 1);
  ASSERT_EQ(call("stop").value_or(""), "null");
  EXPECT_EQ(call("get_playback_state").value_or(""),
            R"({"isPlaying":false,"currentTrack":null,"elapsedSecs":0.0,"durationSecs":null,)"
            R"("volume":0.5,"shuffle":false,"repeat":"all","finished":false,)"
            R"("plays":{"recorded":0,"failed":0,"lastError":null}})");
}

TEST_F(PlaybackTest, VolumeIsClampedAndWrittenInShortestForm) {
  // 3.0 and -1.0 lie outside the range and come back as its ends. 0.3 has no exact binary form: a
  // single-precision value written as a double would read 0.30000001192092896.
  for (auto [in, out] : {std::pair{3.0, "1.0"}, std::pair{-1.0, "0.0"}, std::pair{0.3, "0.3"}}) {
    ASSERT_EQ(call("set_volume", {{"volume", in}}).value_or(""), "null");
    // The comma is part of the searched text, so the number has to end there; without it "0.3"
    // would also match the start of a longer number.
    EXPECT_NE(call("get_playback_state").value_or("").find(std::string("\"volume\":") + out + ","),
              std::string::npos)
        << in;
  }
}

TEST_F(PlaybackTest, PlayTrackLeavesTheQueueWhereItWas) {
  sign_in();
  play_list({"a", "b", "c"}, 0);
  ASSERT_EQ(call("play_track", {{"track", song("z")}}).value_or(""), "null");
  EXPECT_EQ(current_id(state()), "z");
  // "z" is played outside the queue, which stays at "a" on row 0. The next step therefore goes to
  // "b" and does not return to "a".
  EXPECT_EQ(queue()["currentIndex"], 0);
  auto next = call("play_next");
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_EQ(Json::parse(*next)["id"], "b");
}

// The queue is replaced before the audio is opened and is not put back when decoding fails. The
// track that was playing is lost too, in contrast to a start that the server refuses.
TEST_F(PlaybackTest, UndecodableReplyLeavesPlayerIdleWithTheQueueReplaced) {
  sign_in();
  play_list({"a"}, 0);
  Json tracks = Json::array({song("junk1"), song("x")});
  auto answer = call("play_track_in_context", {{"tracks", tracks}, {"index", 0}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("Failed to decode audio: ")) << answer.error();
  Json s = state();
  EXPECT_TRUE(s["currentTrack"].is_null());
  EXPECT_FALSE(s["isPlaying"].get<bool>());
  EXPECT_FALSE(s["finished"].get<bool>());
  EXPECT_EQ(queue_ids(queue()), (Ids{"junk1", "x"}));
}

// A track the server refuses to stream (deleted on the server, say) fails with the server's own
// text; nothing of the refusal reaches the decoder, and the playing track plays on.
TEST_F(PlaybackTest, StreamTheServerRefusesFailsWithItsTextAndThePlayingTrackPlaysOn) {
  sign_in();
  play_list({"a", "bad1"}, 0);
  for (const char* command : {"play_next", "play_track"}) {
    // The command is a char pointer, so one side is made a std::string to compare the text and not
    // the addresses.
    auto answer = command == std::string("play_next") ? call(command)
                                                      : call(command, {{"track", song("bad2")}});
    ASSERT_FALSE(answer.has_value()) << command;
    EXPECT_EQ(answer.error(), "Subsonic error 70: Song not found") << command;
    Json s = state();
    EXPECT_EQ(current_id(s), "a") << command;
    EXPECT_TRUE(s["isPlaying"].get<bool>()) << command;
  }
}

// A track that cannot start keeps its place: the step is taken back, so that trying again (as the
// page does while the server is away) tries the same track, never the ones after it.
TEST_F(PlaybackTest, ATrackThatCannotStartKeepsItsPlace) {
  sign_in();
  play_list({"short1", "bad1", "c", "d"}, 0);
  ASSERT_TRUE(poll_until([](const Json& s) { return s["finished"].get<bool>(); }));
  // One failure would not show a step that is not taken back: the position would move on, and the
  // second attempt would then ask for "c".
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_FALSE(call("play_next").has_value()) << attempt;
    EXPECT_EQ(queue()["currentIndex"], 0) << attempt;
    EXPECT_EQ(queue()["upNext"], Json::array({1, 2, 3})) << attempt;
  }
  EXPECT_FALSE(call("jump_to_in_queue", {{"index", 1}}).has_value());
  EXPECT_EQ(queue()["currentIndex"], 0);
  // One request for short1, three for the repeated play_next and one for the jump: each failed
  // attempt did ask the server again.
  EXPECT_EQ(server_.count("stream"), 5u);
  for (const auto& request : server_.requests_to("stream")) {
    EXPECT_NE(request.param("id"), "c");
  }
  // The finished track stays the player's, as it was.
  Json s = state();
  EXPECT_EQ(current_id(s), "short1");
  EXPECT_TRUE(s["finished"].get<bool>());
}

TEST_F(PlaybackTest, UnsendableStreamRequestKeepsThePreviousTrack) {
  sign_in();
  play_list({"a", "b"}, 0);
  const std::string dead = dead_server_url();
  // The client is swapped after play_list, so "a" has started from the live server and only later
  // requests go to the dead port. `with` hands the callback the shared client to change in place.
  core_->state()->client.with([&](std::optional<subsonic::SubsonicClient>& client) {
    client.emplace(dead, "alice", "wonderland");
  });
  auto answer = call("play_track", {{"track", song("z")}});
  ASSERT_FALSE(answer.has_value());
  // The prefix sets a request that could not be sent apart from one the server answered with a
  // refusal, which reads "Subsonic error".
  EXPECT_TRUE(answer.error().starts_with("Stream error: ")) << answer.error();
  // The stepping commands fail the same way, and the track keeps its place.
  auto next = call("play_next");
  ASSERT_FALSE(next.has_value());
  EXPECT_TRUE(next.error().starts_with("Stream error: ")) << next.error();
  EXPECT_EQ(queue()["currentIndex"], 0);
  Json s = state();
  EXPECT_EQ(current_id(s), "a");
  EXPECT_TRUE(s["isPlaying"].get<bool>());
}

TEST_F(PlaybackTest, SteppingWithoutClient) {
  // An empty queue answers null before the client is looked at.
  EXPECT_EQ(call("play_next").value_or("error"), "null");
  EXPECT_EQ(call("play_previous").value_or("error"), "null");

  ASSERT_TRUE(call("add_to_queue", {{"track", song("a")}}).has_value());
  ASSERT_TRUE(call("add_to_queue", {{"track", song("b")}}).has_value());
  // Now there is a track to start, so the missing client does matter and the same command fails
  // instead of answering null.
  auto next = call("play_next");
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error(), "Not connected");
  // Nothing started: the queue still waits for its first step.
  EXPECT_TRUE(queue()["currentIndex"].is_null());
}

TEST_F(PlaybackTest, StreamTrackAnswersAnAddressWithoutFetching) {
  auto answer = call("stream_track", {{"id", "nope"}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Not connected");

  sign_in();
  auto url = call("stream_track", {{"id", "nope"}});
  ASSERT_TRUE(url.has_value()) << url.error();
  // The answer is a JSON string and is parsed before comparing. Only the address up to the id is
  // checked; the parameters after it are left open.
  EXPECT_TRUE(Json::parse(*url).get<std::string>().starts_with(server_.base_url() +
                                                               "/rest/stream?id=nope&"))
      << *url;
  // The id is one no test has played, and the command still succeeds: it only builds the address,
  // so whether the track exists is not found out here.
  EXPECT_EQ(server_.count("stream"), 0u);
  EXPECT_TRUE(state()["currentTrack"].is_null());
}

}  // namespace
}  // namespace halvo::testing
