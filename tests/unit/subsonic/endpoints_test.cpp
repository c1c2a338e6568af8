// Every endpoint operation against the loopback fake server: what it sends, how its payload
// becomes the result, and its own texts.

#include <gtest/gtest.h>

#include "fake_subsonic.h"
#include "subsonic/client.h"
#include "subsonic/records_json.h"

namespace halvo::subsonic {
namespace {

using testing::FakeReply;
using testing::FakeSubsonicServer;

// GoogleTest builds a new fixture for each test, so every test starts with its own server and an
// empty request log.
class Endpoints : public ::testing::Test {
 protected:
  // Must stay declared before client: members are initialised in order of declaration, and the
  // client's initialiser asks the server for its address and login. Destruction runs the other way
  // round, so the client goes first.
  FakeSubsonicServer server;
  SubsonicClient client{server.base_url(), server.user(), server.password()};

  // The members are raw JSON placed inside a successful envelope. An empty text gives an envelope
  // without a payload.
  void ok(const std::string& endpoint, std::string_view members) {
    server.reply_ok(endpoint, members);
  }
  // Expects exactly one request to the endpoint so far, so a test that calls it twice has to clear
  // the log in between or read the requests itself. EXPECT is used because ASSERT cannot leave a
  // function that returns a value, which is also why the empty log is handled by hand before
  // back().
  std::multimap<std::string, std::string> own_params(const std::string& endpoint) {
    auto sent = server.requests_to(endpoint);
    EXPECT_EQ(sent.size(), 1u);
    if (sent.empty()) return {};
    EXPECT_TRUE(sent.back().auth_ok);
    auto params = sent.back().params;
    // Each authentication pair has to be there exactly once before it is removed. The caller then
    // compares only what the operation added.
    for (const char* k : {"u", "t", "s", "v", "c", "f"}) {
      EXPECT_EQ(params.count(k), 1u) << k;
      params.erase(k);
    }
    return params;
  }
};

using Params = std::multimap<std::string, std::string>;

// ---------------------------------------------------------------- artists

struct ArtistsCase {
  // In a failing row, expected holds only the beginning of the parser's text, without the common
  // prefix.
  std::string name;
  std::string members;   // envelope members
  std::string expected;  // written list, or error beginning after "JSON parse error: "
  bool fails = false;
};

class GetArtistsTest : public Endpoints, public ::testing::WithParamInterface<ArtistsCase> {};

// The list is compared in its written form, which checks the order, the null fields and the number
// of artists in one step. The request itself must carry nothing beyond authentication.
TEST_P(GetArtistsTest, FlattensTheIndex) {
  ok("getArtists", GetParam().members);
  auto r = client.get_artists();
  if (GetParam().fails) {
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("JSON parse error: " + GetParam().expected)) << r.error();
  } else {
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(serialize(*r), GetParam().expected);
  }
  EXPECT_TRUE(own_params("getArtists").empty());
}

// The written form of an artist that arrived with an id and a name only: optional fields appear as
// null and are not dropped. For "a1" the name is "Na1", matching the names in the rows below.
std::string artist(std::string id) {
  return R"({"id":")" + id + R"(","name":"N)" + id +
         R"(","album_count":null,"cover_art":null,"artist_image_url":null})";
}

// Nothing to list is no error: a missing payload, null, an empty object and a null index all give
// an empty list. An empty array is different, because an array is read as the container's fields
// by position and the one field is missing. Groups are joined in the order received, and an artist
// listed under two groups is kept twice. A lone artist object where a list belongs is refused.
INSTANTIATE_TEST_SUITE_P(
    Replies, GetArtistsTest,
    ::testing::Values(
        ArtistsCase{"no_payload", "", "[]"}, ArtistsCase{"null_payload", R"("artists":null)", "[]"},
        ArtistsCase{"empty_object", R"("artists":{})", "[]"},
        ArtistsCase{"null_index", R"("artists":{"index":null})", "[]"},
        ArtistsCase{"empty_array_container_fails", R"("artists":[])",
                    "invalid length 0, expected struct ArtistsContainer with 1 element", true},
        ArtistsCase{"groups_in_order_empty_ones_leave_no_trace",
                    R"("artists":{"ignoredArticles":"The","index":[)"
                    R"({"name":"A","artist":[{"id":"a1","name":"Na1"},{"id":"a2","name":"Na2"}]},)"
                    R"({"name":"B"},{"name":"C","artist":null},{"name":"D","artist":[]},)"
                    R"({"name":"E","artist":[{"id":"e1","name":"Ne1"}]}]})",
                    "[" + artist("a1") + "," + artist("a2") + "," + artist("e1") + "]"},
        ArtistsCase{"artist_under_two_groups_twice",
                    R"("artists":{"index":[{"name":"A","artist":[{"id":"x","name":"Nx"}]},)"
                    R"({"name":"B","artist":[{"id":"x","name":"Nx"}]}]})",
                    "[" + artist("x") + "," + artist("x") + "]"},
        ArtistsCase{"group_without_name",
                    R"("artists":{"index":[{"artist":[{"id":"x","name":"Nx"}]}]})",
                    "missing field `name`", true},
        ArtistsCase{"single_artist_object",
                    R"("artists":{"index":[{"name":"A","artist":{"id":"x","name":"Nx"}}]})",
                    "invalid type: map, expected a sequence", true},
        ArtistsCase{"payload_key_twice", R"("artists":null,"artists":null)",
                    "duplicate field `artists`", true}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------- single records and "not found"

struct LookupCase {
  // One row type serves the three single-record lookups. An empty error means that the lookup must
  // succeed.
  std::string name;
  std::string members;
  std::string error;  // exact text or beginning; empty: success
};

// GoogleTest ties rows to a fixture class, so each lookup needs a class of its own although all
// three are alike. With one shared class, every row would run against all three endpoints.
class GetArtistTest : public Endpoints, public ::testing::WithParamInterface<LookupCase> {};
class GetAlbumTest : public Endpoints, public ::testing::WithParamInterface<LookupCase> {};
class GetPlaylistTest : public Endpoints, public ::testing::WithParamInterface<LookupCase> {};

// ASSERT leaves only this helper, so the calling test goes on to check the request even when the
// outcome was wrong. Comparing the beginning lets a row give either a full text or just its stable
// part.
template <class R>
void expect_outcome(const Result<R>& r, const std::string& error) {
  if (error.empty()) {
    EXPECT_TRUE(r.has_value()) << r.error();
  } else {
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with(error)) << r.error();
  }
}

// The request is checked for failing rows too: the id has to arrive unchanged, blank and ampersand
// included, whatever the answer was.
TEST_P(GetArtistTest, Outcome) {
  ok("getArtist", GetParam().members);
  expect_outcome(client.get_artist("ar 1&x"), GetParam().error);
  EXPECT_EQ(own_params("getArtist"), (Params{{"id", "ar 1&x"}}));
}

TEST_P(GetAlbumTest, Outcome) {
  ok("getAlbum", GetParam().members);
  expect_outcome(client.get_album("al-1"), GetParam().error);
  EXPECT_EQ(own_params("getAlbum"), (Params{{"id", "al-1"}}));
}

TEST_P(GetPlaylistTest, Outcome) {
  ok("getPlaylist", GetParam().members);
  expect_outcome(client.get_playlist("pl-1"), GetParam().error);
  EXPECT_EQ(own_params("getPlaylist"), (Params{{"id", "pl-1"}}));
}

// Shared by the three instantiations below, which take the same row type.
auto lookup_name = [](const auto& info) { return info.param.name; };

// A missing payload and a null one both mean "not found", while a payload that is there but
// malformed gives a parse error. One bad album inside the artist fails the whole lookup.
INSTANTIATE_TEST_SUITE_P(
    Replies, GetArtistTest,
    ::testing::Values(LookupCase{"found", R"("artist":{"id":"r","name":"N","album":[]})", ""},
                      LookupCase{"absent", "", "Artist not found"},
                      LookupCase{"null", R"("artist":null)", "Artist not found"},
                      LookupCase{"bad_album",
                                 R"("artist":{"id":"r","name":"N","album":[{"id":"a"}]})",
                                 "JSON parse error: missing field `name`"}),
    lookup_name);

// Songs need a "title" where albums and artists need a "name", hence the different field in the
// parse error.
INSTANTIATE_TEST_SUITE_P(
    Replies, GetAlbumTest,
    ::testing::Values(LookupCase{"found", R"("album":{"id":"a","name":"N","song":[]})", ""},
                      LookupCase{"absent", "", "Album not found"},
                      LookupCase{"null", R"("album":null)", "Album not found"},
                      LookupCase{"bad_track",
                                 R"("album":{"id":"a","name":"N","song":[{"id":"s"}]})",
                                 "JSON parse error: missing field `title`"}),
    lookup_name);

// A playlist without entries is still found. A lone entry object is refused here, although the
// playlist list further down does accept a lone playlist.
INSTANTIATE_TEST_SUITE_P(
    Replies, GetPlaylistTest,
    ::testing::Values(LookupCase{"found", R"("playlist":{"id":"p","name":"N"})", ""},
                      LookupCase{"absent", "", "Playlist not found"},
                      LookupCase{"null", R"("playlist":null)", "Playlist not found"},
                      LookupCase{
                          "entry_as_object",
                          R"("playlist":{"id":"p","name":"N","entry":{"id":"s","title":"T"}})",
                          "JSON parse error: invalid type: map, expected a sequence"}),
    lookup_name);

// The walks read an album's reply whole once and its songs again in batches: the outcome must be
// the one that reading it at once gives, whatever the reply's shape.
struct AlbumInBatchesCase {
  // The body is the complete reply, not just members, so that a row can also break the envelope or
  // put its status last.
  std::string name;
  std::string body;
};

class AlbumInBatches : public Endpoints,
                       public ::testing::WithParamInterface<AlbumInBatchesCase> {};

// Reads the same reply in both ways and uses the whole read as the yardstick, so no row needs an
// expected result.
TEST_P(AlbumInBatches, AnswerWhatTheWholeReadAnswers) {
  FakeReply reply;
  reply.body = GetParam().body;
  server.reply("getAlbum", reply);
  auto whole = client.get_album("a");
  auto parts = client.get_album_reply("a");
  // Both readings must agree on failure, and with the same text. A fault in the last song
  // therefore has to surface in get_album_reply itself, before a batch is handed out.
  ASSERT_EQ(parts.has_value(), whole.has_value()) << (whole ? parts.error() : whole.error());
  if (!whole) {
    EXPECT_EQ(parts.error(), whole.error());
    return;
  }
  EXPECT_EQ(parts->has_songs(), whole->song.has_value());
  AlbumDetail rebuilt = parts->album();
  // Needed because the written form tells an empty list from a missing one: with "song":[] no
  // batch comes, and without this step the rebuilt album would have no list at all.
  if (parts->has_songs()) rebuilt.song.emplace();
  std::vector<std::pair<std::size_t, bool>> batches;  // size, last
  // The batch is passed by non-const reference, so the handler may move the songs out of it.
  EXPECT_TRUE(parts->for_each_batch(2, [&](std::vector<Song>& batch, bool last) {
    batches.emplace_back(batch.size(), last);
    for (auto& song : batch) rebuilt.song->push_back(std::move(song));
    return true;
  }));
  EXPECT_EQ(serialize(rebuilt), serialize(*whole));
  EXPECT_EQ(parts->song_count(), whole->song ? whole->song->size() : 0);
  // Each batch but the final one has to be full, and only the final one may be marked as last.
  // Five songs in batches of two come as 2, 2 and 1, with the flags false, false and true.
  for (std::size_t i = 0; i < batches.size(); ++i) {
    const bool final_batch = i + 1 == batches.size();
    EXPECT_EQ(batches[i].second, final_batch) << i;
    if (!final_batch) {
      EXPECT_EQ(batches[i].first, 2u) << i;
    }
  }
  // A handler that answers false ends the reading.
  int calls = 0;
  // This is a second pass over the same reply, so a finished pass must not use it up. With songs,
  // the first false stops the reading after one call and makes the result false. Without songs the
  // handler is not called, nothing stops the reading, and the result is true.
  const bool read_all = parts->for_each_batch(2, [&](std::vector<Song>&, bool) {
    ++calls;
    return false;
  });
  EXPECT_EQ(read_all, parts->song_count() == 0);
  EXPECT_EQ(calls, parts->song_count() == 0 ? 0 : 1);
}

// Takes the album as raw text and does not check it, so that a row can pass an array, null or a
// broken piece.
std::string album_body(std::string_view album) {
  return FakeSubsonicServer::ok_envelope(std::string(R"("album":)") + std::string(album));
}

// The five-song row mixes forms within one list: an escaped title, an unknown nested field, a song
// given by position, and an album field after the list, which a reader that stopped at the songs
// would miss. In the positional album the songs are the tenth value. The row that fails after the
// album puts the status last, so the songs have been passed by the time the refusal is known, and
// it must still win. In "cut_short" the album's brackets stay open, so the envelope around it is
// not valid JSON.
INSTANTIATE_TEST_SUITE_P(
    Replies, AlbumInBatches,
    ::testing::Values(
        AlbumInBatchesCase{
            "five_songs",
            album_body(
                R"({"id":"a","name":"N","songCount":5,"song":[{"id":"s1","title":"T\u00e9"},)"
                R"({"id":"s2","title":"T","albumId":"a","discNumber":2},{"id":"s3","title":"T",)"
                R"("x":{"y":[1]}},["s4","T4"],{"id":"s5","title":"T","playCount":7}],"year":1999})")},
        AlbumInBatchesCase{"four_songs",
                           album_body(R"({"id":"a","name":"N","song":[{"id":"1","title":"A"},)"
                                      R"({"id":"2","title":"B"},{"id":"3","title":"C"},)"
                                      R"({"id":"4","title":"D"}]})")},
        AlbumInBatchesCase{"empty_list", album_body(R"({"id":"a","name":"N","song":[]})")},
        AlbumInBatchesCase{"no_list", album_body(R"({"id":"a","name":"N"})")},
        AlbumInBatchesCase{"null_list", album_body(R"({"id":"a","name":"N","song":null})")},
        AlbumInBatchesCase{"positional",
                           album_body(R"(["a","N",null,null,null,3,null,null,null,)"
                                      R"([{"id":"s1","title":"T"},{"id":"s2","title":"U"},)"
                                      R"({"id":"s3","title":"V"}],4])")},
        AlbumInBatchesCase{"absent", FakeSubsonicServer::ok_envelope()},
        AlbumInBatchesCase{"bad_last_track",
                           album_body(R"({"id":"a","name":"N","song":[{"id":"s1","title":"T"},)"
                                      R"({"id":"s2","title":"T"},{"id":"s3"}]})")},
        AlbumInBatchesCase{"song_list_twice",
                           album_body(R"({"id":"a","name":"N","song":[],"song":[]})")},
        AlbumInBatchesCase{
            "failed_after_the_album",
            R"({"subsonic-response":{"album":{"id":"a","name":"N","song":[{"id":"s","title":"T"}]},)"
            R"("status":"failed","version":"1","error":{"code":70,"message":"Gone"}}})"},
        AlbumInBatchesCase{"cut_short", album_body(R"({"id":"a","name":"N","song":[{"id":"s1")")}),
    [](const auto& info) { return info.param.name; });

// The reply holds an album beside the error, and the failed status must outrank it. Sending the
// same body for getArtist shows that the text is the server's: it still speaks of an album and
// does not turn into "Artist not found".
TEST_F(Endpoints, NotFoundTextsGiveWayToTheServersError) {
  FakeReply failed;
  failed.body =
      R"({"subsonic-response":{"status":"failed","version":"1",)"
      R"("error":{"code":70,"message":"Album not found."},"album":{"id":"a","name":"N"}}})";
  server.reply("getAlbum", failed);
  EXPECT_EQ(client.get_album("a").error(), "Subsonic error 70: Album not found.");
  server.reply("getArtist", failed);
  EXPECT_EQ(client.get_artist("a").error(), "Subsonic error 70: Album not found.");
}

TEST_F(Endpoints, PlaylistEntriesKeepOrderAndDuplicates) {
  ok("getPlaylist", R"("playlist":{"id":"p","name":"N","entry":[{"id":"1","title":"A"},)"
                    R"({"id":"2","title":"B"},{"id":"1","title":"A"}]})");
  auto r = client.get_playlist("p");
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_TRUE(r->entry.has_value());
  ASSERT_EQ(r->entry->size(), 3u);
  // The third entry repeats the first. A playlist may hold a song twice, and removal works by
  // index, so merging duplicates would shift the positions.
  EXPECT_EQ((*r->entry)[2].id, "1");

  ok("getPlaylist", R"("playlist":{"id":"p","name":"N"})");
  // Without an "entry" key the field stays empty, so callers have to check for it before they walk
  // the songs.
  EXPECT_FALSE(client.get_playlist("p")->entry.has_value());
}

// ---------------------------------------------------------------- lists

TEST_F(Endpoints, AlbumListSendsTypeSizeOffset) {
  ok("getAlbumList2",
     R"("albumList2":{"album":[{"id":"a","name":"N","coverArt":"c"},{"id":"b","name":"M"}]})");
  // The values are sent as given, so a size of -1 reaches the server and is not clamped or left
  // out.
  auto r = client.get_album_list("recent", -1, 0);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].cover_art, "c");
  EXPECT_EQ((*r)[1].cover_art, std::nullopt);
  EXPECT_EQ(own_params("getAlbumList2"),
            (Params{{"type", "recent"}, {"size", "-1"}, {"offset", "0"}}));
}

// Each row names the endpoint it serves, and the test picks the client call from that name.
struct EmptyListCase {
  std::string name;
  std::string endpoint;
  std::string members;
  bool fails = false;
};

class EmptyListTest : public Endpoints, public ::testing::WithParamInterface<EmptyListCase> {};

TEST_P(EmptyListTest, GivesAnEmptyListOrFails) {
  ok(GetParam().endpoint, GetParam().members);
  // Starts without a value, so a failed call cannot pass for an empty list: nullopt is not equal
  // to 0.
  std::optional<std::size_t> size;
  std::string error;
  // Has to be generic because the four operations return lists of different types. It keeps only
  // what the checks need, the size or the error.
  auto take = [&](const auto& r) {
    if (r) {
      size = r->size();
    } else {
      error = r.error();
    }
  };
  // At most one of these calls runs. A row with a misspelt endpoint would run none, leave size and
  // error untouched and so fail in either branch.
  if (GetParam().endpoint == "getAlbumList2") take(client.get_album_list("newest", 50, 0));
  if (GetParam().endpoint == "getGenres") take(client.get_genres());
  if (GetParam().endpoint == "getSongsByGenre") take(client.get_songs_by_genre("Rock", 50, 0));
  if (GetParam().endpoint == "getPlaylists") take(client.get_playlists());
  if (GetParam().fails) {
    EXPECT_TRUE(error.starts_with("JSON parse error: ")) << error;
  } else {
    EXPECT_EQ(size, 0u) << error;
  }
}

// Absent, null, an empty object and an empty list all count as nothing to show. A lone object is
// not taken for a list of one by albums, genres and songs. A null song count fails, although
// leaving the count out is allowed. For playlists an empty array passes as the container, unlike
// for artists, but an array of two values is too long for it.
INSTANTIATE_TEST_SUITE_P(
    Replies, EmptyListTest,
    ::testing::Values(
        EmptyListCase{"albums_absent", "getAlbumList2", ""},
        EmptyListCase{"albums_null", "getAlbumList2", R"("albumList2":null)"},
        EmptyListCase{"albums_empty_object", "getAlbumList2", R"("albumList2":{})"},
        EmptyListCase{"albums_null_list", "getAlbumList2", R"("albumList2":{"album":null})"},
        EmptyListCase{"albums_empty_list", "getAlbumList2", R"("albumList2":{"album":[]})"},
        EmptyListCase{"albums_single_object", "getAlbumList2",
                      R"("albumList2":{"album":{"id":"a","name":"N"}})", true},
        EmptyListCase{"albums_second_without_name", "getAlbumList2",
                      R"("albumList2":{"album":[{"id":"a","name":"N"},{"id":"b"}]})", true},
        EmptyListCase{"genres_absent", "getGenres", ""},
        EmptyListCase{"genres_null", "getGenres", R"("genres":null)"},
        EmptyListCase{"genres_empty_object", "getGenres", R"("genres":{})"},
        EmptyListCase{"genres_empty_list", "getGenres", R"("genres":{"genre":[]})"},
        EmptyListCase{"genres_single_object", "getGenres", R"("genres":{"genre":{"value":"R"}})",
                      true},
        EmptyListCase{"genres_null_count", "getGenres",
                      R"("genres":{"genre":[{"value":"R","songCount":null}]})", true},
        EmptyListCase{"genres_payload_text", "getGenres", R"("genres":"x")", true},
        EmptyListCase{"songs_absent", "getSongsByGenre", ""},
        EmptyListCase{"songs_null", "getSongsByGenre", R"("songsByGenre":null)"},
        EmptyListCase{"songs_empty_object", "getSongsByGenre", R"("songsByGenre":{})"},
        EmptyListCase{"songs_empty_list", "getSongsByGenre", R"("songsByGenre":{"song":[]})"},
        EmptyListCase{"songs_single_object", "getSongsByGenre",
                      R"("songsByGenre":{"song":{"id":"s","title":"T"}})", true},
        EmptyListCase{"playlists_absent", "getPlaylists", ""},
        EmptyListCase{"playlists_null", "getPlaylists", R"("playlists":null)"},
        EmptyListCase{"playlists_empty_object", "getPlaylists", R"("playlists":{})"},
        EmptyListCase{"playlists_empty_array", "getPlaylists", R"("playlists":[])"},
        EmptyListCase{"playlist_null", "getPlaylists", R"("playlists":{"playlist":null})"},
        EmptyListCase{"playlist_empty_array", "getPlaylists", R"("playlists":{"playlist":[]})"},
        EmptyListCase{"playlists_two_values", "getPlaylists", R"("playlists":[null,null])", true}),
    [](const auto& info) { return info.param.name; });

// Counts are accepted in both the camel-case and the underscore spelling, but are written back
// with underscores only. Counts that are left out become 0, as for "Pop".
TEST_F(Endpoints, GenresReadBothSpellings) {
  ok("getGenres", R"("genres":{"genre":[{"value":"Rock","songCount":3,"albumCount":1},)"
                  R"({"value":"Jazz","song_count":3,"album_count":1},{"value":"Pop"}]})");
  auto r = client.get_genres();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(serialize(*r), R"([{"value":"Rock","song_count":3,"album_count":1},)"
                           R"({"value":"Jazz","song_count":3,"album_count":1},)"
                           R"({"value":"Pop","song_count":0,"album_count":0}])");
}

TEST_F(Endpoints, SongsByGenreSendsItsThreePairs) {
  ok("getSongsByGenre", R"("songsByGenre":{"song":[{"id":"s","title":"T"}]})");
  ASSERT_EQ(client.get_songs_by_genre("Hip Hop", 50, 0)->size(), 1u);
  EXPECT_EQ(own_params("getSongsByGenre"),
            (Params{{"genre", "Hip Hop"}, {"count", "50"}, {"offset", "0"}}));
  // The decoded parameters cannot show how the blank travelled, so the raw query is checked for
  // the plus sign as well.
  auto raw = server.requests_to("getSongsByGenre")[0].raw_query;
  EXPECT_NE(raw.find("genre=Hip+Hop"), std::string::npos) << raw;
  // own_params expects a single request to the endpoint, so the first one has to be cleared before
  // the second call is checked.
  server.clear_requests();
  // An empty genre is still sent as a pair with no value; it is not dropped.
  ASSERT_TRUE(client.get_songs_by_genre("", 1, 2).has_value());
  EXPECT_EQ(own_params("getSongsByGenre"),
            (Params{{"genre", ""}, {"count", "1"}, {"offset", "2"}}));
}

// ---------------------------------------------------------------- playlists list (one or many)

struct PlaylistsCase {
  // An empty error marks a row that must succeed with the given ids. Failing rows leave the ids
  // empty, and they are not compared.
  std::string name;
  std::string members;
  std::vector<std::string> ids;  // expected ids in order
  std::string error;             // beginning after "JSON parse error: "
};

class GetPlaylistsTest : public Endpoints, public ::testing::WithParamInterface<PlaylistsCase> {};

// Ids are compared in order, so the test also shows that playlists of the same name stay separate
// and keep the server's order.
TEST_P(GetPlaylistsTest, ReadsOneOrMany) {
  ok("getPlaylists", GetParam().members);
  auto r = client.get_playlists();
  if (!GetParam().error.empty()) {
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("JSON parse error: " + GetParam().error)) << r.error();
    return;
  }
  ASSERT_TRUE(r.has_value()) << r.error();
  std::vector<std::string> ids;
  for (const auto& p : *r) ids.push_back(p.id);
  EXPECT_EQ(ids, GetParam().ids);
}

// This one text stands for every mismatch, so it does not tell which playlist or which field was
// at fault.
const std::string kOneOrMany = "data did not match any variant of untagged enum OneOrMany";

// A playlist may stand alone or in a list, and both it and its container may be given by position.
// In ["1","a",3,4,"c","o"] the elements are no playlists, so the array is read as the fields of
// one playlist with the id "1". In [[...]] the outer array is the container and the inner one the
// list. A single bad playlist fails the entire reply; the good ones before it are not returned.
INSTANTIATE_TEST_SUITE_P(
    Replies, GetPlaylistsTest,
    ::testing::Values(
        PlaylistsCase{"array",
                      R"("playlists":{"playlist":[{"id":"1","name":"a"},{"id":"2","name":"a"}]})",
                      {"1", "2"}},
        PlaylistsCase{
            "one_standing_alone", R"("playlists":{"playlist":{"id":"1","name":"a"}})", {"1"}},
        PlaylistsCase{"one_positional", R"("playlists":{"playlist":["1","a",3,4,"c","o"]})", {"1"}},
        PlaylistsCase{"container_positional", R"("playlists":[[{"id":"1","name":"a"}]])", {"1"}},
        PlaylistsCase{
            "one_bad_in_array",
            R"("playlists":{"playlist":[{"id":"1","name":"a"},{"id":"2","name":"b"},{"name":"c"}]})",
            {},
            kOneOrMany},
        PlaylistsCase{"text", R"("playlists":{"playlist":"x"})", {}, kOneOrMany},
        PlaylistsCase{"number", R"("playlists":{"playlist":5})", {}, kOneOrMany},
        PlaylistsCase{"empty_object", R"("playlists":{"playlist":{}})", {}, kOneOrMany},
        PlaylistsCase{"public_as_text",
                      R"("playlists":{"playlist":[{"id":"1","name":"a","public":"true"}]})",
                      {},
                      kOneOrMany}),
    [](const auto& info) { return info.param.name; });

// Three cases have to stay apart: a missing colour becomes "default", an explicit null stays
// empty, and a given colour is kept. Treating null like a missing key would break the second
// check.
TEST_F(Endpoints, PlaylistColoursFromTheServer) {
  ok("getPlaylists", R"("playlists":{"playlist":[{"id":"1","name":"a"},)"
                     R"({"id":"2","name":"b","color":null},{"id":"3","name":"c","color":"red"}]})");
  auto r = client.get_playlists();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)[0].color, "default");
  EXPECT_EQ((*r)[1].color, std::nullopt);
  EXPECT_EQ((*r)[2].color, "red");
}

// ---------------------------------------------------------------- search

TEST_F(Endpoints, SearchSendsOnlyTheQuery) {
  ok("search3", "");
  auto none = client.search("rock & roll");
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_EQ(serialize(*none), R"({"artist":[],"album":[],"song":[]})");
  // Checked before the later searches, because own_params accepts only one request to the
  // endpoint. The ampersand belongs to the query text and must not start a new parameter.
  EXPECT_EQ(own_params("search3"), (Params{{"query", "rock & roll"}}));

  // An empty result object leaves all three lists null, whereas a missing or null result gives
  // three empty lists. Code that reads a result has to cope with both forms.
  ok("search3", R"("searchResult3":{})");
  EXPECT_EQ(serialize(*client.search("")), R"({"artist":null,"album":null,"song":null})");
  ok("search3", R"("searchResult3":null)");
  EXPECT_EQ(serialize(*client.search("")), R"({"artist":[],"album":[],"song":[]})");
  // A lone song object is refused, as in the other song lists.
  ok("search3", R"("searchResult3":{"song":{"id":"1","title":"T"}})");
  EXPECT_TRUE(client.search("x").error().starts_with("JSON parse error: "));
}

// ---------------------------------------------------------------- playlist changes

TEST_F(Endpoints, CreateUsesTheReturnedPlaylist) {
  // The reply already holds the new playlist, so it is used as it is and no second request is
  // made. The missing colour is filled in just as for listed playlists.
  ok("createPlaylist", R"("playlist":{"id":"p9","name":"Mix"})");
  auto r = client.create_playlist("Mix");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->id, "p9");
  EXPECT_EQ(r->color, "default");
  EXPECT_EQ(own_params("createPlaylist"), (Params{{"name", "Mix"}}));
  EXPECT_EQ(server.count("getPlaylists"), 0u);
}

// Either id or error is filled in, and an empty error selects the success branch.
struct CreateFallbackCase {
  std::string name;
  std::string create_members;  // of the createPlaylist reply
  std::string list_members;    // of the getPlaylists reply
  std::string requested;
  std::string id;     // expected id
  std::string error;  // or expected text beginning
  // How often getPlaylists must have been asked, which tells a failed lookup (1) from a failure
  // that comes before it (0).
  std::size_t lookups;
};

class CreateFallbackTest : public Endpoints,
                           public ::testing::WithParamInterface<CreateFallbackCase> {};

TEST_P(CreateFallbackTest, LooksTheNameUp) {
  const auto& c = GetParam();
  // Both replies are set before the call, because create_playlist asks for the list by itself when
  // the first reply holds no playlist.
  ok("createPlaylist", c.create_members);
  ok("getPlaylists", c.list_members);
  auto r = client.create_playlist(c.requested);
  if (c.error.empty()) {
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->id, c.id);
  } else {
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
  }
  EXPECT_EQ(server.count("getPlaylists"), c.lookups);
}

// Holds two names that differ only in case, to show which of them a lookup picks, and one that
// begins with a capital letter outside ASCII.
const std::string kListed =
    R"("playlists":{"playlist":[{"id":"1","name":"Other"},{"id":"2","name":"Road Trip"},)"
    R"({"id":"3","name":"road trip"},{"id":"4","name":"\u00c4rger"}]})";

// The lookup takes the first name that matches without regard to ASCII case: "road trip" gives id
// 2, although id 3 is spelt exactly like it. Letters outside ASCII are not folded, so a small
// a-umlaut does not find the capital one. If the list cannot be read, its parse error is passed
// on. A playlist that is present but malformed is an error at once and triggers no lookup.
INSTANTIATE_TEST_SUITE_P(
    Replies, CreateFallbackTest,
    ::testing::Values(
        CreateFallbackCase{"no_playlist_key", "", kListed, "road trip", "2", "", 1},
        CreateFallbackCase{"null_playlist", R"("playlist":null)", kListed, "ROAD TRIP", "2", "", 1},
        CreateFallbackCase{"non_ascii_case_does_not_match", "", kListed, "\xC3\xA4rger", "",
                           "createPlaylist did not return playlist id", 1},
        CreateFallbackCase{"lookup_fails", "", R"("playlists":{"playlist":5})", "x", "",
                           "JSON parse error: data did not match", 1},
        CreateFallbackCase{"playlist_without_id", R"("playlist":{"name":"x"})", kListed, "x", "",
                           "JSON parse error: missing field `id`", 0}),
    [](const auto& info) { return info.param.name; });

// Looking the name up after a refusal could return an older playlist of the same name as if it had
// just been created.
TEST_F(Endpoints, CreateRefusedByTheServerLooksNothingUp) {
  FakeReply refused;
  refused.body = FakeSubsonicServer::failed_envelope(50, "Not allowed");
  server.reply("createPlaylist", refused);
  EXPECT_EQ(client.create_playlist("x").error(), "Subsonic error 50: Not allowed");
  EXPECT_EQ(server.count("getPlaylists"), 0u);
}

TEST_F(Endpoints, ChangesSendOneChangeEach) {
  // These operations report success or failure only, so a payload that would be no valid playlist
  // must not disturb them.
  for (const char* e : {"updatePlaylist", "deletePlaylist"})
    ok(e, R"("playlist":{"weird":true},"extra":[1,2])");
  ASSERT_TRUE(client.add_to_playlist("p 1", "s&2").has_value());
  ASSERT_TRUE(client.remove_from_playlist("p", {0}).has_value());
  // Several indices go out in one request, as a repeated parameter. Equal keys in a multimap are
  // compared in stored order, so the check also fixes that 12 comes before 3 and that the client
  // does not sort them.
  ASSERT_TRUE(client.remove_from_playlist("p", {12, 3}).has_value());
  // A negative index is passed on unchanged and left to the server to judge.
  ASSERT_TRUE(client.remove_from_playlist("p", {-1}).has_value());
  ASSERT_TRUE(client.rename_playlist("p", "a & b = c").has_value());
  ASSERT_TRUE(client.delete_playlist("p").has_value());
  auto sent = server.requests_to("updatePlaylist");
  ASSERT_EQ(sent.size(), 5u);
  // Five requests went to the same endpoint, so own_params, which expects just one, cannot be used
  // here.
  auto strip = [](std::multimap<std::string, std::string> p) {
    for (const char* k : {"u", "t", "s", "v", "c", "f"}) p.erase(k);
    return p;
  };
  EXPECT_EQ(strip(sent[0].params), (Params{{"playlistId", "p 1"}, {"songIdToAdd", "s&2"}}));
  EXPECT_EQ(strip(sent[1].params), (Params{{"playlistId", "p"}, {"songIndexToRemove", "0"}}));
  EXPECT_EQ(strip(sent[2].params),
            (Params{{"playlistId", "p"}, {"songIndexToRemove", "12"}, {"songIndexToRemove", "3"}}));
  EXPECT_EQ(strip(sent[3].params), (Params{{"playlistId", "p"}, {"songIndexToRemove", "-1"}}));
  EXPECT_EQ(strip(sent[4].params), (Params{{"playlistId", "p"}, {"name", "a & b = c"}}));
  // Deleting names the playlist "id", while the updates call it "playlistId". Only one such
  // request was sent, so own_params fits.
  EXPECT_EQ(own_params("deletePlaylist"), (Params{{"id", "p"}}));

  FakeReply refused;
  // An error code of 0 has to be reported like any other and must not be taken for the absence of
  // an error.
  refused.body = FakeSubsonicServer::failed_envelope(0, "Song already in playlist");
  server.reply("updatePlaylist", refused);
  EXPECT_EQ(client.add_to_playlist("p", "s").error(), "Subsonic error 0: Song already in playlist");
}

}  // namespace
}  // namespace halvo::subsonic
