/*
 * Runs the search commands against a small cached library and a fake server. The fixture stores
 * one artist, one album and one song, with names chosen so that a query picks out particular
 * lists. The cache searches are checked for their exact answer, for sending no requests and for
 * the error when an index table is gone. The last test drops the cache and shows that the server
 * search still answers.
 */
#include <gtest/gtest.h>

#include "library_fixture.h"

namespace halvo::testing {
namespace {

class SearchTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    auto artist = make_artist("ar1", "Vesper Hollow");
    artist.artist_image_url = "http://img";
    store(artist);
    auto album = make_album("al1", "Nightfall", "ar1");
    // The title has no "vesp" in it, so the query "vesp" finds this album through its artist's
    // name.
    album.artist = "Vesper Hollow";
    store(album);
    auto song = make_song("s1", "Nocturne", "al1");
    // Differs from the album's artist so that "vesp" leaves the song list empty while "noct" still
    // finds the song by title.
    song.artist = "Someone Else";
    store(song);
  }
};

TEST_F(SearchTest, AllThreeListsAreAlwaysPresent) {
  EXPECT_EQ(call("search_all", {{"query", "noct"}}).value_or(""),
            R"({"artists":[],"albums":[],"songs":[{"id":"s1","title":"Nocturne","album":null,)"
            R"("album_id":"al1","artist":"Someone Else","artist_id":null,"track":null,"year":null,)"
            R"("genre":null,"duration":null,"bit_rate":null,"cover_art":null,"user_rating":null,)"
            R"("disc_number":null,"play_count":null,"created":null}]})");
  // The cache keeps no artist image and no album date: both are null here.
  auto found = call_json("search_all", {{"query", "vesp"}});
  // Stops the test on a wrong size, since the next line indexes element 0.
  ASSERT_EQ(found["artists"].size(), 1u);
  EXPECT_EQ(found["artists"][0]["artist_image_url"], nullptr);
  ASSERT_EQ(found["albums"].size(), 1u);
  EXPECT_EQ(found["albums"][0]["created"], nullptr);
  EXPECT_EQ(found["songs"], Json::array());
  EXPECT_EQ(call("search_all", {{"query", "zzz"}}).value_or(""),
            R"({"artists":[],"albums":[],"songs":[]})");

  EXPECT_EQ(ids_of(call_json("search_local", {{"query", "noct"}})),
            (std::vector<std::string>{"s1"}));
  // Checked after all the calls above, so it covers both search_all and search_local.
  EXPECT_EQ(server_.requests().size(), 0u);
}

struct FailingSearchCase {
  const char* name;
  const char* dropped;
  const char* error;
};
// Must stay in the struct's namespace, where GoogleTest finds it by argument-dependent lookup;
// otherwise a failure prints the struct's raw bytes.
void PrintTo(const FailingSearchCase& c, std::ostream* os) { *os << c.name; }

class FailingSearch : public SearchTest, public ::testing::WithParamInterface<FailingSearchCase> {};

// The first failing search ends the call with its text; nothing found before it is answered.
TEST_P(FailingSearch, RejectsWithTheFirstFailure) {
  raw_->exec(std::string("DROP TABLE ") + GetParam().dropped);
  // Any read first, so that the cache's connection knows the new schema before the search
  // prepares its statements (otherwise the first failure shows when a row is read).
  ASSERT_TRUE(call("get_cached_track", {{"id", "s1"}}));
  // "vesp" matches the artist and the album, so with tracks_fts dropped two lists have already
  // been found when the song search fails.
  EXPECT_EQ(error_of("search_all", {{"query", "vesp"}}), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailingSearch,
    ::testing::Values(FailingSearchCase{"Artists", "artists_fts",
                                        "Artist search prepare error: no such table: artists_fts"},
                      FailingSearchCase{"Albums", "albums_fts",
                                        "Album search prepare error: no such table: albums_fts"},
                      FailingSearchCase{"TracksAfterTheOthersFound", "tracks_fts",
                                        "Search prepare error: no such table: tracks_fts"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SearchTest, ServerSearchNeedsOnlyAClient) {
  drop_cache();
  EXPECT_EQ(error_of("search_all", {{"query", "a"}}), "Cache not initialized");
  EXPECT_EQ(error_of("search_local", {{"query", "a"}}), "Cache not initialized");

  server_.reply_ok("search3", R"("searchResult3":{"song":[{"id":"s5","title":"Far"}]})");
  auto found = call_json("search", {{"query", " Far Away "}});
  EXPECT_EQ(found["artist"], nullptr);
  EXPECT_EQ(found["album"], nullptr);
  EXPECT_EQ(found["song"][0]["id"], "s5");
  auto sent = server_.requests_to("search3").back();
  // The spaces around the query reach the server untrimmed.
  EXPECT_EQ(sent.param("query"), " Far Away ");
  EXPECT_FALSE(sent.param("songCount").has_value());
}

}  // namespace
}  // namespace halvo::testing
