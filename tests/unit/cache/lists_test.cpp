/*
 * Checks which rows the cache's list and lookup reads return, in what order, and how they fail on
 * a stored value they cannot represent. Tests store rows through the upsert calls, read them back
 * and mostly compare ids in sequence, so an expected list pins the sort order as well as the
 * filter. Sorting and paging run as case tables over the same four tracks, which are stored anew
 * for each case. The bad-value cases instead alter stored rows through a second connection between
 * the write and the read.
 */
#include "cache_fixture.h"

namespace halvo::cache::testing {
namespace {

using Ids = std::vector<std::string>;

// Four tracks whose titles sort "Alpha" < "Charlie" < "Delta" < "beta" byte for byte, with
// missing values in every sortable column of "beta".
class TrackPages : public CacheTest {
 protected:
  // Overriding replaces the fixture's SetUp, so it is called explicitly, and first, before the
  // cache is used. Alpha and Delta share a play count, and Charlie and Delta an artist, to show
  // how ties fall.
  void SetUp() override {
    CacheTest::SetUp();
    auto a = song("a", "Alpha");
    a.artist = "Zed";
    a.play_count = 5;
    a.user_rating = 3;
    a.created = "2021";
    auto b = song("b", "beta");
    auto c = song("c", "Charlie");
    c.artist = "Abe";
    c.play_count = 0;
    c.user_rating = 0;
    c.created = "2020";
    auto d = song("d", "Delta");
    d.artist = "Abe";
    d.play_count = 5;
    d.user_rating = 5;
    d.created = "2022";
    for (const auto& s : {a, b, c, d}) ASSERT_TRUE(cache->upsert_track(s));
  }
};

// `field` and `dir` go to the cache exactly as written here, so a case can pass an unknown column,
// other letter case or SQL text.
struct SortCase {
  std::string name;
  std::string field;
  std::string dir;
  Ids expected;
};

class TrackSort : public TrackPages, public ::testing::WithParamInterface<SortCase> {};

TEST_P(TrackSort, OrdersByWhitelistedColumnMissingLast) {
  const auto& c = GetParam();
  auto page = cache->get_tracks_paged(0, 50, c.field, c.dir);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(ids(*page), c.expected);
}

// Descending order reverses the values but neither the place of missing ones nor the ties:
// play_count desc gives a and d (both 5, Alpha before Delta), then c (0, a real value), then b
// (none). An unlisted field falls back to title yet keeps its direction, as "album" with "desc"
// shows. Only the exact text "desc" descends; the empty, upper-case and longer directions here all
// ascend.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackSort,
    ::testing::Values(
        SortCase{"title_asc", "title", "asc", {"a", "c", "d", "b"}},
        SortCase{"title_desc", "title", "desc", {"b", "d", "c", "a"}},
        SortCase{"artist_asc", "artist", "asc", {"c", "d", "a", "b"}},
        SortCase{"artist_desc", "artist", "desc", {"a", "c", "d", "b"}},
        SortCase{"play_count_asc", "play_count", "asc", {"c", "a", "d", "b"}},
        SortCase{"play_count_desc", "play_count", "desc", {"a", "d", "c", "b"}},
        SortCase{"user_rating_asc", "user_rating", "asc", {"c", "a", "d", "b"}},
        SortCase{"user_rating_desc", "user_rating", "desc", {"d", "a", "c", "b"}},
        SortCase{"created_asc", "created", "", {"c", "a", "d", "b"}},
        SortCase{"created_desc", "created", "desc", {"d", "a", "c", "b"}},
        SortCase{"other_case_field_is_title", "Artist", "asc", {"a", "c", "d", "b"}},
        SortCase{"unknown_field_is_title", "album", "desc", {"b", "d", "c", "a"}},
        SortCase{"sql_in_field_is_title", "artist; DROP TABLE tracks", "asc", {"a", "c", "d", "b"}},
        SortCase{"empty_field_is_title", "", "", {"a", "c", "d", "b"}},
        SortCase{"upper_case_dir_ascends", "artist", "DESC", {"c", "d", "a", "b"}},
        SortCase{"sql_in_dir_ascends", "title", "desc, id", {"a", "c", "d", "b"}}),
    [](const auto& info) { return info.param.name; });

struct PageCase {
  std::string name;
  int32_t offset;
  int32_t limit;
  Ids expected;
};

class TrackPaging : public TrackPages, public ::testing::WithParamInterface<PageCase> {};

TEST_P(TrackPaging, LimitAndOffsetPassUnchanged) {
  const auto& c = GetParam();
  auto page = cache->get_tracks_paged(c.offset, c.limit, "title", "asc");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(ids(*page), c.expected);
}

// By title the full order is a, c, d, b. Offset 1 with limit 2 therefore gives c and d, and offset
// 2 with limit -1 gives all that remains, d and b. Offset -5 skips nothing, so its limit of 2
// still yields a and c.
INSTANTIATE_TEST_SUITE_P(Cases, TrackPaging,
                         ::testing::Values(PageCase{"middle", 1, 2, {"c", "d"}},
                                           PageCase{"zero_limit", 0, 0, {}},
                                           PageCase{"past_end", 4, 10, {}},
                                           PageCase{"negative_limit_is_all", 2, -1, {"d", "b"}},
                                           PageCase{"negative_offset_is_start", -5, 2, {"a", "c"}}),
                         [](const auto& info) { return info.param.name; });

// Charlie already has a rating of 0 and beta is given -2, which leaves Delta (5) ahead of Alpha
// (3): the highest rating comes first.
TEST_F(TrackPages, RatedListSkipsZeroNegativeAndMissing) {
  ASSERT_TRUE(cache->set_track_rating("b", -2));
  auto rated = cache->get_tracks_by_rating(0, 50);
  ASSERT_TRUE(rated) << rated.error();
  EXPECT_EQ(ids(*rated), (Ids{"d", "a"}));
}

// The stored genres differ only in case, a trailing space, emptiness or absence, so any trimming
// or case folding in the match would change the results below.
TEST_F(CacheTest, GenreListIsExactAndOrderedByArtistAlbumTrack) {
  const auto make = [](std::string id, std::optional<std::string> artist, std::string al,
                       int32_t disc, int32_t track, std::optional<std::string> genre) {
    auto s = song(std::move(id), "x");
    s.artist = std::move(artist);
    s.album = std::move(al);
    s.disc_number = disc;
    s.track = track;
    s.genre = std::move(genre);
    return s;
  };
  for (const auto& s :
       {make("d1t2", "Band", "Record", 1, 2, "Rock"), make("d2t1", "Band", "Record", 2, 1, "Rock"),
        make("d1t1", "Band", "Record", 1, 1, "Rock"), make("noartist", {}, "Z", 1, 9, "Rock"),
        make("lower", "Band", "Record", 1, 3, "rock"),
        make("blank", "Band", "Record", 1, 4, "Rock "), make("empty", "Band", "Record", 1, 5, ""),
        make("none", "Band", "Record", 1, 6, {})}) {
    ASSERT_TRUE(cache->upsert_track(s));
  }
  // The disc is no key: both first tracks (in either order) come before the second track.
  auto rock = ids(*cache->get_tracks_by_genre("Rock", 0, 50));
  ASSERT_EQ(rock.size(), 4u);
  // A missing artist sorts ahead of "Band", even though this track's album "Z" and track number 9
  // would put it last by themselves.
  EXPECT_EQ(rock[0], "noartist");
  EXPECT_EQ(rock[3], "d1t2");
  // Four tracks match, so offset 3 leaves one although the limit allows two.
  EXPECT_EQ(ids(*cache->get_tracks_by_genre("Rock", 3, 2)), (Ids{"d1t2"}));
  // An empty genre is a value that can be asked for; the track with no genre at all does not match
  // it.
  EXPECT_EQ(ids(*cache->get_tracks_by_genre("", 0, 50)), (Ids{"empty"}));
  EXPECT_EQ(ids(*cache->get_tracks_by_genre("ROCK", 0, 50)), Ids{});

  auto genres = cache->get_genres();
  ASSERT_TRUE(genres) << genres.error();
  std::vector<std::string> names;
  for (const auto& g : *genres) names.push_back(g.value);
  // The list is in byte order and keeps the three spellings apart, but leaves out both the empty
  // and the missing genre.
  EXPECT_EQ(names, (Ids{"Rock", "Rock ", "rock"}));
  // Four tracks and no albums: albums are counted by id, and these tracks were given only album
  // names.
  EXPECT_EQ(genres->front(), (subsonic::Genre{"Rock", 4, 0}));
}

TEST_F(CacheTest, GenreCountsDistinctAlbumIds) {
  for (int i = 0; i < 5; ++i) {
    auto s = song("t" + std::to_string(i), "x");
    s.genre = "Jazz";
    // Tracks 0 and 1 share al1, 2 and 3 share al2, and track 4 has no album id, so Jazz counts
    // five tracks but two albums.
    if (i < 4) s.album_id = i < 2 ? "al1" : "al2";
    ASSERT_TRUE(cache->upsert_track(s));
  }
  auto blank = song("blank", "x");
  blank.genre = "  ";
  ASSERT_TRUE(cache->upsert_track(blank));
  // A genre of spaces is listed, unlike an empty one, and sorts first because a space comes before
  // any letter.
  EXPECT_EQ(*cache->get_genres(), (std::vector<subsonic::Genre>{{"  ", 1, 0}, {"Jazz", 5, 2}}));
}

TEST_F(CacheTest, AllAlbumsNewestYearFirstMissingLast) {
  const auto make = [](std::string id, std::string name, std::optional<int32_t> year) {
    auto a = album(std::move(id), std::move(name));
    a.year = year;
    a.created = "2020-01-01";  // never stored
    return a;
  };
  for (const auto& a : {make("old", "Old", 1999), make("none", "None", {}),
                        make("lower", "apple", 2020), make("upper", "Apple", 2020)}) {
    ASSERT_TRUE(cache->upsert_album(a));
  }
  auto albums = cache->get_all_albums();
  ASSERT_TRUE(albums) << albums.error();
  // Within 2020 the names are compared byte for byte, so "Apple" comes before "apple".
  EXPECT_EQ(ids(*albums), (Ids{"upper", "lower", "old", "none"}));
  EXPECT_FALSE(albums->front().created);
  // Genres are gathered from tracks, so a cache holding only albums lists none.
  EXPECT_TRUE(cache->get_genres()->empty());
}

// ------------------------------------------------------------------ lookups

TEST_F(CacheTest, AlbumWithTracksByDiscThenTrackMissingFirst) {
  auto al = album("al1", "Record");
  al.song_count = 12;
  ASSERT_TRUE(cache->upsert_album(al));
  const auto make = [](std::string id, std::optional<int32_t> disc, std::optional<int32_t> track) {
    auto s = song(std::move(id), "x");
    s.album_id = "al1";
    // Differs from the album's own name to show that tracks are matched by album id.
    s.album = "Another name";
    s.disc_number = disc;
    s.track = track;
    return s;
  };
  for (const auto& s : {make("d1t2", 1, 2), make("d1none", 1, {}), make("nodisc", {}, 5),
                        make("d2t1", 2, 1), make("d1t1", 1, 1)}) {
    ASSERT_TRUE(cache->upsert_track(s));
  }
  auto found = cache->get_album_with_tracks("al1");
  ASSERT_TRUE(found && *found) << (found ? "none" : found.error());
  // The stored count comes back as it was written, not recounted from the five cached tracks.
  EXPECT_EQ((*found)->song_count, 12);
  ASSERT_TRUE((*found)->song);
  // A missing disc sorts before disc 1 whatever its track number, and within disc 1 a missing
  // track number comes before track 1.
  EXPECT_EQ(ids(*(*found)->song), (Ids{"nodisc", "d1none", "d1t1", "d1t2", "d2t1"}));

  ASSERT_TRUE(cache->upsert_album(album("empty", "Nothing cached")));
  auto empty = cache->get_album_with_tracks("empty");
  ASSERT_TRUE(empty && *empty);
  // An album with no cached tracks carries an empty list rather than no list.
  ASSERT_TRUE((*empty)->song);
  EXPECT_TRUE((*empty)->song->empty());

  // Ids match exactly, in case and in spaces. An unknown id is no error: the read succeeds and
  // holds no album.
  for (const char* missing : {"AL1", "al1 ", "nope"}) {
    auto none = cache->get_album_with_tracks(missing);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none) << missing;
  }
}

TEST_F(CacheTest, ArtistWithAlbumsByYearThenNameMissingFirst) {
  ASSERT_TRUE(cache->upsert_artist(artist("ar1", "Band")));
  const auto make = [](std::string id, std::string name, std::optional<int32_t> year) {
    auto a = album(std::move(id), std::move(name));
    a.artist_id = "ar1";
    a.year = year;
    return a;
  };
  for (const auto& a : {make("apple", "apple", 2001), make("zebra", "Zebra", 2001),
                        make("early", "Early", 1990), make("noyear", "No year", {})}) {
    ASSERT_TRUE(cache->upsert_album(a));
  }
  auto found = cache->get_artist_with_albums("ar1");
  ASSERT_TRUE(found && *found) << (found ? "none" : found.error());
  // Both 2001 albums are ordered by the bytes of their names, which puts "Zebra" before "apple".
  EXPECT_EQ(ids(*(*found)->album), (Ids{"noyear", "early", "zebra", "apple"}));
  EXPECT_FALSE(*cache->get_artist_with_albums("ar2"));
}

struct BadValueCase {
  std::string name;
  std::string arrange;  // SQL run on the plain connection
  std::string expected_prefix;
  std::function<std::string(Cache&)> call;
};

class BadStoredValue : public CacheTest, public ::testing::WithParamInterface<BadValueCase> {};

// The bad values go in through the plain connection because the typed upsert cannot carry them: a
// 32-bit year has no room for 4294967296. Where only one of the two tracks is altered, the other
// stays readable, yet the read must return an error rather than the good row alone.
TEST_P(BadStoredValue, FailsTheWholeReadWithItsLabel) {
  const auto& c = GetParam();
  ASSERT_TRUE(cache->upsert_album(album("al1", "Record")));
  auto t = song("t1", "x");
  t.album_id = "al1";
  ASSERT_TRUE(cache->upsert_track(t));
  auto t2 = song("t2", "y");
  t2.album_id = "al1";
  ASSERT_TRUE(cache->upsert_track(t2));
  raw->exec(c.arrange);
  EXPECT_TRUE(c.call(*cache).starts_with(c.expected_prefix)) << c.call(*cache);
}

// Lets reads with different result types share one case table. The text for success starts with
// none of the expected prefixes, so a read that wrongly succeeds fails its case.
template <class R>
std::string error_of(const R& r) {
  return r ? std::string("<no error>") : r.error();
}

// 4294967296 is 2^32, whose low 32 bits are all zero, so plain narrowing would turn it into a
// believable 0. For the same album lookup the label tells where the bad value sits: "Query error:
// " for the album's own row, "Row error: " for one of its tracks. The last two cases store a blob
// where text belongs, and a byte that never occurs in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadStoredValue,
    ::testing::Values(
        BadValueCase{
            "track_year_overflow_in_album", "UPDATE tracks SET year = 4294967296 WHERE id = 't2'",
            "Row error: ", [](Cache& c) { return error_of(c.get_album_with_tracks("al1")); }},
        BadValueCase{"album_year_overflow", "UPDATE albums SET year = 4294967296", "Query error: ",
                     [](Cache& c) { return error_of(c.get_album_with_tracks("al1")); }},
        BadValueCase{
            "track_by_id_overflow", "UPDATE tracks SET year = 4294967296",
            "get_track_by_id error: ", [](Cache& c) { return error_of(c.get_track_by_id("t1")); }},
        BadValueCase{"page_row_overflow",
                     "UPDATE tracks SET track_num = -4294967296 WHERE id = 't2'", "Row error: ",
                     [](Cache& c) { return error_of(c.get_tracks_paged(0, 50, "title", "asc")); }},
        BadValueCase{
            "title_of_wrong_type", "UPDATE tracks SET title = x'41' WHERE id = 't1'",
            "Row error: ", [](Cache& c) { return error_of(c.get_tracks_paged(0, 50, "", "")); }},
        BadValueCase{
            "malformed_utf8", "UPDATE tracks SET album = CAST(x'ff' AS TEXT)",
            "Row error: ", [](Cache& c) { return error_of(c.get_tracks_paged(0, 50, "", "")); }}),
    [](const auto& info) { return info.param.name; });

// The whole song is compared, so a field that came back filled without being expected would fail
// as surely as a lost one. Of the fields set here, only the track number survives the round trip.
TEST_F(CacheTest, CachedTrackOmitsUnstoredSongFields) {
  auto s = song("t1", "x");
  s.size = 5;
  s.content_type = "audio/mpeg";
  s.suffix = "mp3";
  s.path = "a.mp3";
  s.track = 7;
  ASSERT_TRUE(cache->upsert_track(s));
  auto back = cache->get_track_by_id("t1");
  ASSERT_TRUE(back && *back);
  auto expected = song("t1", "x");
  expected.track = 7;
  EXPECT_EQ(**back, expected);
}

}  // namespace
}  // namespace halvo::cache::testing
