/*
 * Checks what applying a tag to a track leaves on the server and in the cache, where a tag is a
 * playlist and a tagged track is its member. The command trims the name, stores the track, looks
 * the name up in the cache and creates the playlist if it is not there; it then caches the
 * playlist, checks the membership, adds the track on the server and last records it in the cache.
 * A table of cases breaks these steps one at a time and compares all the rows. Two further tests
 * cover an existing tag and two applies running at once.
 */
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "tags_fixture.h"

namespace halvo::commands::testing {
namespace {

using Arrange = std::function<void(FakeLibraryServer&, RawDb&, state::AppState&)>;

// Makes inserts into one table fail with the text "refused", which the expected errors end in. The
// trigger's name is fixed, so a database can take only one of these.
void refuse_inserts_into(RawDb& raw, const std::string& table) {
  raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON " + table +
           " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
}

// What one apply of the tag "Rock" to track a leaves behind, from an empty cache and a server
// without playlists: the answer, the requests, and the server's and the cache's rows.
struct ApplyCase {
  const char* name;
  // Left empty when nothing needs preparing; the test checks for that before calling it, since an
  // empty std::function throws when called.
  Arrange arrange;
  std::string tag;
  // Either the playlist id as a JSON string, quotes included, or "error: " and the message.
  std::string answer;
  // The requests in the order they were sent; an empty list means the server was not asked.
  Rows calls;
  // Each row is id, name and member tracks, so "new1|Rock|" is a playlist without tracks.
  Rows server;
  // Each row is id, name and colour.
  Rows cached;
  // Each row is playlist, track and position, counted from 0.
  Rows members;
  // The ids of the cached tracks; a alone here means the command got past storing the track.
  Rows tracks;
};

void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.name; }

class ApplyOutcomes : public TagTest, public ::testing::WithParamInterface<ApplyCase> {};

TEST_P(ApplyOutcomes, LeaveTheServerAndTheCacheAsExpected) {
  const auto& c = GetParam();
  if (c.arrange) c.arrange(server_, *raw_, *state_);
  // The only call under test. The checks that follow read both sides even after an error, since a
  // failed apply does not undo the steps before it.
  EXPECT_EQ(text_of(apply_playlist_tag(state_, song("a"), c.tag)), c.answer);
  EXPECT_EQ(server_.calls(), c.calls);
  EXPECT_EQ(server_playlists(), c.server);
  EXPECT_EQ(cached_playlists(), c.cached);
  EXPECT_EQ(members(), c.members);
  EXPECT_EQ(cached_tracks(), c.tracks);
}

const Rows kCreate = {"createPlaylist name=Rock"};
const Rows kCreateAndAdd = {"createPlaylist name=Rock",
                            "updatePlaylist playlistId=new1 songIdToAdd=a"};
// The listing in the middle is needed only when the server's answer to the create does not carry
// the new playlist.
const Rows kCreateListAndAdd = {"createPlaylist name=Rock", "getPlaylists",
                                "updatePlaylist playlistId=new1 songIdToAdd=a"};

// The returned function runs after this one has ended, so it holds copies of the message and the
// code.
Arrange refuse_add(std::string message, int code = 0) {
  return [=](FakeLibraryServer& s, RawDb&, state::AppState&) {
    s.edit([&](FakeLibrary& lib) { lib.refusals["updatePlaylist"] = {code, message}; });
  };
}

// The first five cases succeed. A refusal that speaks of "already" or "duplicate", in any case of
// letters, counts as success: the membership is cached although the fake server's playlist stays
// empty. From there on the cases follow the order of the steps, so each expected state holds one
// more piece than those of earlier failures: first nothing, then the track, then the playlist on
// the server, then its cached row, and last the track on the server.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyOutcomes,
    ::testing::Values(
        ApplyCase{"new_tag",
                  {},
                  "Rock",
                  "\"new1\"",
                  kCreateAndAdd,
                  {"new1|Rock|a"},
                  {"new1|Rock|default"},
                  {"new1|a|0"},
                  {"a"}},
        ApplyCase{"new_tag_trimmed",
                  {},
                  "\xE3\x80\x80 Rock\t\xC2\xA0",
                  "\"new1\"",
                  kCreateAndAdd,
                  {"new1|Rock|a"},
                  {"new1|Rock|default"},
                  {"new1|a|0"},
                  {"a"}},
        ApplyCase{"create_answers_a_bare_ok",
                  [](FakeLibraryServer& s, RawDb&, state::AppState&) {
                    // The create succeeds without telling the new id, so the command has to list
                    // the playlists and find it by name.
                    s.edit([](FakeLibrary& lib) { lib.create_answers_playlist = false; });
                  },
                  "Rock",
                  "\"new1\"",
                  kCreateListAndAdd,
                  {"new1|Rock|a"},
                  {"new1|Rock|default"},
                  {"new1|a|0"},
                  {"a"}},
        ApplyCase{"add_refused_as_already_there",
                  refuse_add("Song ALREADY in playlist"),
                  "Rock",
                  "\"new1\"",
                  kCreateAndAdd,
                  {"new1|Rock|"},
                  {"new1|Rock|default"},
                  {"new1|a|0"},
                  {"a"}},
        ApplyCase{"add_refused_as_duplicate",
                  refuse_add("Duplicates not allowed"),
                  "Rock",
                  "\"new1\"",
                  kCreateAndAdd,
                  {"new1|Rock|"},
                  {"new1|Rock|default"},
                  {"new1|a|0"},
                  {"a"}},
        // Step by step, where each failure stops the command.
        ApplyCase{
            "name_blank", {}, " \t\xE2\x80\x83", "error: Tag name is empty", {}, {}, {}, {}, {}},
        ApplyCase{"not_connected",
                  [](FakeLibraryServer&, RawDb&, state::AppState& st) {
                    // Without a connection the command stops before it stores the track, so the
                    // cache stays empty too.
                    st.client.with([](auto& c) { c.reset(); });
                  },
                  "Rock",
                  "error: Not connected",
                  {},
                  {},
                  {},
                  {},
                  {}},
        ApplyCase{"no_cache",
                  [](FakeLibraryServer&, RawDb&, state::AppState& st) {
                    st.cache.with([](auto& c) { c.reset(); });
                  },
                  "Rock",
                  "error: Cache not initialized",
                  {},
                  {},
                  {},
                  {},
                  {}},
        ApplyCase{"track_write_fails",
                  [](FakeLibraryServer&, RawDb& raw, state::AppState&) {
                    // Storing the track comes before any request, so a failure here leaves the
                    // server untouched.
                    refuse_inserts_into(raw, "tracks");
                  },
                  "Rock",
                  "error: Insert track error: refused",
                  {},
                  {},
                  {},
                  {},
                  {}},
        ApplyCase{"name_lookup_fails",
                  [](FakeLibraryServer&, RawDb& raw, state::AppState&) {
                    // The track was stored before the lookup, so its row stays although the
                    // command fails.
                    raw.exec("DROP TABLE playlists");
                  },
                  "Rock",
                  "error: find_playlist_id_by_name_ci: no such table: playlists",
                  {},
                  {},
                  {},
                  {},
                  {"a"}},
        ApplyCase{"create_refused",
                  [](FakeLibraryServer& s, RawDb&, state::AppState&) {
                    s.edit([](FakeLibrary& lib) {
                      // The server's code and message are passed on in the error, and no playlist
                      // row is cached for a create that was refused.
                      lib.refusals["createPlaylist"] = {50, "Not allowed"};
                    });
                  },
                  "Rock",
                  "error: Subsonic error 50: Not allowed",
                  kCreate,
                  {},
                  {},
                  {},
                  {"a"}},
        ApplyCase{"created_but_listing_fails",
                  [](FakeLibraryServer& s, RawDb&, state::AppState&) {
                    s.edit([](FakeLibrary& lib) {
                      lib.create_answers_playlist = false;
                      // The create has already gone through when the listing fails, so the server
                      // keeps an empty playlist that the cache knows nothing of.
                      lib.faults[{"getPlaylists", ""}] = Fault::SubsonicError;
                    });
                  },
                  "Rock",
                  "error: Subsonic error 0: Injected failure",
                  {"createPlaylist name=Rock", "getPlaylists"},
                  {"new1|Rock|"},
                  {},
                  {},
                  {"a"}},
        ApplyCase{"created_but_not_listed_under_its_name",
                  [](FakeLibraryServer& s, RawDb&, state::AppState&) {
                    s.edit([](FakeLibrary& lib) { lib.create_answers_playlist = false; });
                    // The server files the new playlist under another name.
                    s.on_request([&s](const std::string& endpoint, const std::string&) {
                      // The renaming has to wait for the listing, which follows the create: only
                      // then is the last playlist the new one.
                      if (endpoint != "getPlaylists") return;
                      s.edit([](FakeLibrary& lib) { lib.playlists.back().name = "Other"; });
                    });
                  },
                  "Rock",
                  "error: createPlaylist did not return playlist id",
                  {"createPlaylist name=Rock", "getPlaylists"},
                  {"new1|Other|"},
                  {},
                  {},
                  {"a"}},
        ApplyCase{"playlist_row_write_fails",
                  [](FakeLibraryServer&, RawDb& raw, state::AppState&) {
                    // The cached row is written after the create and before the add, so the server
                    // is left with an empty playlist and gets no second request.
                    refuse_inserts_into(raw, "playlists");
                  },
                  "Rock",
                  "error: upsert_playlist_row: refused",
                  kCreate,
                  {"new1|Rock|"},
                  {},
                  {},
                  {"a"}},
        ApplyCase{"membership_lookup_fails",
                  [](FakeLibraryServer&, RawDb& raw, state::AppState&) {
                    // The membership is looked up in the cache before the server is asked to add
                    // the track, so no update is sent.
                    raw.exec("DROP TABLE playlist_tracks");
                  },
                  "Rock",
                  "error: playlist_has_track: no such table: playlist_tracks",
                  kCreate,
                  {"new1|Rock|"},
                  {"new1|Rock|default"},
                  {},
                  {"a"}},
        // A refusal that says something does not exist is a failure, not "already there".
        ApplyCase{"add_refused_track_does_not_exist",
                  refuse_add("Song does not exist", 70),
                  "Rock",
                  "error: Subsonic error 70: Song does not exist",
                  kCreateAndAdd,
                  {"new1|Rock|"},
                  {"new1|Rock|default"},
                  {},
                  {"a"}},
        ApplyCase{"add_refused_playlist_not_found",
                  refuse_add("Playlist not found", 70),
                  "Rock",
                  "error: Subsonic error 70: Playlist not found",
                  kCreateAndAdd,
                  {"new1|Rock|"},
                  {"new1|Rock|default"},
                  {},
                  {"a"}},
        ApplyCase{"membership_write_fails",
                  [](FakeLibraryServer&, RawDb& raw, state::AppState&) {
                    // The server has taken the track by now, so the two sides differ: it lists a
                    // as a member while the cache does not.
                    refuse_inserts_into(raw, "playlist_tracks");
                  },
                  "Rock",
                  "error: append_playlist_track_if_missing insert: refused",
                  kCreateAndAdd,
                  {"new1|Rock|a"},
                  {"new1|Rock|default"},
                  {},
                  {"a"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The cached playlist is reused under its own spelling and keeps its colour; the typed name
// changes neither. The new member goes to position 1, after b at 0, and no create is sent.
TEST_F(TagTest, AnExistingTagIsFoundIgnoringAsciiCase) {
  seed({"p1", "Rock", {"b"}}, "red");
  EXPECT_EQ(text_of(apply_playlist_tag(state_, song("a"), " rOCK ")), "\"p1\"");
  EXPECT_EQ(server_.calls(), Rows{"updatePlaylist playlistId=p1 songIdToAdd=a"});
  EXPECT_EQ(cached_playlists(), Rows{"p1|Rock|red"});
  EXPECT_EQ(members(), (Rows{"p1|b|0", "p1|a|1"}));

  // Tagged already, as far as the cache knows: the server is not asked.
  server_.clear_requests();
  EXPECT_EQ(text_of(apply_playlist_tag(state_, song("a"), "rock")), "\"p1\"");
  EXPECT_EQ(server_.calls(), Rows{});
  EXPECT_EQ(server_playlists(), Rows{"p1|Rock|b,a"});
}

TEST_F(TagTest, TwoQuickAppliesOfANewNameCreateOnePlaylist) {
  // A slow create gives the second apply every chance to look the name up before the first
  // one has recorded the new playlist.
  server_.on_request([](const std::string& endpoint, const std::string&) {
    if (endpoint == "createPlaylist") std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  // The async policy puts each apply on a thread of its own. The default policy may put a call off
  // until get, and the two would then run one after the other.
  auto first = std::async(std::launch::async,
                          [&] { return text_of(apply_playlist_tag(state_, song("a"), "Chill")); });
  // Differs from the first name in case and in a trailing space, so the two are one tag only after
  // trimming and ignoring case.
  auto second = std::async(
      std::launch::async, [&] { return text_of(apply_playlist_tag(state_, song("b"), "chill ")); });
  // Both answers name the same playlist: whichever apply comes second must find the one the first
  // created.
  EXPECT_EQ(first.get(), "\"new1\"");
  EXPECT_EQ(second.get(), "\"new1\"");
  const Rows server = server_playlists();
  ASSERT_EQ(server.size(), 1u);
  // Either thread may win, and the winner's spelling names the playlist and its track comes first.
  EXPECT_TRUE(server[0] == "new1|Chill|a,b" || server[0] == "new1|chill|b,a") << server[0];
  // Both memberships reached the cache as well, not just the server.
  EXPECT_EQ(members().size(), 2u);
}

}  // namespace
}  // namespace halvo::commands::testing
