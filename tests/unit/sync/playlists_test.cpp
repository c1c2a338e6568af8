/*
 * Checks that the playlist mirror makes the cache follow the server's playlists while keeping the
 * colours set locally. The main fixture mirrors three playlists and colours them; each test then
 * changes the fake server, runs the mirror again and compares playlist and member rows. Failing
 * requests are tried at the list and at a later detail, to show what a broken run may already have
 * changed and that it removes nothing. The remaining tests cover a missing client or cache and the
 * log lines of the initial run.
 */
#include "sync/playlists.h"

#include <gtest/gtest.h>

#include <ostream>

#include "sync_fixture.h"

namespace halvo::sync::testing {
namespace {

// The three playlists name four different tracks, and none of them is shared between playlists.
FakeLibrary library_with_playlists() {
  FakeLibrary lib = small_library();
  lib.playlists = {{"p1", "Rock", {"al1-t1", "al2-t1"}},
                   {"p2", "Jazz", {"al3-t1"}},
                   {"p3", "Chill", {"al2-t2"}}};
  return lib;
}

class PlaylistMirror : public SyncTest {
 protected:
  PlaylistMirror() : SyncTest(library_with_playlists()) {}

  // The base set-up comes first because the mirror run needs its state. The colours are set in the
  // cache alone, after the first run, so a later run that rebuilt a row instead of updating it
  // would show up as a lost colour. A fatal failure here keeps the test body from running.
  void SetUp() override {
    SyncTest::SetUp();
    auto first = sync_playlists(*state_);
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(*first, 3u);
    auto coloured = with_cache([](cache::Cache& c) -> Status {
      if (auto done = c.set_playlist_color("p1", "red"); !done) return done;
      if (auto done = c.set_playlist_color("p2", "teal"); !done) return done;
      return c.set_playlist_color("p3", "green");
    });
    ASSERT_TRUE(coloured) << coloured.error();
  }

  std::vector<std::string> playlists() {
    return rows("SELECT id, name, color FROM playlists ORDER BY id");
  }
  std::vector<std::string> members() {
    return rows(
        "SELECT playlist_id, track_id, position FROM playlist_tracks "
        "ORDER BY playlist_id, position");
  }
};

TEST_F(PlaylistMirror, FirstRunWritesRowsMembersAndTracks) {
  EXPECT_EQ(playlists(),
            (std::vector<std::string>{"p1|Rock|red", "p2|Jazz|teal", "p3|Chill|green"}));
  EXPECT_EQ(members(),
            (std::vector<std::string>{"p1|al1-t1|0", "p1|al2-t1|1", "p2|al3-t1|0", "p3|al2-t2|0"}));
  // Member tracks come from the playlists' entries; the library walk has not run.
  EXPECT_EQ(count("tracks"), 4);
}

TEST_F(PlaylistMirror, FollowsRenamesAdditionsAndDeletionsKeepingColours) {
  // One run meets several changes. p1 is renamed and loses its first track, so al2-t1 moves from
  // position 1 to 0; p2 is gone; p3's detail leaves out its entry list; p4 is new and holds a song
  // outside the albums.
  server_.edit([](FakeLibrary& lib) {
    lib.playlists = {
        {"p1", "Hard Rock", {"al2-t1"}}, {"p3", "Chill", {}, true}, {"p4", "New", {"x9"}}};
    lib.loose_songs["x9"] = FakeSong{"x9", "Loose", "", "", 1};
  });
  auto run = sync_playlists(*state_);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(*run, 3u);
  EXPECT_EQ(playlists(),
            (std::vector<std::string>{"p1|Hard Rock|red", "p3|Chill|green", "p4|New|default"}));
  // p2 went with its members; p3's detail had no entry list, so it has no members now.
  EXPECT_EQ(members(), (std::vector<std::string>{"p1|al2-t1|0", "p4|x9|0"}));
  EXPECT_EQ(rows("SELECT title FROM tracks WHERE id = 'x9'"), std::vector<std::string>{"Loose"});
}

TEST_F(PlaylistMirror, DuplicateKeepsItsFirstPositionAndTheOthersTheirs) {
  server_.edit([](FakeLibrary& lib) {
    lib.playlists[0].song_ids = {"al1-t1", "al1-t2", "al1-t1", "al2-t1"};
  });
  auto run = sync_playlists(*state_);
  ASSERT_TRUE(run) << run.error();
  // Positions are indexes in the server's list. The second al1-t1, at index 2, is dropped and
  // leaves a gap, so al2-t1 stays at 3 instead of moving up.
  EXPECT_EQ(rows("SELECT track_id, position FROM playlist_tracks WHERE playlist_id = 'p1' "
                 "ORDER BY position"),
            (std::vector<std::string>{"al1-t1|0", "al1-t2|1", "al2-t1|3"}));
  EXPECT_EQ(playlists().size(), 3u);
}

TEST_F(PlaylistMirror, ServerWithoutPlaylistsEmptiesTheCache) {
  // An empty list is a valid answer and removes everything. A reply without the list payload, as
  // in the list_missing case below, is an error and keeps the rows.
  server_.edit([](FakeLibrary& lib) { lib.playlists.clear(); });
  auto run = sync_playlists(*state_);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(*run, 0u);
  EXPECT_TRUE(playlists().empty());
  EXPECT_TRUE(members().empty());
}

struct MirrorFailure {
  const char* name;
  // The endpoint and id together pick the request that fails. The id is empty for the list
  // request, which has none.
  const char* endpoint;
  const char* id;
  Fault fault;
  const char* text;  // the start of the error text
  // The rows expected after the failed run, in the form playlists() returns.
  std::vector<std::string> playlists;
};
void PrintTo(const MirrorFailure& c, std::ostream* os) { *os << c.name; }

class PlaylistMirrorFailures : public PlaylistMirror,
                               public ::testing::WithParamInterface<MirrorFailure> {};

// The server renamed p1 and p3 and dropped p2; a run that fails midway updates what came before
// the failure and removes nothing, so no playlist, member or colour is lost to a bad reply.
TEST_P(PlaylistMirrorFailures, RemoveNothingAndKeepColours) {
  // The edit leaves the track lists of p1 and p3 alone, so the members must come out the same
  // whether or not p1 was rewritten before the failure.
  const auto before = members();
  server_.edit([](FakeLibrary& lib) {
    lib.playlists = {{"p1", "Hard Rock", {"al1-t1", "al2-t1"}}, {"p3", "Calm", {"al2-t2"}}};
    lib.faults[{GetParam().endpoint, GetParam().id}] = GetParam().fault;
  });
  auto run = sync_playlists(*state_);
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().starts_with(GetParam().text)) << run.error();
  EXPECT_EQ(playlists(), GetParam().playlists);
  EXPECT_EQ(members(), before);
}

const std::vector<std::string> kUnchanged = {"p1|Rock|red", "p2|Jazz|teal", "p3|Chill|green"};
// p1 is mirrored before p3's detail request fails. p3 is still Chill although the server now calls
// it Calm: a playlist whose detail fails keeps its old row.
const std::vector<std::string> kFirstUpdated = {"p1|Hard Rock|red", "p2|Jazz|teal",
                                                "p3|Chill|green"};

// Four faults hit the list request, then the same four hit p3's detail. A failed list leaves
// kUnchanged, a failed detail kFirstUpdated. The parse error is given only up to its colon, since
// the test compares just the start of the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlaylistMirrorFailures,
    ::testing::Values(MirrorFailure{"list_error", "getPlaylists", "", Fault::SubsonicError,
                                    "Subsonic error 0: Injected failure", kUnchanged},
                      MirrorFailure{"list_http_500", "getPlaylists", "", Fault::HttpError,
                                    "HTTP 500 Internal Server Error", kUnchanged},
                      MirrorFailure{"list_html", "getPlaylists", "", Fault::Malformed,
                                    "JSON parse error: ", kUnchanged},
                      MirrorFailure{"list_missing", "getPlaylists", "", Fault::NoPayload,
                                    "Playlists not found", kUnchanged},
                      MirrorFailure{"detail_error", "getPlaylist", "p3", Fault::SubsonicError,
                                    "Subsonic error 0: Injected failure", kFirstUpdated},
                      MirrorFailure{"detail_http_500", "getPlaylist", "p3", Fault::HttpError,
                                    "HTTP 500 Internal Server Error", kFirstUpdated},
                      MirrorFailure{"detail_html", "getPlaylist", "p3", Fault::Malformed,
                                    "JSON parse error: ", kFirstUpdated},
                      MirrorFailure{"detail_missing", "getPlaylist", "p3", Fault::NoPayload,
                                    "Playlist not found", kFirstUpdated}),
    [](const auto& info) { return std::string(info.param.name); });

struct GuardCase {
  const char* name;
  // Takes away one thing the mirror needs and leaves the other in place, so each guard is tested
  // by itself.
  std::function<void(state::AppState&)> unset;
  const char* text;
};
void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class MirrorGuards : public SyncTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(MirrorGuards, FailWithTheGuardText) {
  GetParam().unset(*state_);
  auto run = sync_playlists(*state_);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, MirrorGuards,
                         ::testing::Values(GuardCase{"not_connected",
                                                     [](state::AppState& s) {
                                                       s.client.with([](auto& c) { c.reset(); });
                                                     },
                                                     "Not connected"},
                                           GuardCase{"no_cache",
                                                     [](state::AppState& s) {
                                                       s.cache.with([](auto& c) { c.reset(); });
                                                     },
                                                     "Cache not initialized"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyncTest, InitialMirrorLogsItsOutcomeUnderCommands) {
  server_.edit([](FakeLibrary& lib) { lib.playlists = {{"p1", "Rock", {}}, {"p2", "Jazz", {}}}; });
  LogCapture log("halvo_lib::commands");
  // The outcome is read from the log. Success is logged at info here, while the background loop's
  // mirror run logs the same sentence at debug.
  initial_playlist_sync(state_, *state_->copy_session());
  // p1 still reads well in the second run and only p2 fails; one failed detail makes the whole run
  // a failure.
  server_.edit([](FakeLibrary& lib) { lib.faults[{"getPlaylist", "p2"}] = Fault::HttpError; });
  initial_playlist_sync(state_, *state_->copy_session());
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "info [playlists] synced 2 playlists",
                "warning [playlists] initial sync failed: HTTP 500 Internal Server Error"}));
}

}  // namespace
}  // namespace halvo::sync::testing
