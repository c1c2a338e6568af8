/*
 * Checks how rating a track, scrobbling and recording a play reach the server, the cache and the
 * playing track. The parameterised test stores a track and an album that share one id, plays the
 * track, breaks one step of the rating and compares the answer, the request, both cached rows and
 * the player's state. The raw connection alters and reads the database directly, so rows can still
 * be checked after the cache is dropped. The later tests cover a rating of zero and show that
 * telling the server of a play and recording it locally do not depend on each other.
 */
#include <gtest/gtest.h>

#include <regex>

#include "library_fixture.h"

namespace halvo::testing {
namespace {

// The step that a case breaks. NoCache takes the cache away before the call, which the command
// does not treat as a failure.
enum class Fault { None, Server, TrackUpdate, AlbumUpdate, NoCache };

struct RatingCase {
  const char* name;
  Fault fault;
  const char* error;  // nullptr: the call succeeds
  const char* track;  // the cached rows' ratings afterwards
  const char* album;
  // Null stands for no rating: the queued tracks start without one, although the cached row of a
  // starts at 1.
  Json playing;  // the playing track's and its queued copies' user_rating afterwards
};
void PrintTo(const RatingCase& c, std::ostream* os) { *os << c.name; }

class RatingOrder : public LibraryTest, public ::testing::WithParamInterface<RatingCase> {};

// Server, then the cached track, then the cached album, then the playing track: each failure
// leaves everything after it untouched and nothing before it undone.
TEST_P(RatingOrder, WritesInOrderAndStopsAtTheFirstFailure) {
  const auto& c = GetParam();
  // Both cached rows start at 1, so a 1 afterwards means untouched and a 4 means written.
  auto track = make_song("a", "Title a");
  track.user_rating = 1;
  store(track);
  // The album takes the track's id, so that one call finds a row to update in each table.
  auto album = make_album("a", "Same Id");
  album.user_rating = 1;
  store(album);
  // The track twice in the queue, so that a step to either copy shows the rating too.
  play_list({"a", "b", "a"}, 0);

  switch (c.fault) {
    case Fault::Server:
      server_.reply("setRating",
                    {.body = FakeSubsonicServer::failed_envelope(70, "Track not found")});
      break;
    case Fault::TrackUpdate:
      // The text given to RAISE comes back in the command's error, behind a prefix that tells
      // which update failed.
      raw_->exec(
          "CREATE TRIGGER no_track BEFORE UPDATE ON tracks "
          "BEGIN SELECT RAISE(ABORT, 'tracks are read-only'); END");
      break;
    case Fault::AlbumUpdate:
      raw_->exec(
          "CREATE TRIGGER no_album BEFORE UPDATE ON albums "
          "BEGIN SELECT RAISE(ABORT, 'albums are read-only'); END");
      break;
    case Fault::NoCache:
      drop_cache();
      break;
    case Fault::None:
      break;
  }
  // The remaining cases need the server to accept the rating, or the call would never get as far
  // as their own fault.
  if (c.fault != Fault::Server) server_.reply_ok("setRating");

  auto answer = call("set_rating", {{"id", "a"}, {"rating", 4}});
  if (c.error) {
    ASSERT_FALSE(answer.has_value()) << *answer;
    EXPECT_EQ(answer.error(), c.error);
  } else {
    EXPECT_EQ(answer.value_or(answer.error()), "null");
  }
  // Exactly one request in every case: the server is asked first, so a rating that fails later in
  // the cache has been sent all the same.
  auto sent = server_.requests_to("setRating");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].param("id"), "a");
  EXPECT_EQ(sent[0].param("rating"), "4");
  EXPECT_EQ(raw_->value("SELECT user_rating FROM tracks WHERE id = 'a'"), c.track);
  EXPECT_EQ(raw_->value("SELECT user_rating FROM albums WHERE id = 'a'"), c.album);
  EXPECT_EQ(state()["currentTrack"]["user_rating"], c.playing);
  const Json tracks = queue()["tracks"];
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[0]["user_rating"], c.playing);
  // The track between the two copies has another id and must stay unrated.
  EXPECT_EQ(tracks[1]["user_rating"], nullptr);
  EXPECT_EQ(tracks[2]["user_rating"], c.playing);
}

// AlbumUpdateFails shows that nothing is rolled back: the track row keeps its 4 while the album
// row stays at 1 and the playing track stays unrated.
INSTANTIATE_TEST_SUITE_P(
    Cases, RatingOrder,
    ::testing::Values(
        RatingCase{"AllWritten", Fault::None, nullptr, "4", "4", 4},
        RatingCase{"ServerRefuses", Fault::Server, "Subsonic error 70: Track not found", "1", "1",
                   nullptr},
        RatingCase{"TrackUpdateFails", Fault::TrackUpdate,
                   "Update rating error: tracks are read-only", "1", "1", nullptr},
        RatingCase{"AlbumUpdateFails", Fault::AlbumUpdate,
                   "Update album rating error: albums are read-only", "4", "1", nullptr},
        RatingCase{"NoCacheStillRatesThePlayingTrack", Fault::NoCache, nullptr, "1", "1", 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LibraryTest, RatingZeroIsKeptAndOtherIdsLeaveThePlayingTrackAlone) {
  server_.reply_ok("setRating");
  play_list({"a"}, 0);
  // Zero must come out as the number 0, not as null, which would read as never rated.
  ASSERT_EQ(call("set_rating", {{"id", "a"}, {"rating", 0}}).value_or(""), "null");
  EXPECT_EQ(state()["currentTrack"]["user_rating"], 0);
  ASSERT_EQ(call("set_rating", {{"id", "al-other"}, {"rating", 5}}).value_or(""), "null");
  EXPECT_EQ(state()["currentTrack"]["user_rating"], 0);
}

TEST_F(LibraryTest, PlaysAreReportedAndRecordedIndependently) {
  server_.reply_ok("scrobble");
  ASSERT_EQ(call("scrobble", {{"id", "t1"}}).value_or(""), "null");
  auto sent = server_.requests_to("scrobble").back();
  EXPECT_EQ(sent.param("id"), "t1");
  EXPECT_EQ(sent.param("submission"), "true");
  // Without a time in the call, the request carries no time parameter at all.
  EXPECT_FALSE(sent.param("time").has_value());
  EXPECT_EQ(raw_->value("SELECT COUNT(*) FROM play_history"), "0");

  // A track the cache does not hold is recorded all the same, at the database's UTC time.
  ASSERT_EQ(call("record_play", {{"trackId", "not-cached"}}).value_or(""), "null");
  const auto row = raw_->value("SELECT track_id || '|' || played_at FROM play_history");
  EXPECT_TRUE(std::regex_match(row, std::regex(R"(not-cached\|\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
      << row;

  // A scrobble that the server fails does not keep the same track's play out of the history.
  server_.reply("scrobble", {.status = 500, .body = "oops"});
  EXPECT_EQ(error_of("scrobble", {{"id", "t1"}}), "HTTP 500 Internal Server Error");
  EXPECT_EQ(call("record_play", {{"trackId", "t1"}}).value_or(""), "null");
  raw_->exec("DROP TABLE play_history");
  EXPECT_EQ(error_of("record_play", {{"trackId", "t1"}}),
            "Record play error: no such table: play_history");
}

}  // namespace
}  // namespace halvo::testing
