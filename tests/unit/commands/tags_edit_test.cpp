/*
 * Runs the commands that remove, apply, rename, delete and recolour playlist tags against a fake
 * library server and a real cache file, then compares the requests sent, the server's playlists
 * and the cached rows with what is expected. A test first seeds the same playlist on both sides,
 * which also empties the request log, and then may change the server or the state behind the
 * command's back. The handler is called directly, and its answer is compared as text, with "error:
 * " in front of a failure. The parameterised suites keep their variations in tables, where one row
 * gives the situation or the call and the expected outcome.
 */
#include <gtest/gtest.h>

#include "tags_fixture.h"

namespace halvo::commands::testing {
namespace {

// The empty request log, expected where a command must stop before it asks the server for
// anything.
const Rows kNoCalls;

// Removal and apply keep the cached positions equal to the server's indexes.
TEST_F(TagTest, PositionsFollowTheServerThroughRemovalsAndAdds) {
  // Seeding gives a, b, c and d the positions 0 to 3, on the server and in the cache alike.
  seed({"p1", "Rock", {"a", "b", "c", "d"}});
  // Taking b out at 1 must move c from 2 to 1 and d from 3 to 2 in the cache, since the server's
  // indexes close up in the same way.
  EXPECT_EQ(text_of(remove_playlist_tag(state_, "b", "Rock")), "null");
  EXPECT_EQ(members(), (Rows{"p1|a|0", "p1|c|1", "p1|d|2"}));
  // The lower-case name still finds Rock. The index sent for d must be 2, where it stands now, and
  // not the 3 it was seeded with.
  EXPECT_EQ(text_of(remove_playlist_tag(state_, "d", "rock")), "null");
  // A track is appended, so with a and c left e takes position 2. The answer is the playlist's id
  // as a JSON string, hence the inner quotes.
  EXPECT_EQ(text_of(apply_playlist_tag(state_, song("e"), "Rock")), "\"p1\"");
  // The log covers the three commands in order. A removal reads the playlist before it writes,
  // because it has to name an index; the add names the track and needs no read first.
  EXPECT_EQ(server_.calls(),
            (Rows{"getPlaylist id=p1", "updatePlaylist playlistId=p1 songIndexToRemove=1",
                  "getPlaylist id=p1", "updatePlaylist playlistId=p1 songIndexToRemove=2",
                  "updatePlaylist playlistId=p1 songIdToAdd=e"}));
  EXPECT_EQ(server_playlists(), Rows{"p1|Rock|a,c,e"});
  EXPECT_EQ(members(), (Rows{"p1|a|0", "p1|c|1", "p1|e|2"}));
}

// The server's playlist as another client left it, against a cache that still holds a, b, c at
// 0 to 2: which entries the removal of b sends, and what both hold afterwards.
struct BehindCase {
  // Becomes part of the test's name through the lambda at the end of the table, so it has to be
  // unique there and made of letters, digits and underscores.
  const char* name;
  std::vector<std::string> on_server;
  Rows calls;
  std::string server_after;
  Rows members_after;
};

// GoogleTest finds this overload by the argument's type and prints the name on failure; without it
// the struct would be shown as raw bytes.
void PrintTo(const BehindCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds just the parameter. TestWithParam would bring in a second testing::Test
// next to the one TagTest already derives from.
class RemovalAgainstTheServer : public TagTest, public ::testing::WithParamInterface<BehindCase> {};

TEST_P(RemovalAgainstTheServer, TakesOffOnlyThisTrackAndWritesWhatTheServerHolds) {
  const auto& c = GetParam();
  // The colour is not the default, so the last check notices if rewriting the members also resets
  // the playlist's own row.
  seed({"p1", "Rock", {"a", "b", "c"}}, "teal");
  // Only the server's list is replaced; the cache keeps a, b, c, which is what makes it out of
  // date.
  server_.edit([&](FakeLibrary& lib) { lib.playlists[0].song_ids = c.on_server; });
  EXPECT_EQ(text_of(remove_playlist_tag(state_, "b", "Rock")), "null");
  EXPECT_EQ(server_.calls(), c.calls);
  EXPECT_EQ(server_playlists(), Rows{c.server_after});
  // The members follow the server's list after the removal, not the cached list without b: in
  // "reordered" c ends at 0 and a at 1, although the cache had a before c.
  EXPECT_EQ(members(), c.members_after);
  EXPECT_EQ(cached_playlists(), Rows{"p1|Rock|teal"});
}

// The indexes in one request count from the list as it was read. In "listed_twice" b stands at 0
// and 2 of b, a, b, c, and dropping both leaves a, c. Counted one after the other, dropping 0
// first would leave a, b, c, and index 2 would then hit c.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemovalAgainstTheServer,
    ::testing::Values(
        BehindCase{"as_cached",
                   {"a", "b", "c"},
                   {"getPlaylist id=p1", "updatePlaylist playlistId=p1 songIndexToRemove=1"},
                   "p1|Rock|a,c",
                   {"p1|a|0", "p1|c|1"}},
        // The cached index 1 now names d: d must stay.
        BehindCase{"track_inserted_before_it",
                   {"a", "d", "b", "c"},
                   {"getPlaylist id=p1", "updatePlaylist playlistId=p1 songIndexToRemove=2"},
                   "p1|Rock|a,d,c",
                   {"p1|a|0", "p1|d|1", "p1|c|2"}},
        BehindCase{"reordered",
                   {"b", "c", "a"},
                   {"getPlaylist id=p1", "updatePlaylist playlistId=p1 songIndexToRemove=0"},
                   "p1|Rock|c,a",
                   {"p1|c|0", "p1|a|1"}},
        // Listed twice: both entries go in one request, or the tag would come back.
        BehindCase{"listed_twice",
                   {"b", "a", "b", "c"},
                   {"getPlaylist id=p1",
                    "updatePlaylist playlistId=p1 songIndexToRemove=0 songIndexToRemove=2"},
                   "p1|Rock|a,c",
                   {"p1|a|0", "p1|c|1"}},
        // Gone from the server already: only the cache changes.
        BehindCase{"no_longer_on_the_server",
                   {"a", "c"},
                   {"getPlaylist id=p1"},
                   "p1|Rock|a,c",
                   {"p1|a|0", "p1|c|1"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
  const char* name;
  std::string track;
  std::string tag;
  // Runs after seeding, since seeding itself needs the cache that a case may take away. Empty when
  // the seeded state is already enough.
  std::function<void(state::AppState&, FakeLibraryServer&)> arrange;
  std::string error;
  Rows calls;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RemovalRefused : public TagTest, public ::testing::WithParamInterface<RefusedCase> {};

// Each refusal leaves the server's playlist and the cache as they were.
TEST_P(RemovalRefused, ChangesNothing) {
  const auto& c = GetParam();
  seed({"p1", "Rock", {"a", "b"}});
  // Calling an empty std::function throws, so cases without an arrangement are skipped here.
  if (c.arrange) c.arrange(*state_, server_);
  EXPECT_EQ(text_of(remove_playlist_tag(state_, c.track, c.tag)), c.error);
  EXPECT_EQ(server_.calls(), c.calls);
  EXPECT_EQ(server_playlists(), Rows{"p1|Rock|a,b"});
  // Rows are read through the fixture's own RawDb on the cache file, so this check works even
  // where the case has reset the cache in the state.
  EXPECT_EQ(members(), (Rows{"p1|a|0", "p1|b|1"}));
}

// The first three cases are settled from the arguments and the cache, so they expect no request.
// The bytes C2 A0 are a no-break space in UTF-8: trimming must go beyond ASCII blanks for that
// name to count as empty. In the error for " Jazz " the name appears trimmed.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemovalRefused,
    ::testing::Values(
        RefusedCase{"name_blank", "a", "\xC2\xA0 ", {}, "error: Tag name is empty", kNoCalls},
        RefusedCase{
            "no_such_tag", "a", " Jazz ", {}, "error: No playlist found for tag 'Jazz'", kNoCalls},
        RefusedCase{
            "track_not_tagged", "c", "Rock", {}, "error: Track not found in playlist", kNoCalls},
        // The cache is looked at before the client.
        RefusedCase{"no_cache", "a", "Rock",
                    [](state::AppState& st, FakeLibraryServer&) {
                      // With the client gone as well, either error would be possible, so the one
                      // reported shows which check comes first.
                      st.client.with([](auto& c) { c.reset(); });
                      st.cache.with([](auto& c) { c.reset(); });
                    },
                    "error: Cache not initialized", kNoCalls},
        RefusedCase{"not_connected", "a", "Rock",
                    [](state::AppState& st, FakeLibraryServer&) {
                      // The track and the tag are still found in the cache, which leaves the
                      // missing client as the only reason to refuse.
                      st.client.with([](auto& c) { c.reset(); });
                    },
                    "error: Not connected", kNoCalls},
        RefusedCase{"playlist_read_fails",
                    "a",
                    "Rock",
                    [](state::AppState&, FakeLibraryServer& server) {
                      server.edit([](FakeLibrary& lib) {
                        // The fault is tied to one endpoint and one id and shows up as an HTTP
                        // failure. No update may follow, because the index to remove comes from
                        // this very read.
                        lib.faults[{"getPlaylist", "p1"}] = Fault::HttpError;
                      });
                    },
                    "error: HTTP 500 Internal Server Error",
                    {"getPlaylist id=p1"}},
        RefusedCase{"server_refuses",
                    "a",
                    "Rock",
                    [](state::AppState&, FakeLibraryServer& server) {
                      server.edit([](FakeLibrary& lib) {
                        // A refusal is tied to the endpoint alone and carries a Subsonic code and
                        // message. The read before it still succeeds, so the log shows the update
                        // being tried with index 0 for a.
                        lib.refusals["updatePlaylist"] = {50, "Not your playlist"};
                      });
                    },
                    "error: Subsonic error 50: Not your playlist",
                    {"getPlaylist id=p1", "updatePlaylist playlistId=p1 songIndexToRemove=0"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TagTest, RenameChangesTheServerFirstAndKeepsTheColour) {
  seed({"p1", "Rock", {"a"}}, "red");
  // E2 80 83 is an em space in UTF-8. It goes from the end as the two blanks go from the front,
  // while the blank inside the name stays, as the request below shows.
  EXPECT_EQ(text_of(rename_playlist(state_, "p1", "  Hard Rock\xE2\x80\x83")), "null");
  EXPECT_EQ(server_.calls(), Rows{"updatePlaylist name=Hard Rock playlistId=p1"});
  EXPECT_EQ(server_playlists(), Rows{"p1|Hard Rock|a"});
  EXPECT_EQ(cached_playlists(), Rows{"p1|Hard Rock|red"});

  // An id the cache does not hold: the server is renamed, the cache has nothing to change.
  server_.edit([](FakeLibrary& lib) { lib.playlists.push_back({"p2", "Other", {}}); });
  EXPECT_EQ(text_of(rename_playlist(state_, "p2", "Renamed")), "null");
  // p2 has no tracks, so its row ends right after the second bar.
  EXPECT_EQ(server_playlists(), (Rows{"p1|Hard Rock|a", "p2|Renamed|"}));
  EXPECT_EQ(cached_playlists(), Rows{"p1|Hard Rock|red"});
}

TEST_F(TagTest, DeleteRemovesThePlaylistFromServerThenCache) {
  seed({"p1", "Rock", {"a", "b"}}, "red");
  // Both playlists hold a, so the delete must drop membership by playlist: a's row under p2 has to
  // survive.
  seed({"p2", "Jazz", {"a"}}, "blue");
  EXPECT_EQ(text_of(delete_playlist(state_, "p1")), "null");
  EXPECT_EQ(server_.calls(), Rows{"deletePlaylist id=p1"});
  EXPECT_EQ(server_playlists(), Rows{"p2|Jazz|a"});
  EXPECT_EQ(cached_playlists(), Rows{"p2|Jazz|blue"});
  EXPECT_EQ(members(), Rows{"p2|a|0"});
}

// Server first: when the server refuses (or cannot be reached), the cache keeps the playlist as
// it was, name, colour and members.
struct ServerFirstCase {
  const char* name;
  // Takes the state as an argument because the table is built without a fixture; the test passes
  // in its own state when it runs.
  std::function<CommandResult(const state::StatePtr&)> run;
  std::string error;
};

void PrintTo(const ServerFirstCase& c, std::ostream* os) { *os << c.name; }

class ServerRefusesFirst : public TagTest, public ::testing::WithParamInterface<ServerFirstCase> {};

TEST_P(ServerRefusesFirst, LeavesTheCacheUntouched) {
  seed({"p1", "Rock", {"a", "b"}}, "red");
  // Only the two writing endpoints refuse. getPlaylist still answers, so a command that reads the
  // playlist before or after its write finds it there.
  server_.edit([](FakeLibrary& lib) {
    lib.refusals["updatePlaylist"] = {50, "Not allowed"};
    lib.refusals["deletePlaylist"] = {50, "Not allowed"};
  });
  EXPECT_EQ(text_of(GetParam().run(state_)), GetParam().error);
  EXPECT_EQ(cached_playlists(), Rows{"p1|Rock|red"});
  EXPECT_EQ(members(), (Rows{"p1|a|0", "p1|b|1"}));
}

// "rename_blank" is turned down by the check on the name, so its error differs from the server's.
// The other cases get as far as the refused write.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerRefusesFirst,
    ::testing::Values(
        ServerFirstCase{"rename",
                        [](const state::StatePtr& s) { return rename_playlist(s, "p1", "New"); },
                        "error: Subsonic error 50: Not allowed"},
        ServerFirstCase{"rename_blank",
                        [](const state::StatePtr& s) { return rename_playlist(s, "p1", " \t"); },
                        "error: Name cannot be empty"},
        ServerFirstCase{"delete", [](const state::StatePtr& s) { return delete_playlist(s, "p1"); },
                        "error: Subsonic error 50: Not allowed"},
        ServerFirstCase{
            "remove", [](const state::StatePtr& s) { return remove_playlist_tag(s, "a", "Rock"); },
            "error: Subsonic error 50: Not allowed"},
        // The playlist is still there when asked: the refusal stands.
        ServerFirstCase{
            "apply",
            [](const state::StatePtr& s) { return apply_playlist_tag(s, song("c"), "Rock"); },
            "error: Subsonic error 50: Not allowed"}),
    [](const auto& info) { return std::string(info.param.name); });

// Another client deleted Rock (red, a and b) on the server; Jazz (blue, a) is there. Each command
// on Rock finds out from the server and does what it can of what was asked.
struct GoneCase {
  const char* name;
  std::function<CommandResult(const state::StatePtr&)> run;
  std::string answer;
  Rows calls;
  Rows server;
  Rows cached;
  Rows members;
};

void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }

class DeletedElsewhere : public TagTest, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(DeletedElsewhere, TheCommandsLearnItFromTheServer) {
  const auto& c = GetParam();
  seed({"p1", "Rock", {"a", "b"}}, "red");
  seed({"p2", "Jazz", {"a"}}, "blue");
  // The first entry is p1, seeded first. The cache is not told, so the commands start out
  // believing that Rock exists.
  server_.edit([](FakeLibrary& lib) { lib.playlists.erase(lib.playlists.begin()); });
  EXPECT_EQ(text_of(c.run(state_)), c.answer);
  EXPECT_EQ(server_.calls(), c.calls);
  EXPECT_EQ(server_playlists(), c.server);
  EXPECT_EQ(cached_playlists(), c.cached);
  EXPECT_EQ(members(), c.members);
}

// What the cache lists once Rock has been dropped from it and nothing was made in its place.
const Rows kOnlyJazz = {"p2|Jazz|blue"};

// A write that fails is followed by getPlaylist, which tells a deleted playlist from a plain
// refusal; removal reads first and needs no second request. Removal and delete answer null because
// what they were asked for already holds. Rename cannot be carried out and reports an error, yet
// Rock still leaves the cache. Apply starts a new playlist with c alone: the old members a and b
// are not brought back. Its row comes first because rows are sorted by id and "new1" sorts before
// "p2".
INSTANTIATE_TEST_SUITE_P(
    Cases, DeletedElsewhere,
    ::testing::Values(
        // Made again under the name given, with the tag's colour, holding the track.
        GoneCase{"apply",
                 [](const state::StatePtr& s) { return apply_playlist_tag(s, song("c"), "rock"); },
                 "\"new1\"",
                 {"updatePlaylist playlistId=p1 songIdToAdd=c", "getPlaylist id=p1",
                  "createPlaylist name=rock", "updatePlaylist playlistId=new1 songIdToAdd=c"},
                 {"p2|Jazz|a", "new1|rock|c"},
                 {"new1|rock|red", "p2|Jazz|blue"},
                 {"new1|c|0", "p2|a|0"}},
        // No track carries the tag any more.
        GoneCase{"remove",
                 [](const state::StatePtr& s) { return remove_playlist_tag(s, "a", "Rock"); },
                 "null",
                 {"getPlaylist id=p1"},
                 {"p2|Jazz|a"},
                 kOnlyJazz,
                 {"p2|a|0"}},
        GoneCase{"rename",
                 [](const state::StatePtr& s) { return rename_playlist(s, "p1", "Hard Rock"); },
                 "error: Playlist 'Rock' no longer exists on the server",
                 {"updatePlaylist name=Hard Rock playlistId=p1", "getPlaylist id=p1"},
                 {"p2|Jazz|a"},
                 kOnlyJazz,
                 {"p2|a|0"}},
        GoneCase{"delete",
                 [](const state::StatePtr& s) { return delete_playlist(s, "p1"); },
                 "null",
                 {"deletePlaylist id=p1", "getPlaylist id=p1"},
                 {"p2|Jazz|a"},
                 kOnlyJazz,
                 {"p2|a|0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that cannot say whether the playlist exists: the refusal stands, the cache keeps it.
TEST_F(TagTest, AnUnansweredCheckKeepsThePlaylist) {
  seed({"p1", "Rock", {"a"}}, "red");
  server_.edit([](FakeLibrary& lib) {
    // Even an error that says the playlist was not found is not taken as proof. The read that
    // would confirm it fails too, so nothing may be dropped.
    lib.refusals["updatePlaylist"] = {70, "Playlist not found"};
    lib.faults[{"getPlaylist", "p1"}] = Fault::HttpError;
  });
  EXPECT_EQ(text_of(rename_playlist(state_, "p1", "New")),
            "error: Subsonic error 70: Playlist not found");
  // Apply must not create a replacement on such a doubtful answer either: the cache would then
  // hold a second playlist.
  EXPECT_EQ(text_of(apply_playlist_tag(state_, song("b"), "Rock")),
            "error: Subsonic error 70: Playlist not found");
  EXPECT_EQ(cached_playlists(), Rows{"p1|Rock|red"});
  EXPECT_EQ(members(), Rows{"p1|a|0"});
}

struct ColorCase {
  const char* name;
  std::string color;
  std::string answer;
  // The colour expected in the cache afterwards. A rejected value leaves "default", which is what
  // seeding stored.
  std::string stored;
};

void PrintTo(const ColorCase& c, std::ostream* os) { *os << c.name; }

class Colours : public TagTest, public ::testing::WithParamInterface<ColorCase> {};

// Starts with the quote that closes the rejected value, so a case puts its input in front: "error:
// Invalid color 'Red" plus this text. The front part has to be a std::string, as two plain C
// strings cannot be joined with +.
constexpr const char* kInvalid =
    "'. Valid: [\"default\", \"red\", \"orange\", \"yellow\", \"green\", \"blue\", \"purple\", "
    "\"pink\", \"teal\"]";

// Colours live in the cache alone: no client is needed, the server is never asked.
TEST_P(Colours, AreCheckedExactlyAndStoredWithoutTheServer) {
  const auto& c = GetParam();
  seed({"p1", "Rock", {"a"}});
  state_->client.with([](auto& client) { client.reset(); });
  EXPECT_EQ(text_of(set_playlist_color(state_, "p1", c.color)), c.answer);
  EXPECT_EQ(cached_playlists(), Rows{"p1|Rock|" + c.stored});
  EXPECT_EQ(server_.calls(), kNoCalls);
}

// Colours are matched letter for letter, unlike names, which are trimmed: "Red" and " red" are
// both rejected and quoted back just as given.
INSTANTIATE_TEST_SUITE_P(
    Cases, Colours,
    ::testing::Values(
        ColorCase{"red", "red", "null", "red"}, ColorCase{"teal", "teal", "null", "teal"},
        ColorCase{"back_to_default", "default", "null", "default"},
        ColorCase{"capitalised", "Red", std::string("error: Invalid color 'Red") + kInvalid,
                  "default"},
        ColorCase{"leading_blank", " red", std::string("error: Invalid color ' red") + kInvalid,
                  "default"},
        ColorCase{"empty", "", std::string("error: Invalid color '") + kInvalid, "default"},
        ColorCase{"unknown", "magenta", std::string("error: Invalid color 'magenta") + kInvalid,
                  "default"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TagTest, AColourForAnUnknownPlaylistChangesNothing) {
  // Nothing is seeded, so no row matches. The answer is still null, and the command must not
  // insert a row for the unknown id.
  EXPECT_EQ(text_of(set_playlist_color(state_, "nope", "red")), "null");
  EXPECT_EQ(cached_playlists(), Rows{});
}

}  // namespace
}  // namespace halvo::commands::testing
