/*
 * Checks what the library's reading commands answer and where the answer comes from: the cache
 * alone, the cache with the server as fallback, or the server alone. A test stores records through
 * the fixture or sets replies on the fake server, calls a command by name as the page does, then
 * compares the JSON and often the requests the server saw. That request count is what tells a
 * cached answer from a fetched one. Rows and replies must be in place before the call, and faults
 * are made after the rows are stored, since storing needs a working cache.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "library_fixture.h"
#include "subsonic/records_json.h"

namespace halvo::testing {
namespace {

// ---------------------------------------------------------------- from the cache alone

TEST_F(LibraryTest, AllAlbumsFillAMissingCoverWithTheAlbumIdAndKeepAnEmptyOne) {
  // Three albums for three states of the cover: set, missing and empty. Missing becomes the
  // album's own id, while an empty text counts as a value and stays.
  auto with_cover = make_album("al1", "Has Cover");
  with_cover.cover_art = "c1";
  with_cover.year = 2001;
  auto without = make_album("al2", "No Cover");
  without.year = 2000;
  auto empty = make_album("al3", "Empty Cover");
  empty.cover_art = "";
  for (const auto& a : {with_cover, without, empty}) store(a);

  auto answer = call("get_all_albums");
  ASSERT_TRUE(answer) << answer.error();
  constexpr auto tail = R"(,"song_count":null,"duration":null,)";
  // The whole text is compared, so the order of the keys and the nulls for unset fields are
  // checked too, which a comparison of parsed JSON would not do for the order.
  EXPECT_EQ(
      *answer,
      std::string("[") +
          R"({"id":"al1","name":"Has Cover","artist":null,"artist_id":null,"cover_art":"c1")" +
          tail + R"("year":2001,"genre":null,"created":null,"user_rating":null},)" +
          R"({"id":"al2","name":"No Cover","artist":null,"artist_id":null,"cover_art":"al2")" +
          tail + R"("year":2000,"genre":null,"created":null,"user_rating":null},)" +
          R"({"id":"al3","name":"Empty Cover","artist":null,"artist_id":null,"cover_art":"")" +
          tail + R"("year":null,"genre":null,"created":null,"user_rating":null}])");
  // The client is signed in and could have been asked, so zero requests shows that the cache alone
  // answered.
  EXPECT_EQ(server_.requests().size(), 0u);
}

struct PageCase {
  const char* name;
  const char* args;
  // The expected ids in order; the single entry "first 50" is a marker that the test expands.
  std::vector<std::string> ids;
};
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class TrackPages : public LibraryTest, public ::testing::WithParamInterface<PageCase> {};

// The defaults are the command's; the values reach the cache as they are.
TEST_P(TrackPages, AnswerTheCachePageForTheArguments) {
  // Sixty rows are more than the default page of 50, so a default limit that is lost or changed
  // shows. The two-digit padding makes text order equal number order; without it "t10" would sort
  // before "t2".
  for (int i = 0; i < 60; ++i) {
    auto s = make_song(fmt::format("t{:02}", i), fmt::format("Title {:02}", i));
    // The artists run against the titles, so that a sort by artist cannot be mistaken for a sort
    // by title. The other 57 tracks have no artist.
    if (i >= 57) s.artist = fmt::format("Artist {}", 60 - i);  // t57 "Artist 3" .. t59 "Artist 1"
    store(s);
  }
  auto answer = call_json("get_all_tracks", Json::parse(GetParam().args));
  std::vector<std::string> expected = GetParam().ids;
  // Replaces the marker by t00 to t49, which keeps fifty ids out of the table.
  if (expected.size() == 1 && expected[0] == "first 50") {
    expected.clear();
    for (int i = 0; i < 50; ++i) expected.push_back(fmt::format("t{:02}", i));
  }
  EXPECT_EQ(ids_of(answer), expected);
}

// An explicit null counts as a missing argument, but 0 is a real limit and gives an empty page. A
// limit of -1 from offset 58 runs to the last of the 60 rows. Descending by artist gives "Artist
// 3", "Artist 2", "Artist 1", that is t57, t58, t59. "Artist" and "DESC" are not recognised, so
// the default order answers with t00 and t01 and no error is raised.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackPages,
    ::testing::Values(
        PageCase{"Defaults", "{}", {"first 50"}},
        PageCase{"NullsTakeTheDefaults",
                 R"({"offset":null,"limit":null,"sortField":null,"sortDir":null})",
                 {"first 50"}},
        PageCase{"OffsetAndLimit", R"({"offset":55,"limit":3})", {"t55", "t56", "t57"}},
        PageCase{"NegativeLimitHasNoBound", R"({"offset":58,"limit":-1})", {"t58", "t59"}},
        PageCase{"ZeroLimit", R"({"limit":0})", {}},
        PageCase{"SortFieldAndDirection",
                 R"({"sortField":"artist","sortDir":"desc","limit":3})",
                 {"t57", "t58", "t59"}},
        PageCase{"SortWordsAreCaseSensitive",
                 R"({"sortField":"Artist","sortDir":"DESC","limit":2})",
                 {"t00", "t01"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LibraryTest, RatedTracksAndOneCachedTrack) {
  auto rated = make_song("t1", "B Rated");
  rated.user_rating = 4;
  // Size and suffix are set so that the nulls expected below prove the cache does not keep them.
  rated.size = 1234;
  rated.suffix = "mp3";
  rated.track = 7;
  auto also = make_song("t2", "A Rated");
  also.user_rating = 4;
  auto unrated = make_song("t3", "Unrated");
  // A rating of 0 means unrated here: this track must be missing from the lists below.
  unrated.user_rating = 0;
  for (const auto& s : {rated, also, unrated}) store(s);

  // Both have rating 4, so the title decides: "A Rated" comes before "B Rated", although t1 was
  // stored first.
  EXPECT_EQ(ids_of(call_json("get_cached_tracks_by_rating")),
            (std::vector<std::string>{"t2", "t1"}));
  // Offset 1 skips t2 and leaves t1, though the limit would allow five.
  EXPECT_EQ(ids_of(call_json("get_cached_tracks_by_rating", {{"offset", 1}, {"limit", 5}})),
            (std::vector<std::string>{"t1"}));

  // What the cache does not keep is null; the stored track number is "track".
  EXPECT_EQ(
      call("get_cached_track", {{"id", "t1"}}).value_or(""),
      R"({"id":"t1","title":"B Rated","album":null,"album_id":null,"artist":null,)"
      R"("artist_id":null,"track":7,"year":null,"genre":null,"size":null,)"
      R"("content_type":null,"suffix":null,"duration":null,"bit_rate":null,"path":null,)"
      R"("cover_art":null,"user_rating":4,"disc_number":null,"play_count":null,"created":null})");
  // An unknown id is a successful answer of JSON null, not an error.
  EXPECT_EQ(call("get_cached_track", {{"id", "nope"}}).value_or(""), "null");
  EXPECT_EQ(server_.requests().size(), 0u);
}

// ---------------------------------------------------------------- the track records

// A server track with every field set, each to a value of its own, as the server sends it and
// as the cache keeps it (no size, content type, suffix or path) in the two forms the commands
// answer: the cached track's sixteen keys and the track's twenty.
constexpr auto kFullServerSong =
    R"({"id":"s1","title":"Dawn","album":"First Light","albumId":"al1","artist":"Alpha",)"
    R"("artistId":"ar1","track":3,"year":2021,"genre":"Ambient","size":123456789012,)"
    R"("contentType":"audio/flac","suffix":"flac","duration":215,"bitRate":900,)"
    R"("path":"a/b.flac","coverArt":"c1","userRating":4,"discNumber":2,"playCount":12,)"
    R"("created":"2024-03-05T10:00:00Z"})";
// The list form: size, content type, suffix and path have no key at all. The server's camelCase
// names such as albumId turn into album_id.
constexpr auto kFullCachedTrack =
    R"({"id":"s1","title":"Dawn","album":"First Light","album_id":"al1","artist":"Alpha",)"
    R"("artist_id":"ar1","track":3,"year":2021,"genre":"Ambient","duration":215,"bit_rate":900,)"
    R"("cover_art":"c1","user_rating":4,"disc_number":2,"play_count":12,)"
    R"("created":"2024-03-05T10:00:00Z"})";
// The single-record form: the four fields the cache does not keep are present as null, which is
// the difference from the list form above.
constexpr auto kFullStoredSong =
    R"({"id":"s1","title":"Dawn","album":"First Light","album_id":"al1","artist":"Alpha",)"
    R"("artist_id":"ar1","track":3,"year":2021,"genre":"Ambient","size":null,)"
    R"("content_type":null,"suffix":null,"duration":215,"bit_rate":900,"path":null,)"
    R"("cover_art":"c1","user_rating":4,"disc_number":2,"play_count":12,)"
    R"("created":"2024-03-05T10:00:00Z"})";

// One command with the exact text it must answer for the same fully filled song, read from the
// cache or from the server.
struct TrackJsonCase {
  const char* name;
  const char* command;
  const char* args;
  bool from_server;  // without a cache, the server's track
  std::string expected;
};
void PrintTo(const TrackJsonCase& c, std::ostream* os) { *os << c.name; }

// Since each field of the song has a value of its own, two fields swapped on the way through the
// cache or into JSON would show in the text.
class TrackJson : public LibraryTest, public ::testing::WithParamInterface<TrackJsonCase> {};

// Every field reaches the page under its own key, in the record's order.
TEST_P(TrackJson, EveryFieldInItsPlace) {
  const auto& c = GetParam();
  if (c.from_server) {
    // With the cache gone, the genre command has to take the server's reply. This must come before
    // the call, or an empty cached page would be the answer.
    drop_cache();
    server_.reply_ok("getSongsByGenre",
                     std::string(R"("songsByGenre":{"song":[)") + kFullServerSong + "]}");
  } else {
    // Needed by the row that asks for the album itself; the song belongs to it through the albumId
    // in its JSON.
    store(make_album("al1", "First Light"));
    // Parsed from the same text the fake server would send, so both branches start from identical
    // data and can expect identical answers.
    store(subsonic::parse_json<subsonic::Song>(kFullServerSong).value());
  }
  auto answer = call(c.command, Json::parse(c.args));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, c.expected);
}

// The two genre rows expect the same text, so the page cannot tell a stored song from a fetched
// one: the fetched one loses its size, content type, suffix and path. get_cached_track and the
// songs inside get_album use the longer form with nulls. The album was stored without a cover, so
// its cover_art is its own id, al1.
INSTANTIATE_TEST_SUITE_P(
    Records, TrackJson,
    ::testing::Values(
        TrackJsonCase{"AllTracks", "get_all_tracks", "{}", false,
                      std::string("[") + kFullCachedTrack + "]"},
        TrackJsonCase{"RatedTracks", "get_cached_tracks_by_rating", "{}", false,
                      std::string("[") + kFullCachedTrack + "]"},
        TrackJsonCase{"GenreTracksStored", "get_songs_by_genre", R"({"genre":"Ambient"})", false,
                      std::string("[") + kFullCachedTrack + "]"},
        TrackJsonCase{"GenreTracksFromTheServer", "get_songs_by_genre", R"({"genre":"Ambient"})",
                      true, std::string("[") + kFullCachedTrack + "]"},
        TrackJsonCase{"LocalSearch", "search_local", R"({"query":"Dawn"})", false,
                      std::string("[") + kFullCachedTrack + "]"},
        TrackJsonCase{"OneCachedTrack", "get_cached_track", R"({"id":"s1"})", false,
                      kFullStoredSong},
        TrackJsonCase{"CachedAlbum", "get_album", R"({"id":"al1"})", false,
                      std::string(R"({"id":"al1","name":"First Light","artist":null,)"
                                  R"("artist_id":null,"cover_art":"al1","song_count":null,)"
                                  R"("duration":null,"year":null,"genre":null,"song":[)") +
                          kFullStoredSong + R"(],"user_rating":null})"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the cache first

enum class CacheState { Filled, Empty, Failing, Closed };

// One command against one state of the cache, with whether the server must be asked and one spot
// in the answer that betrays the source.
struct FallbackCase {
  const char* name;
  const char* command;
  const char* args;
  CacheState cache;
  bool server_asked;
  // A JSON pointer such as "/song/0/title", the title of the first song; an empty pointer stands
  // for the whole answer.
  const char* pointer;   // where in the answer to look
  const char* expected;  // the JSON found there
};
void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

// Gives the server an answer for each of the four commands in the table. Stored names begin with
// "Cached" and served ones with "Server", so a name alone tells where an answer came from.
class CacheFirst : public LibraryTest, public ::testing::WithParamInterface<FallbackCase> {
 protected:
  void SetUp() override {
    // The base has to run first: it creates the library and signs in.
    LibraryTest::SetUp();
    // The reply is the same whatever id is asked for, so the row asking for ar2 also gets "Server
    // Artist".
    server_.reply_ok("getArtist", R"("artist":{"id":"ar1","name":"Server Artist"})");
    server_.reply_ok("getAlbum", R"("album":{"id":"al1","name":"Server Album"})");
    server_.reply_ok(
        "getGenres",
        R"("genres":{"genre":[{"value":"Server Genre","songCount":1,"albumCount":1}]})");
    server_.reply_ok("getSongsByGenre",
                     R"("songsByGenre":{"song":[{"id":"s9","title":"Server Song","size":5}]})");
  }
};

// The server is asked only where the cache gives no usable answer; a cache failure never reaches
// the page.
TEST_P(CacheFirst, AnswersFromTheCacheOrTheServer) {
  const auto& c = GetParam();
  // Failing and Closed are filled too, so those rows differ from the stored ones only in the fault
  // made afterwards. Empty is left without rows.
  if (c.cache != CacheState::Empty) {
    store(make_artist("ar1", "Cached Artist"));
    store(make_album("al1", "Cached Album", "ar1"));
    // One artist, one album and one song are linked by id, which lets the album row find the song
    // and gives the genre "Jazz" a count of one song and one album.
    auto s = make_song("s1", "Cached Song", "al1");
    s.genre = "Jazz";
    store(s);
  }
  // Renaming through the second connection makes the cache's queries fail while the cache itself
  // stays open, unlike Closed, where there is no cache object. The artists table keeps its name,
  // so ar1 itself is still stored when get_artist falls back to the server.
  if (c.cache == CacheState::Failing) {
    raw_->exec("ALTER TABLE tracks RENAME TO tracks_away");
    raw_->exec("ALTER TABLE albums RENAME TO albums_away");
  }
  if (c.cache == CacheState::Closed) drop_cache();

  auto answer = call_json(c.command, Json::parse(c.args));
  // Both sides are parsed, so key order does not matter here. A pointer that leads nowhere makes
  // at() throw, which fails the test.
  EXPECT_EQ(answer.at(Json::json_pointer(c.pointer)), Json::parse(c.expected));
  // Exactly one request or none: a command that answers from the cache but also asks the server
  // fails here, as does one that asks twice.
  EXPECT_EQ(server_.requests().size(), c.server_asked ? 1u : 0u);
}

// An artist or album that is not stored sends the command to the server, and so does a genre list
// with nothing in it. A page of genre songs is different: once the cache can be read, an empty
// page is final. "jazz" does not match the stored "Jazz", and offset 1 lies past its single song,
// yet both answer [] without a request.
INSTANTIATE_TEST_SUITE_P(
    Cases, CacheFirst,
    ::testing::Values(FallbackCase{"ArtistStored", "get_artist", R"({"id":"ar1"})",
                                   CacheState::Filled, false, "/name", R"("Cached Artist")"},
                      FallbackCase{"ArtistNotStored", "get_artist", R"({"id":"ar2"})",
                                   CacheState::Filled, true, "/name", R"("Server Artist")"},
                      FallbackCase{"ArtistCacheFails", "get_artist", R"({"id":"ar1"})",
                                   CacheState::Failing, true, "/name", R"("Server Artist")"},
                      FallbackCase{"ArtistNoCache", "get_artist", R"({"id":"ar1"})",
                                   CacheState::Closed, true, "/name", R"("Server Artist")"},
                      FallbackCase{"AlbumStored", "get_album", R"({"id":"al1"})",
                                   CacheState::Filled, false, "/song/0/title", R"("Cached Song")"},
                      FallbackCase{"AlbumNotStored", "get_album", R"({"id":"al2"})",
                                   CacheState::Filled, true, "/name", R"("Server Album")"},
                      FallbackCase{"AlbumCacheFails", "get_album", R"({"id":"al1"})",
                                   CacheState::Failing, true, "/name", R"("Server Album")"},
                      FallbackCase{"AlbumNoCache", "get_album", R"({"id":"al1"})",
                                   CacheState::Closed, true, "/name", R"("Server Album")"},
                      FallbackCase{"GenresStored", "get_genres", "{}", CacheState::Filled, false,
                                   "", R"([{"value":"Jazz","song_count":1,"album_count":1}])"},
                      FallbackCase{"GenresNoneStored", "get_genres", "{}", CacheState::Empty, true,
                                   "/0/value", R"("Server Genre")"},
                      FallbackCase{"GenresCacheFails", "get_genres", "{}", CacheState::Failing,
                                   true, "/0/value", R"("Server Genre")"},
                      FallbackCase{"GenresNoCache", "get_genres", "{}", CacheState::Closed, true,
                                   "/0/value", R"("Server Genre")"},
                      FallbackCase{"GenreSongsStored", "get_songs_by_genre", R"({"genre":"Jazz"})",
                                   CacheState::Filled, false, "/0/title", R"("Cached Song")"},
                      FallbackCase{"GenreSongsEmptyPageIsFinal", "get_songs_by_genre",
                                   R"({"genre":"jazz"})", CacheState::Filled, false, "", "[]"},
                      FallbackCase{"GenreSongsPastTheEnd", "get_songs_by_genre",
                                   R"({"genre":"Jazz","offset":1})", CacheState::Filled, false, "",
                                   "[]"},
                      FallbackCase{"GenreSongsCacheFails", "get_songs_by_genre",
                                   R"({"genre":"Jazz"})", CacheState::Failing, true, "/0/title",
                                   R"("Server Song")"},
                      FallbackCase{"GenreSongsNoCache", "get_songs_by_genre", R"({"genre":"Jazz"})",
                                   CacheState::Closed, true, "/0/title", R"("Server Song")"}),
    [](const auto& info) { return std::string(info.param.name); });

// A stored parent without children is a complete answer: the lists are [] rather than null, and
// the server is not asked to fill them. The album gets its own id as cover, while the artist's
// cover stays null.
TEST_F(LibraryTest, CachedArtistAndAlbumWithoutChildrenAnswerEmptyLists) {
  store(make_artist("ar1", "Lonely"));
  store(make_album("al1", "Bare"));
  EXPECT_EQ(call("get_artist", {{"id", "ar1"}}).value_or(""),
            R"({"id":"ar1","name":"Lonely","album_count":null,"cover_art":null,"album":[]})");
  EXPECT_EQ(call("get_album", {{"id", "al1"}}).value_or(""),
            R"({"id":"al1","name":"Bare","artist":null,"artist_id":null,"cover_art":"al1",)"
            R"("song_count":null,"duration":null,"year":null,"genre":null,"song":[],)"
            R"("user_rating":null})");
  EXPECT_EQ(server_.requests().size(), 0u);
}

// Albums without a cover id take their own, from either source; the artist's own stays null.
TEST_F(LibraryTest, CoverFillOnTheServerPath) {
  // Nothing is stored in this test, so both commands go past the open cache to the server. Of the
  // two albums one has no cover and one an empty one, matching the rule checked for cached albums.
  server_.reply_ok("getArtist",
                   R"("artist":{"id":"ar1","name":"A","album":[{"id":"al1","name":"X"},)"
                   R"({"id":"al2","name":"Y","coverArt":""}]})");
  server_.reply_ok("getAlbum",
                   R"("album":{"id":"al3","name":"Z","song":[{"id":"s1","title":"T"}]})");
  auto artist = call_json("get_artist", {{"id", "ar1"}});
  EXPECT_EQ(artist["cover_art"], nullptr);
  EXPECT_EQ(artist["album"][0]["cover_art"], "al1");
  EXPECT_EQ(artist["album"][1]["cover_art"], "");
  auto album = call_json("get_album", {{"id", "al3"}});
  EXPECT_EQ(album["cover_art"], "al3");
  // The filling stops at the album: a song without a cover stays null even inside an album that
  // was filled.
  EXPECT_EQ(album["song"][0]["cover_art"], nullptr);
}

TEST_F(LibraryTest, ServerPathErrorsAndGenreSongsInTheCacheForm) {
  // Without the cache the four commands below have the server as their one source, so its errors
  // reach the page instead of being hidden by stored rows.
  drop_cache();
  // A successful reply with no album in it. For a single album that is an error, whereas the
  // missing genre list further down is answered as [].
  server_.reply_ok("getAlbum");
  EXPECT_EQ(error_of("get_album", {{"id", "al1"}}), "Album not found");
  // An HTTP failure is reported by its status and reason, not by the body "down".
  server_.reply("getArtist", {.status = 503, .body = "down"});
  EXPECT_EQ(error_of("get_artist", {{"id", "ar1"}}), "HTTP 503 Service Unavailable");
  server_.reply_ok("getGenres");
  EXPECT_EQ(call("get_genres").value_or(""), "[]");

  // The server sends size, suffix, content type and path so that their absence from the answer
  // below means they were dropped, not that they were never there.
  server_.reply_ok("getSongsByGenre",
                   R"("songsByGenre":{"song":[{"id":"s1","title":"T","size":9,"suffix":"mp3",)"
                   R"("contentType":"audio/mpeg","path":"a/b.mp3","track":3}]})");
  auto answer = call("get_songs_by_genre", {{"genre", "Rock"}});
  EXPECT_EQ(answer.value_or(""),
            R"([{"id":"s1","title":"T","album":null,"album_id":null,"artist":null,)"
            R"("artist_id":null,"track":3,"year":null,"genre":null,"duration":null,)"
            R"("bit_rate":null,"cover_art":null,"user_rating":null,"disc_number":null,)"
            R"("play_count":null,"created":null}])");
  // The call named only the genre, so count 50 and offset 0 are the defaults the command sends
  // itself.
  auto sent = server_.requests_to("getSongsByGenre").back();
  EXPECT_EQ(sent.param("genre"), "Rock");
  EXPECT_EQ(sent.param("count"), "50");
  EXPECT_EQ(sent.param("offset"), "0");
}

// ---------------------------------------------------------------- from the server alone

TEST_F(LibraryTest, ServerListsNeverReadTheCache) {
  // A decoy: if get_artists read the cache, "Cached" would show up in the answer.
  store(make_artist("ar1", "Cached"));
  // The server groups artists by letter; the answer is one flat list with the groups in their
  // order and the letters left out.
  server_.reply_ok("getArtists",
                   R"("artists":{"index":[{"name":"A","artist":[{"id":"a1","name":"Abba"}]},)"
                   R"({"name":"B","artist":[{"id":"b1","name":"Bach","albumCount":3}]}]})");
  EXPECT_EQ(
      call("get_artists").value_or(""),
      R"([{"id":"a1","name":"Abba","album_count":null,"cover_art":null,"artist_image_url":null},)"
      R"({"id":"b1","name":"Bach","album_count":3,"cover_art":null,"artist_image_url":null}])");
  // Takes the place of the earlier reply. With no artists at all the answer is an empty list and
  // not an error.
  server_.reply_ok("getArtists");
  EXPECT_EQ(call("get_artists").value_or(""), "[]");

  server_.reply_ok(
      "getAlbumList2",
      R"("albumList2":{"album":[{"id":"al1","name":"X"},{"id":"al2","name":"Y","coverArt":""}]})");
  // The null size counts as missing, so 50 is sent below. Covers are filled as elsewhere: al1 has
  // none and takes its id, while the empty one of al2 stays.
  auto albums = call_json("get_album_list", {{"listType", "recent"}, {"size", nullptr}});
  EXPECT_EQ(albums[0]["cover_art"], "al1");
  EXPECT_EQ(albums[1]["cover_art"], "");
  auto sent = server_.requests_to("getAlbumList2").back();
  EXPECT_EQ(sent.param("type"), "recent");
  EXPECT_EQ(sent.param("size"), "50");
  EXPECT_EQ(sent.param("offset"), "0");

  // Here the failure is stated in the reply's body, so it is reported as a Subsonic error with its
  // code, not as an HTTP status.
  server_.reply("getAlbumList2",
                {.body = FakeSubsonicServer::failed_envelope(0, "Unknown search type")});
  // The unknown list type and the offset of -1 are passed on unchanged; the refusal comes from the
  // server, not from a check in the command.
  EXPECT_EQ(error_of("get_album_list", {{"listType", "highest"}, {"size", 5}, {"offset", -1}}),
            "Subsonic error 0: Unknown search type");
  // Read again because the earlier value is a copy of the first request and would still hold 50
  // and 0.
  sent = server_.requests_to("getAlbumList2").back();
  EXPECT_EQ(sent.param("size"), "5");
  EXPECT_EQ(sent.param("offset"), "-1");
}

}  // namespace
}  // namespace halvo::testing
